#!/usr/bin/env python3
"""Cancels the Slurm jobs Snakemake submitted (ids as slurm-submit.py printed them)."""

import subprocess
import sys

by_cluster = {}
for jobid in sys.argv[1:]:
    job, _, cluster = jobid.partition(";")
    by_cluster.setdefault(cluster, []).append(job)
status = 0
for cluster, jobs in by_cluster.items():
    status |= subprocess.run(["scancel"] + (["--clusters", cluster] if cluster else []) + jobs).returncode
sys.exit(status)
