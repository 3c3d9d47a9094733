#!/usr/bin/env python3
"""What analysis costs the person's own work: a CPU-bound foreground job on every core, alone and
while the model bridge analyses a batch of frames, with the job run the way a person's program runs.

  python3 bench/foreground_share.py [--pairs 4] [--window-s 10] [--frames 5] [--max-tokens 128]
                                    [--workers N] [--arrangements session,scope]
                                    [--qos NAME] [--compare-qos NAME] [--run-as-model-work PATH]

The bridge is the real one (mlx_bridge.py in .deps/bridge-venv, no test backend) on the
random-weight model of the shipped 0.8B size that bench/bridge_model.py uses, converted to float32
as the bridge does. It is started through <build>/bin/bench/RunAsModelWork, which starts it the way
the recorder starts the model's work under ORVALEN_BRIDGE_LAUNCH_QOS (--qos sets it; unset, the
default: background work): its threads' scheduling, a session of its own with its autogroup lowered
where autogroups decide, a scope of its own from the user's service manager where its cgroups
decide. Build it first (scripts/build RunAsModelWork); --run-as-model-work names another build's, to
compare two recorders' ways in one run.

The foreground job is one program of the person's: a process that leads a session of its own (as a
terminal's shell, or an application the desktop starts, does) and starts one worker per core, each
doing units of integer arithmetic in a loop (a few kilobytes of state: it needs processor time, not
memory bandwidth). The kernel shares a processor first between scheduling groups (one per session
where autogroups decide, one per cgroup where the cpu controller does) and only then between a
group's threads, so a job in the benchmark's own session would not stand for one. --arrangements
lists how it runs: "session", a session of its own; "scope", a session and a systemd user scope of
its own as the desktop gives an application (through systemd-run --user --scope; measured only where
a user service manager runs, and said so otherwise). --workers defaults to the cores this process
may run on, so that under taskset the job fills exactly those.

Its throughput is counted in windows of --window-s seconds. The bridge loads its model and compiles
its kernels on a one-frame request (not timed); then the foreground starts, the batch is sent, and
the windows alternate: analysis running, analysis paused (the bridge stopped with SIGSTOP, continued
with SIGCONT), --pairs times. Alternating windows see the same load from the rest of a shared
machine, so the ratio of the two kinds is the cost of analysis itself. For each kind the benchmark
reports the foreground's units per second and where the processors went: to the foreground, to the
bridge, and to every other program (from /proc/stat); and the foreground's units per
processor-second, which falls when the bridge slows it other than by taking processors (caches,
memory bandwidth). On a busy machine the other programs' share moves from window to window; the
bridge's share and the units per processor-second say what the bridge itself costs. Then the
foreground stops, and the benchmark times how long the batch still takes to finish.

With --compare-qos NAME the bridge is started again under that setting (userInitiated: the
recorder's own priority) and the windows are repeated, to show what the scheduling buys. The goal is
that the foreground keeps at least 95 % of its throughput beside analysis in every arrangement. On a
shared machine, run it while no other model benchmark runs (flock /work/.bench.lock), and read the
load average printed with the figures.
"""

import argparse
import ctypes
import mmap
import multiprocessing
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bridge_model
import real_bridge  # bridge_model puts testing/vlm_model on the path

ROOT = Path(__file__).resolve().parents[1]
FOREGROUND_KEEPS_GOAL = 0.95
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")
POLICY_NAMES = {0: "SCHED_OTHER", 3: "SCHED_BATCH", 5: "SCHED_IDLE"}
IO_CLASS_NAMES = {0: "none", 1: "realtime", 2: "best-effort", 3: "idle"}


ARRANGEMENTS = {
    "session": "in a session of its own",
    "scope": "in a session and a systemd user scope of its own",
}
SCOPE_PREFIX = ["systemd-run", "--user", "--scope", "--quiet", "--collect", "--"]


def arithmetic_unit():
    """One unit of the foreground's work: a few milliseconds of integer arithmetic."""
    state = 12345
    for _ in range(40000):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state


class Tally:
    """The foreground's counters in a file both sides map: a stop flag, then each worker's process id
    and units done, as 64-bit integers."""

    def __init__(self, path, workers):
        self.workers = workers
        with open(path, "r+b") as file:
            self.memory = mmap.mmap(file.fileno(), 8 * (1 + 2 * workers))

    @staticmethod
    def create(path, workers):
        with open(path, "wb") as file:
            file.write(bytes(8 * (1 + 2 * workers)))
        return Tally(path, workers)

    def get(self, slot):
        return struct.unpack_from("q", self.memory, 8 * slot)[0]

    def put(self, slot, value):
        struct.pack_into("q", self.memory, 8 * slot, value)

    def stopped(self):
        return self.get(0) != 0

    def pids(self):
        return [self.get(1 + index) for index in range(self.workers)]

    def units(self):
        return sum(self.get(1 + self.workers + index) for index in range(self.workers))


