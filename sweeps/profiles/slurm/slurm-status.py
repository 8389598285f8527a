#!/usr/bin/env python3
"""Tells Snakemake what became of one Slurm job: "running", "success" or "failed".

squeue knows jobs until a while after they end; sacct, where the cluster keeps
accounts, knows them for good. A job neither knows is reported failed, so that
a job lost to the scheduler never leaves Snakemake waiting. While the
controller cannot be reached the job counts as running.
"""

import subprocess
import sys

WAITING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "STOPPED", "REQUEUED", "REQUEUE_FED",
           "REQUEUE_HOLD", "RESIZING", "SIGNALING", "STAGE_OUT", "RESV_DEL_HOLD", "POWER_UP_NODE"}


def ask(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    words = done.stdout.split()
    return (words[0] if words else ""), done.returncode, done.stderr.strip()


job, _, cluster = sys.argv[1].partition(";")
clusters = ["--clusters", cluster] if cluster else []
state, code, error = ask(["squeue", "--noheader", "--jobs", job, "--states", "all", "--format", "%T"] + clusters)
# The controller answered (it may not know the job any more).
answered = code == 0 or "Invalid job id" in error
if not state:
    # "CANCELLED by 0" and the like: the first word is the state.
    state, _, _ = ask(["sacct", "--noheader", "--allocations", "--parsable2", "--jobs", job, "--format", "State"]
                      + clusters)
if not state and not answered:
    print(f"slurm-status: job {job}: {error}", file=sys.stderr)
    state = "PENDING"
if not state:
    print(f"slurm-status: job {job} is unknown to Slurm", file=sys.stderr)
print("success" if state == "COMPLETED" else "running" if state in WAITING else "failed")
