#!/usr/bin/python3
"""The sweeps on a real one-node Slurm cluster started on localhost.

munged, slurmctld and slurmd run with a configuration of their own in a
temporary folder, on private ports, and are stopped by PID afterwards. The
tiny sweep goes through the shipped profile and must give the local run's
CSV rows and byte-identical images; then a failing job, a job cancelled with
scancel and a Snakemake stopped with Ctrl-C must each end the sweep non-zero
within a minute, the last one cancelling what it had submitted.

Exit status 77 (skipped) only when Slurm is not installed.
"""

import csv
import glob
import os
import re
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SOURCE, RENDER, WORK = sys.argv[1:4]
PROFILE = os.path.join(SOURCE, "sweeps", "profiles", "slurm")
NODE = "kavren0"
# Each scenario's bound, in seconds: a sweep must end within it.
BOUND = 60
DAEMONS = ["munged", "slurmctld", "slurmd"]
CLIENTS = ["sbatch", "squeue", "scancel", "sinfo"]

missing = [tool for tool in DAEMONS + CLIENTS
           if not shutil.which(tool) and not os.path.exists(os.path.join("/usr/sbin", tool))]
if missing:
    print("SKIPPED: Slurm is not installed (missing " + ", ".join(missing) +
          "); scripts/install-deps --test installs slurm-wlm and munge")
    sys.exit(77)


def daemon(name):
    return shutil.which(name) or os.path.join("/usr/sbin", name)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fail(message, *logs):
    print("FAILED: " + message)
    for log in logs:
        if os.path.exists(log):
            print("--- " + log)
            print(open(log, errors="replace").read()[-6000:])
    raise SystemExit(1)


def wait_for(what, test, seconds, *logs):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    fail("waited " + str(seconds) + " s for " + what, *logs)


state = tempfile.mkdtemp(prefix="kavren-slurm-")
daemons = []  # munged, slurmctld, slurmd
sweeps = []
env = {k: v for k, v in os.environ.items() if not k.startswith(("SLURM_", "SBATCH_", "SQUEUE_", "SALLOC_"))}
env.update(SLURM_CONF=os.path.join(state, "slurm.conf"), CI="true")
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)


def start(command, log):
    process = subprocess.Popen(command, stdout=open(os.path.join(state, log), "w"), stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, env=env, start_new_session=True)
    daemons.append(process)
    return process


def run(command, **kwargs):
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def start_cluster():
    os.chmod(state, 0o711)
    munge = os.path.join(state, "munge")
    os.mkdir(munge, 0o711)
    key = os.path.join(munge, "munge.key")
    with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o400), "wb") as f:
        f.write(os.urandom(128))
    sock = os.path.join(munge, "munge.socket")
    start([daemon("munged"), "--foreground", "--force", "--key-file", key, "--socket", sock,
           "--pid-file", os.path.join(munge, "munged.pid"), "--seed-file", os.path.join(munge, "munged.seed"),
           "--log-file", os.path.join(munge, "munged.log")], "munged.out")
    wait_for("munged's socket", lambda: os.path.exists(sock), 20, os.path.join(state, "munged.out"))
    for folder in ("state", "spool"):
        os.mkdir(os.path.join(state, folder))
    with open(env["SLURM_CONF"], "w") as conf:
        conf.write(f"""ClusterName=kavrentest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
AuthInfo=socket={sock}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={state}/state
SlurmdSpoolDir={state}/spool
SlurmctldPidFile={state}/slurmctld.pid
SlurmdPidFile={state}/slurmd.pid
SlurmctldLogFile={state}/slurmctld.log
SlurmdLogFile={state}/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
SlurmdParameters=config_overrides
NodeName={NODE} NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=2 RealMemory=2000 State=UNKNOWN
PartitionName=kavren Nodes={NODE} Default=YES MaxTime=INFINITE State=UP
""")
    start([daemon("slurmctld"), "-D", "-i", "-f", env["SLURM_CONF"]], "slurmctld.out")
    start([daemon("slurmd"), "-D", "-N", NODE, "-f", env["SLURM_CONF"]], "slurmd.out")
    logs = [os.path.join(state, name) for name in ("slurmctld.out", "slurmctld.log", "slurmd.out", "slurmd.log")]
    wait_for("the node to be idle",
             lambda: run(["sinfo", "--noheader", "--Node", "--format", "%T"]).stdout.strip() == "idle", 30, *logs)


def jobs(states="all"):
    """Our cluster's jobs: {id: (name, state, memory, oversubscribe)}; by default the ended ones too."""
    out = run(["squeue", "--noheader", "--format", "%i %j %T %m %h"] + (["--states", states] if states else [])).stdout
    return {w[0]: tuple(w[1:]) for w in (line.split() for line in out.splitlines()) if len(w) == 5}


def stop_cluster():
    for process in sweeps:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    if len(daemons) == 3 and daemons[1].poll() is None:
        active = list(jobs(None))
        if active:
            run(["scancel"] + active)
        end = time.monotonic() + 30
        while jobs(None) and time.monotonic() < end:
            time.sleep(0.2)
    for process in reversed(daemons):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    # Whatever the cluster still runs (job steps have sessions of their own):
    # every process started with this cluster's configuration.
    mark = ("SLURM_CONF=" + env["SLURM_CONF"]).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if int(pid) != os.getpid() and mark in open(f"/proc/{pid}/environ", "rb").read().split(b"\0"):
                os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(state, ignore_errors=True)