def end_with_parent():
    """Has the kernel end this process when its parent does, so that a benchmark stopped halfway
    leaves no busy loop behind."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() == 1:
        os._exit(1)


def foreground_worker(tally_path, workers, index):
    end_with_parent()
    tally = Tally(tally_path, workers)
    tally.put(1 + index, os.getpid())
    done = 0
    while not tally.stopped():
        arithmetic_unit()
        done += 1
        tally.put(1 + workers + index, done)


def foreground_program(tally_path, workers):
    """The person's program (--foreground-program): it leads its session, and its workers share it."""
    end_with_parent()
    context = multiprocessing.get_context("fork")
    processes = [
        context.Process(target=foreground_worker, args=(tally_path, workers, index))
        for index in range(workers)
    ]
    for process in processes:
        process.start()
    for process in processes:
        process.join()
    return 0


def user_service_manager_runs():
    if shutil.which("systemd-run") is None:
        return False
    tried = subprocess.run(
        SCOPE_PREFIX + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False
    )
    return tried.returncode == 0


def processor_seconds(pid):
    """User and system time of a process (all its threads) so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND  # utime, stime


def busy_processor_seconds():
    """Processor time the whole machine spent on anything but idling, so far."""
    with open("/proc/stat") as stat:
        fields = [int(value) for value in stat.readline().split()[1:]]
    user, nice, system, _idle, _iowait, irq, softirq, steal = fields[:8]
    return (user + nice + system + irq + softirq + steal) / TICKS_PER_SECOND


def group_line(pid):
    """The session, autogroup and cgroup a process runs in, as the kernel reports them."""
    with open(f"/proc/{pid}/stat") as stat:
        session = int(stat.read().rpartition(")")[2].split()[3])
    try:
        with open(f"/proc/{pid}/autogroup") as file:
            autogroup = file.read().strip()
    except OSError:
        autogroup = "no autogroup"
    with open(f"/proc/{pid}/cgroup") as file:
        unified = [line.split(":", 2)[2].strip() for line in file if line.startswith("0::")]
    return f"session {session} ({'its own' if session == pid else 'not its own'}), {autogroup}, cgroup {unified[0] if unified else '?'}"


class Foreground:
    """The person's program, started as `arrangement` says, with one worker per core."""

    def __init__(self, folder, workers, arrangement):
        self.tally_path = folder / f"tally-{time.monotonic_ns()}"
        self.tally = Tally.create(self.tally_path, workers)
        command = [
            sys.executable,
            str(Path(__file__).resolve()),
            "--foreground-program",
            str(self.tally_path),
            str(workers),
        ]
        if arrangement == "scope":
            command = SCOPE_PREFIX + command
        self.program = subprocess.Popen(command, start_new_session=True)
        deadline = time.monotonic() + 30
        while 0 in self.tally.pids():
            if time.monotonic() > deadline or self.program.poll() is not None:
                sys.exit(f"the foreground program did not start ({arrangement})")
            time.sleep(0.05)
        time.sleep(1.0)  # every worker is running before anything is counted
        self.group = group_line(self.program.pid)

    def units(self):
        return self.tally.units()

    def processor_seconds(self):
        return sum(processor_seconds(pid) for pid in self.tally.pids())

    def stop(self):
        self.tally.put(0, 1)
        self.program.wait(timeout=60)


class Window:
    """What one window saw: foreground units, and processor-seconds of the foreground, the bridge and
    the whole machine."""

    def __init__(self, foreground, bridge_pid):
        self.foreground, self.bridge_pid = foreground, bridge_pid
        self.start = self._sample()

    def _sample(self):
        return (
            time.monotonic(),
            self.foreground.units(),
            self.foreground.processor_seconds(),
            processor_seconds(self.bridge_pid),
            busy_processor_seconds(),
        )

    def close(self):
        end = self._sample()
        seconds, units, foreground_s, bridge_s, busy_s = (b - a for a, b in zip(self.start, end))
        return {
            "seconds": seconds,
            "units": units,
            "foreground_s": foreground_s,
            "bridge_s": bridge_s,
            "others_s": max(busy_s - foreground_s - bridge_s, 0.0),
        }


