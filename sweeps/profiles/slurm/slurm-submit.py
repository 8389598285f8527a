#!/usr/bin/env python3
"""Submits one Snakemake job script with sbatch and prints its job id.

The job asks for the job's threads, its memory (resources.mem_mb) and time
(resources.runtime, minutes), and a node of its own when the job holds the
machine (resources.exclusive: the sweep's cost runs). Account, partition and
other defaults come from sbatch's own environment (SBATCH_ACCOUNT,
SBATCH_PARTITION, ...). The job's output goes to results/slurm/.
"""

import json
import os
import subprocess
import sys

jobscript = sys.argv[-1]
# Snakemake writes the job's properties into its job script as one line of
# JSON. Read here rather than through snakemake.utils, so that any python3
# on PATH runs this script, with or without Snakemake's modules.
with open(jobscript) as f:
    job = next(json.loads(line.split("=", 1)[1]) for line in f if line.startswith("# properties = "))
resources = job.get("resources", {})
name = job.get("rule", "group")
wildcards = "-".join(str(v) for v in job.get("wildcards", {}).values())
logs = os.path.join("results", "slurm")
os.makedirs(logs, exist_ok=True)
command = ["sbatch", "--parsable", f"--job-name=kavren-{name}", f"--cpus-per-task={job.get('threads', 1)}",
           f"--output={logs}/{name}{'-' + wildcards if wildcards else ''}-%j.log"]
if "mem_mb" in resources:
    command.append(f"--mem={resources['mem_mb']}")
if "runtime" in resources:
    command.append(f"--time={resources['runtime']}")
if resources.get("exclusive"):
    command.append("--exclusive")
submitted = subprocess.run(command + [jobscript], stdout=subprocess.PIPE, text=True)
if submitted.returncode != 0:
    sys.exit(submitted.returncode)
# --parsable prints "ID" or "ID;CLUSTER": the id the status and cancel scripts take.
print(submitted.stdout.strip())