def sweep_folder(name, config):
    folder = os.path.join(WORK, name)
    os.makedirs(folder)
    os.symlink(os.path.join(SOURCE, "data"), os.path.join(folder, "data"))
    with open(os.path.join(folder, "sweep.yaml"), "w") as f:
        f.write(config)
    return folder


def snakemake(folder, *extra):
    return ["snakemake", "--snakefile", os.path.join(SOURCE, "sweeps", "Snakefile"),
            "--configfile", os.path.join(folder, "sweep.yaml"), "--config", "kavren_render=" + RENDER,
            "--directory", folder] + list(extra)


def results(folder):
    with open(os.path.join(folder, "results", "sweep.csv"), newline="") as f:
        return list(csv.DictReader(f))


def images(folder):
    return {os.path.relpath(p, folder): open(p, "rb").read()
            for p in sorted(glob.glob(os.path.join(folder, "results", "*", "images", "*.png")))}


def tiny_on_the_cluster():
    tiny = open(os.path.join(SOURCE, "sweeps", "tiny.yaml")).read()
    local = sweep_folder("local", tiny)
    done = run(snakemake(local, "--cores", "2"), timeout=120)
    if done.returncode != 0:
        fail("the local sweep failed:\n" + done.stdout)
    cluster = sweep_folder("cluster", tiny)
    done = run(snakemake(cluster, "--profile", PROFILE), timeout=180)
    if done.returncode != 0:
        fail("the sweep through the Slurm profile failed:\n" + done.stdout)
    ours, theirs = results(local), results(cluster)
    key = [k for k in ours[0] if not k.endswith("_ms")]
    if list(ours[0]) != list(theirs[0]) or [[r[k] for k in key] for r in ours] != [[r[k] for k in key]
                                                                                   for r in theirs]:
        fail("the cluster's sweep.csv differs from the local one's")
    for row in theirs:
        if not float(row["median_ms"]) > 0:
            fail("no time in " + str(row))
    if len(ours) == 0 or images(local) != images(cluster) or not images(local):
        fail("the cluster's images differ from the local ones")
    # Snakemake recorded sbatch's job ids, not its sentences.
    recorded = re.findall(r"with external jobid '([^']*)'", done.stdout)
    if len(recorded) != 4 or not all(j.isdigit() for j in recorded):
        fail("job ids recorded: " + str(recorded) + "\n" + done.stdout)
    # Each cost run had a node of its own and memory for its image size.
    asked = jobs()
    for j in recorded:
        name, status, memory, share = asked[j]
        if (name, status, memory, share) != ("kavren-cost", "COMPLETED", "513M", "NO"):
            fail(f"job {j}: {asked[j]}")
    # What the status script says of an ended job, and of one Slurm never had.
    status = os.path.join(PROFILE, "slurm-status.py")
    said = [subprocess.run([status, j], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout
            for j in (recorded[0], "999999")]
    if said != ["success\n", "failed\n"]:
        fail("slurm-status.py said " + str(said))
    print("tiny sweep on the cluster: same rows and images as the local run")


def long_sweep(name, pipeline="Debug: normals"):
    """A sweep of one run that renders for far longer than the test waits."""
    folder = sweep_folder(name, f"""data: data
size: 160x120
frames: 1000000
scenes: [data/scenes/courtyard.xml]
cameras: [data/camera.ini]
pipelines: ["{pipeline}"]
""")
    process = subprocess.Popen(snakemake(folder, "--profile", PROFILE), env=env, stdout=open(
        os.path.join(folder, "snakemake.log"), "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
        start_new_session=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    sweeps.append(process)
    return folder, process


def ended_within_bound(what, folder, process):
    try:
        process.wait(BOUND)
    except subprocess.TimeoutExpired:
        fail(what + ": Snakemake still runs after " + str(BOUND) + " s", os.path.join(folder, "snakemake.log"))
    if process.returncode == 0:
        fail(what + ": Snakemake exited 0", os.path.join(folder, "snakemake.log"))


def running_job():
    return wait_for("a running job", lambda: next((j for j, v in jobs("running").items()), None), 30)


def failing_job():
    folder, process = long_sweep("failing", pipeline="No such pipeline")
    ended_within_bound("a failed job", folder, process)
    print("a failed job fails the sweep")


def cancelled_job():
    folder, process = long_sweep("cancelled")
    job = running_job()
    run(["scancel", job])
    ended_within_bound("a job cancelled with scancel", folder, process)
    print("a job cancelled with scancel fails the sweep")


def stopped_snakemake():
    folder, process = long_sweep("stopped")
    job = running_job()
    process.send_signal(signal.SIGINT)
    ended_within_bound("Snakemake stopped with Ctrl-C", folder, process)
    wait_for("the stopped sweep's job to be cancelled", lambda: jobs().get(job, ("", ""))[1] == "CANCELLED", 30)
    print("stopping Snakemake cancels its job")


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
try:
    start_cluster()
    tiny_on_the_cluster()
    failing_job()
    cancelled_job()
    stopped_snakemake()
finally:
    stop_cluster()
print("slurm sweep: ok")