def run_as_model_work(given=None):
    if given:
        if not Path(given).exists():
            sys.exit(f"{given} is missing")
        return Path(given)
    build = Path(os.environ.get("BUILD_DIR", ROOT / "build"))
    for candidate in (build, ROOT / "build", ROOT / "build-tests"):
        program = candidate / "bin" / "bench" / "RunAsModelWork"
        if program.exists():
            return program
    sys.exit(f"RunAsModelWork is missing under {build}/bin/bench: build it (scripts/build RunAsModelWork)")


def io_class_of(pid):
    """ioprio_get(2) of the process's main thread; glibc has no wrapper."""
    libc = ctypes.CDLL(None, use_errno=True)
    sys_ioprio_get = {"x86_64": 252, "aarch64": 31}[os.uname().machine]
    priority = libc.syscall(sys_ioprio_get, 1, pid)  # IOPRIO_WHO_PROCESS
    return priority >> 13 if priority >= 0 else -1


def scheduling_line(pid):
    """The bridge's scheduling as the kernel reports it."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    nice, policy = int(fields[16]), int(fields[38])  # fields 19 and 41 of proc(5)
    io_class = io_class_of(pid)
    return (
        f"{POLICY_NAMES.get(policy, policy)}, nice {nice}, I/O class {IO_CLASS_NAMES.get(io_class, io_class)}"
    )


def start_bridge(folder, model, kernels, warm_up, qos, launcher):
    # The bridge's environment is a copy of ours: unset here means unset there (the default).
    if qos is None:
        os.environ.pop("ORVALEN_BRIDGE_LAUNCH_QOS", None)
    else:
        os.environ["ORVALEN_BRIDGE_LAUNCH_QOS"] = qos
    bridge = bridge_model.Bridge(folder, model, kernels, command_prefix=[launcher])
    _, compile_s = bridge.request(real_bridge.frames_request([warm_up], 1))
    pid = bridge.process.pid
    print(f"bridge with ORVALEN_BRIDGE_LAUNCH_QOS {qos or 'unset (the default)'}: {scheduling_line(pid)}")
    print(f"  {group_line(pid)}")
    for line in bridge.log().splitlines():
        if line.startswith("RunAsModelWork: "):
            print(f"  {line}")
    print(f"  loaded in {bridge.load_s:.1f} s, kernels compiled in {compile_s:.1f} s")
    return bridge


class Batch:
    """The batch request, waited for on a thread of its own while the windows are measured."""

    def __init__(self, bridge, params):
        self.bridge = bridge
        self.processor_before = processor_seconds(bridge.process.pid)
        self.started = time.monotonic()
        self.reply = None
        self.finished = None
        self.thread = threading.Thread(target=self._run, args=(params,))
        self.thread.start()

    def _run(self, params):
        try:
            self.reply, _ = self.bridge.request(params)
        except SystemExit as failure:  # the bridge answered with an error
            print(failure, file=sys.stderr)
        self.finished = time.monotonic()


def alternate_windows(bridge, params, folder, workers, arrangement, pairs, window_s):
    """Analysis running and paused in turn beside the foreground; then the batch's rest alone."""
    pid = bridge.process.pid
    foreground = Foreground(folder, workers, arrangement)
    batch = Batch(bridge, params)
    windows = {"running": [], "paused": []}
    try:
        for _ in range(pairs):
            for kind in ("running", "paused"):
                os.kill(pid, signal.SIGCONT if kind == "running" else signal.SIGSTOP)
                window = Window(foreground, pid)
                time.sleep(window_s)
                windows[kind].append(window.close())
    finally:
        os.kill(pid, signal.SIGCONT)
        foreground.stop()
        stopped = time.monotonic()
    finished_meanwhile = batch.finished is not None
    batch.thread.join()
    if batch.reply is None:
        sys.exit(f"the batch failed:\n{bridge.log()}")
    return {
        "foreground_group": foreground.group,
        "windows": windows,
        "finished_meanwhile": finished_meanwhile,
        "after_stop_s": max(batch.finished - stopped, 0.0),
        "batch_s": batch.finished - batch.started,
        "batch_processor_s": processor_seconds(pid) - batch.processor_before,
    }


def totals(windows):
    total = {key: sum(window[key] for window in windows) for key in windows[0]}
    seconds = total["seconds"]
    return {
        "rate": total["units"] / seconds,
        "foreground_cores": total["foreground_s"] / seconds,
        "bridge_cores": total["bridge_s"] / seconds,
        "others_cores": total["others_s"] / seconds,
        "units_per_processor_s": total["units"] / total["foreground_s"],
        "rates": [window["units"] / window["seconds"] for window in windows],
    }


def report(qos, arrangement, result, frames):
    running, paused = totals(result["windows"]["running"]), totals(result["windows"]["paused"])
    kept = running["rate"] / paused["rate"]
    print(
        f"bridge with ORVALEN_BRIDGE_LAUNCH_QOS {qos or 'unset (the default)'},"
        f" the foreground {ARRANGEMENTS[arrangement]} ({result['foreground_group']}):"
    )
    for name, kind in (("analysis paused ", paused), ("analysis running", running)):
        rates = ", ".join(f"{rate:.0f}" for rate in kind["rates"])
        print(
            f"  {name}: foreground {kind['rate']:.1f} units/s (windows: {rates});"
            f" cores to the foreground {kind['foreground_cores']:.2f}, to the bridge {kind['bridge_cores']:.2f},"
            f" to other programs {kind['others_cores']:.2f}; {kind['units_per_processor_s']:.0f} units per"
            " foreground processor-second"
        )
    print(
        f"  the foreground kept {kept * 100:.1f} % of its throughput beside analysis"
        f" (goal: at least {FOREGROUND_KEEPS_GOAL * 100:.0f} %); of its processor time"
        f" {running['foreground_cores'] / paused['foreground_cores'] * 100:.1f} %, of its units per processor-second"
        f" {running['units_per_processor_s'] / paused['units_per_processor_s'] * 100:.1f} %"
    )
    if result["finished_meanwhile"]:
        print(
            f"  the batch of {frames} frames finished while the foreground ran, in {result['batch_s']:.1f} s"
        )
    else:
        print(
            f"  the batch of {frames} frames finished {result['after_stop_s']:.1f} s after the foreground stopped"
            f" ({result['batch_s']:.1f} s in all, {result['batch_processor_s']:.1f} processor-seconds)"
        )


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--foreground-program":
        return foreground_program(Path(sys.argv[2]), int(sys.argv[3]))
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--pairs", type=int, default=4, help="pairs of windows, analysis running and paused")
    parser.add_argument("--window-s", type=float, default=10.0)
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--max-tokens", type=int, default=128)
    parser.add_argument(
        "--workers",
        type=int,
        default=len(os.sched_getaffinity(0)),
        help="foreground workers (one per usable core)",
    )
    parser.add_argument(
        "--arrangements",
        default="session,scope",
        help="how the foreground runs: session, scope (comma-separated)",
    )
    parser.add_argument(
        "--qos", default=None, help="ORVALEN_BRIDGE_LAUNCH_QOS for the bridge (default: unset)"
    )
    parser.add_argument(
        "--compare-qos", default=None, help="repeat the measure with the bridge under this setting"
    )
    parser.add_argument("--run-as-model-work", default=None, help="another build's RunAsModelWork")
    arguments = parser.parse_args()
    if not real_bridge.PYTHON.exists():
        sys.exit(f"{real_bridge.PYTHON} is missing: run scripts/setup")
    launcher = run_as_model_work(arguments.run_as_model_work)
    arrangements = [name for name in arguments.arrangements.split(",") if name]
    unknown = [name for name in arrangements if name not in ARRANGEMENTS]
    if unknown:
        sys.exit(f"unknown arrangement {', '.join(unknown)}: choose among {', '.join(ARRANGEMENTS)}")
    if "scope" in arrangements and not user_service_manager_runs():
        print("scope: no user service manager runs here (systemd-run --user --scope fails): not measured")
        arrangements.remove("scope")

    folder = Path(tempfile.mkdtemp(prefix="ofs", dir="/tmp"))
    try:
        print(bridge_model.cores_line())
        print(
            f"foreground: {arguments.workers} workers of integer arithmetic in one program;"
            f" {arguments.pairs} pairs of {arguments.window_s:.0f} s windows; the bridge through {launcher}"
        )
        print(f"this benchmark: {group_line(os.getpid())}")
        model, frames, warm_up, kernels = bridge_model.write_inputs(folder, arguments.frames)
        params = real_bridge.frames_request(frames, arguments.max_tokens)

        for qos in [arguments.qos] + ([arguments.compare_qos] if arguments.compare_qos else []):
            bridge = start_bridge(folder, model, kernels, warm_up, qos, launcher)
            try:
                for arrangement in arrangements:
                    result = alternate_windows(
                        bridge,
                        params,
                        folder,
                        arguments.workers,
                        arrangement,
                        arguments.pairs,
                        arguments.window_s,
                    )
                    report(qos, arrangement, result, arguments.frames)
                    print(f"  load average {os.getloadavg()[0]:.1f}")
            finally:
                bridge.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
