#!/usr/bin/env python3
"""The model bridge's real path on a model of the shipped size: one batch of five 960x540 frames.

  python3 bench/bridge_model.py [--frames 5] [--max-tokens 128] [--text-limit-s 1800]
                                [--shipped-batch | --converted-only]
                                [--baseline FOLDER [--rounds 2]]
                                [--conditions [--rounds 2] [--busy 3]]
                                [--kernel-paths PATHS]

Runs mlx_bridge.py (no test backend) in the pinned environment scripts/setup builds
(.deps/bridge-venv) on a random-weight model with the dimensions of the 0.8B model of the shipped
architecture, laid out as shipped (bfloat16, 4-bit language layers), written by
testing/vlm_model/write_model.py. Twice:

  converted   the bridge converts the model to float32 for the CPU, as it does on any machine where
              the float32 model fits in half the memory. A one-frame request first compiles mlx's
              kernels; then a short text request and the batch are timed.
  as shipped  the bridge is told the machine is too small to convert (ORVALEN_BRIDGE_TEST_MEMORY_BYTES)
              and runs the model as shipped. The same text request compares the two paths token for
              token; it is stopped after --text-limit-s, and the converted path is then reported as
              at least that many times faster. The batch itself takes hours as shipped, so it runs
              only with --shipped-batch, stopped after 20 times the converted batch's time.

Reports seconds per request, prompt and generation tokens per second, mlx's peak memory and the
bridge process's peak resident memory, and for the batch the processor time the bridge used (user
and system time of all its threads) beside the wall time, in all and per described frame, with the
core count and load average: the machine is shared, so the figures move with the load (under
`taskset` the bridge gets only the cores given). The model's text is random and only its timing
matters, but the batch's line ends with a digest of it: a change that alters the model's outputs
shows there. Writing the model takes about half a minute and is not timed.

The batch's line also gives the processor time of each phase per described frame (vision, prompt,
generation: the bridge's `processor_s` statistics) and the generation rate.

--conditions runs the converted path --rounds times under each of four conditions in turn, in one
run: OpenBLAS's variables OPENBLAS_CORETYPE=Haswell and OPENBLAS_L2_SIZE=512 set (as some machines
set them) or unset (as a person's computer has them), each with the cores idle and with --busy
CPU-bound jobs (a busy loop each) on the bridge's own cores; then the medians of each and the busy /
idle ratio of the processor time per frame. Implies --converted-only. --busy 0 leaves out the
busy conditions.

Each bridge's report names the code path each of its kernels took on this processor (the kernel
library chooses from the instructions the processor reports) and any it refused. --kernel-paths
PATHS (path names separated by commas, as ORVALEN_BRIDGE_TEST_KERNEL_PATHS takes them) restricts this
checkout's library to those paths: "avx2" plays a processor with AVX2 alone, which is how the figures
for such a processor are measured on one that has more.

--baseline FOLDER compares the converted path of this checkout's bridge with another copy of the
bridge (a folder holding its mlx_bridge.py and the modules beside it, for example the staged
share/orvalen of another checkout's build) in one run: --rounds times each, alternating, so that
both see the same load, then the ratios of their medians. The baseline runs on the kernel library in
its folder when it has one (as the staged script finds it beside itself), else on this checkout's.
Implies --converted-only. With --conditions, both bridges run under each condition in turn.
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing" / "vlm_model"))
import real_bridge

BATCH_GOAL_S = 8.0
PROCESSOR_S_PER_FRAME_GOAL = 8.0
KERNEL_PATHS_VARIABLE = "ORVALEN_BRIDGE_TEST_KERNEL_PATHS"
SPEEDUP_GOAL = 20.0


class Bridge:
    def __init__(self, folder, model, kernels, script=real_bridge.SCRIPT, **variables):
        self.log_path = folder / f"bridge-{time.monotonic_ns()}.log"
        started = time.monotonic()
        self.process = real_bridge.launch(folder, model, kernels, self.log_path, script=script, **variables)
        if real_bridge.ready_line(self.process, 600) is None:
            sys.exit(f"the bridge did not become ready:\n{self.log()}")
        self.load_s = time.monotonic() - started
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.connect(str(real_bridge.socket_path(folder)))
        self.replies = self.connection.makefile("rb")
        self.next_id = 0

    def log(self):
        return self.log_path.read_text(errors="replace")

    def request(self, params, limit_s=None, method="vlm_infer"):
        """The final reply and the seconds it took, or (None, limit_s) when it took longer."""
        self.next_id += 1
        started = time.monotonic()
        line = {"id": self.next_id, "method": method, "params": params}
        self.connection.sendall(json.dumps(line).encode() + b"\n")
        self.connection.settimeout(limit_s)
        try:
            while True:
                reply = json.loads(self.replies.readline())
                if reply.get("done") or "error" in reply:
                    break
        except TimeoutError:
            return None, limit_s
        if "error" in reply:
            sys.exit(f"the bridge failed: {reply['error']}\n{self.log()}")
        return reply, time.monotonic() - started

    def processor_seconds(self):
        """User and system time the bridge process has used so far (all its threads)."""
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime

    def peak_resident_bytes(self):
        return self.status_bytes("VmHWM:")

    def resident_bytes(self):
        return self.status_bytes("VmRSS:")

    def status_bytes(self, field):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field):
                    return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def precision_line(log):
    for line in log.splitlines():
        if "converted the model" in line or "running the model" in line:
            return line.removeprefix("[mlx_bridge] ")
    return "(no precision line in the log)"


KERNEL_PATH_PREFIX = "[mlx_bridge] kernel path: "


def kernel_path_lines(log):
    """The bridge log's lines naming each kernel's code path (none without the kernel library)."""
    return [
        line.removeprefix(KERNEL_PATH_PREFIX)
        for line in log.splitlines()
        if line.startswith(KERNEL_PATH_PREFIX)
    ]


def describe(name, bridge, reply, seconds, processor_s=None, frames=None):
    if reply is None:
        print(f"  {name}: not finished after {seconds:.0f} s; stopped")
        return
    stats = reply["stats"]
    print(
        f"  {name}: {seconds:.1f} s; {stats['prompt_tokens']} prompt tokens at {stats['prompt_tps']:.1f}/s,"
        f" {stats['generation_tokens']} generated at {stats['generation_tps']:.2f}/s,"
        f" mlx peak memory {stats['peak_memory_gb']:.2f} GB"
    )
    if processor_s is not None:
        print(
            f"    bridge processor time {processor_s:.1f} s ({processor_s / seconds:.1f} cores busy on average),"
            f" {processor_s / frames:.1f} s per described frame; load average {os.getloadavg()[0]:.1f};"
            f" reply digest {text_digest(reply)}"
        )


def text_digest(reply):
    """A short digest of the reply's text: the text is random, but a change that alters it shows."""
    return hashlib.sha256(reply.get("text", "").encode()).hexdigest()[:12]


def write_inputs(folder, frame_count):
    """The random-weight 0.8B model as shipped, frame_count screen-sized frames, a small warm-up frame
    and a private folder for the bridge's kernel library, all in folder."""
    model = folder / "model-0.8b-shipped"
    real_bridge.write("write_model.py", model, "--size", "0.8b", "--variant", "shipped")
    frames = [folder / f"frame{seed}.jpg" for seed in range(frame_count)]
    for seed, path in enumerate(frames):
        real_bridge.write("write_frame.py", path, 960, 540, "--seed", seed)
    warm_up = folder / "warm-up.jpg"
    real_bridge.write("write_frame.py", warm_up, 320, 200)
    kernels = folder / "kernels"
    kernels.mkdir(mode=0o700)
    return model, frames, warm_up, kernels


def cores_line():
    usable = len(os.sched_getaffinity(0))
    limited = f", {usable} of them usable by the bridge" if usable != os.cpu_count() else ""
    return f"cores: {os.cpu_count()}{limited}, load average {os.getloadavg()[0]:.1f} (a shared machine)"


def describe_bridge(name, bridge):
    print(f"{name}: {precision_line(bridge.log())}")
    print(
        f"  loaded in {bridge.load_s:.1f} s; resident memory {bridge.resident_bytes() / 1e9:.2f} GB,"
        f" at its peak {bridge.peak_resident_bytes() / 1e9:.2f} GB"
    )


class Converted:
    """The converted path's figures of one bridge: a warm-up that compiles mlx's kernels, the text
    request, then the batch."""

    def __init__(
        self, folder, model, kernels, warm_up, text, batch, frames, script=real_bridge.SCRIPT, library=None
    ):
        self.frames = frames
        bridge = Bridge(
            folder, model, kernels, script, **{real_bridge.KERNELS_VARIABLE: library and str(library)}
        )
        try:
            _, self.compile_s = bridge.request(real_bridge.frames_request([warm_up], 1))
            self.text, self.text_s = bridge.request(text, method="text_infer")
            processor_before = bridge.processor_seconds()
            self.batch, self.batch_s = bridge.request(batch)
            self.processor_s = bridge.processor_seconds() - processor_before
            self.resident_bytes = bridge.resident_bytes()
            self.peak_resident_bytes = bridge.peak_resident_bytes()
            self.load_s = bridge.load_s
            self.log = bridge.log()
        finally:
            bridge.stop()

    def report(self, name):
        print(f"{name}: {precision_line(self.log)}")
        for line in kernel_path_lines(self.log):
            print(f"  kernel path: {line}")
        print(
            f"  loaded in {self.load_s:.1f} s; resident memory {self.resident_bytes / 1e9:.2f} GB,"
            f" at its peak {self.peak_resident_bytes / 1e9:.2f} GB"
        )
        print(f"  one-frame request that compiled mlx's kernels: {self.compile_s:.1f} s")
        describe("text request", None, self.text, self.text_s)
        describe(
            f"batch of {self.frames} frames", None, self.batch, self.batch_s, self.processor_s, self.frames
        )
        print(f"    phases: {self.phases_line()}")

    def processor_s_per_frame(self):
        return self.processor_s / self.frames

    def phases_line(self):
        phases = self.batch["stats"].get("processor_s")
        if not phases:
            return "(no phase times in the reply)"
        return (
            ", ".join(f"{name} {seconds / self.frames:.1f}" for name, seconds in phases.items())
            + " processor-s per frame"
        )


def compare(baseline_runs, runs):
    """The ratios of the medians of the baseline's and this checkout's figures."""
    import statistics

    def median(values):
        return statistics.median(values)

    print(f"compared in {len(runs)} alternating rounds (median of each; baseline / this checkout):")
    for name, figure, unit in (
        ("batch", lambda run: run.batch_s, "s"),
        ("processor time per described frame", Converted.processor_s_per_frame, "s"),
        ("prompt", lambda run: run.batch["stats"]["prompt_tokens"] / run.batch["stats"]["prompt_tps"], "s"),
        (
            "generation",
            lambda run: run.batch["stats"]["generation_tokens"] / run.batch["stats"]["generation_tps"],
            "s",
        ),
        ("peak resident memory", lambda run: run.peak_resident_bytes / 1e9, "GB"),
    ):
        before, after = median(map(figure, baseline_runs)), median(map(figure, runs))
        print(f"  {name}: {before:.2f} {unit} -> {after:.2f} {unit} ({before / after:.2f}x)")
    digests = {text_digest(run.batch) for run in baseline_runs} | {text_digest(run.batch) for run in runs}
    print(f"  reply digests: {', '.join(sorted(digests))}")


TEXT_PROMPT = "Summarise the last hour: edited the parser, ran the tests, read the logs."
OPENBLAS_VARIABLES = {"OPENBLAS_CORETYPE": "Haswell", "OPENBLAS_L2_SIZE": "512"}


def busy_jobs(count):
    """count CPU-bound processes (a busy loop each) on the cores this process may use."""
    return [
        subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL)
        for _ in range(count)
    ]


class Candidate:
    """A bridge to time: its name, its script and the kernel library it runs on (None: this
    checkout's)."""

    def __init__(self, name, script=real_bridge.SCRIPT, library=None):
        self.name, self.script, self.library = name, script, library

    @staticmethod
    def baseline(folder):
        library = folder / real_bridge.KERNELS_NAME
        return Candidate("baseline", folder / "mlx_bridge.py", library if library.is_file() else None)

    def kernels_line(self):
        return str(self.library or real_bridge.kernels_library() or "none")


def conditions(folder, model, kernels, warm_up, text, batch, frames, rounds, busy, candidates):
    """The converted path of each candidate under OpenBLAS's variables set and unset, idle and
    beside `busy` jobs (none when busy is 0), alternating; the medians, the busy / idle ratios and,
    with two candidates, the ratios of the first's medians to the second's."""
    import statistics

    loads = (0, busy) if busy > 0 else (0,)
    runs = {}
    for round_number in range(1, rounds + 1):
        for openblas in ("set", "unset"):
            for load in loads:
                for candidate in candidates:
                    for name, value in OPENBLAS_VARIABLES.items():
                        if openblas == "set":
                            os.environ[name] = value
                        else:
                            os.environ.pop(name, None)
                    jobs = busy_jobs(load)
                    try:
                        run = Converted(folder, model, kernels, warm_up, text, batch, frames, candidate.script,
                                        candidate.library)  # fmt: skip
                    finally:
                        for job in jobs:
                            job.kill()
                            job.wait()
                    label = f"{candidate.name}, OPENBLAS variables {openblas}, {load} busy jobs"
                    run.report(f"round {round_number}, {label}")
                    runs.setdefault((candidate.name, openblas, load), []).append(run)
    print(f"medians of {rounds} rounds ({cores_line()}):")
    for candidate in candidates:
        print(f"  {candidate.name} (kernel library {candidate.kernels_line()}):")
        for openblas in ("set", "unset"):
            for load in loads:
                group = runs[(candidate.name, openblas, load)]
                per_frame = statistics.median(run.processor_s_per_frame() for run in group)
                batch_s = statistics.median(run.batch_s for run in group)
                rate = statistics.median(run.batch["stats"]["generation_tps"] for run in group)
                peak = max(run.peak_resident_bytes for run in group) / 1e9
                print(
                    f"    OPENBLAS variables {openblas}, {load} busy jobs: {per_frame:.1f} processor-s per frame"
                    f" ({median_phases_line(group)}), batch {batch_s:.1f} s, {rate:.1f} tokens/s, peak {peak:.2f} GB"
                )
            if busy > 0:
                idle = statistics.median(
                    run.processor_s_per_frame() for run in runs[(candidate.name, openblas, 0)]
                )
                loaded = statistics.median(
                    run.processor_s_per_frame() for run in runs[(candidate.name, openblas, busy)]
                )
                print(
                    f"    OPENBLAS variables {openblas}: {busy} busy jobs / idle = {loaded / idle:.2f}x processor time per frame"
                )
    if len(candidates) == 2:
        first, second = candidates
        print(f"  {first.name} / {second.name}, processor-s per frame and batch time:")
        for openblas in ("set", "unset"):
            for load in loads:
                a, b = runs[(first.name, openblas, load)], runs[(second.name, openblas, load)]
                per_frame = [
                    statistics.median(run.processor_s_per_frame() for run in group) for group in (a, b)
                ]
                batch_s = [statistics.median(run.batch_s for run in group) for group in (a, b)]
                print(
                    f"    OPENBLAS variables {openblas}, {load} busy jobs: {per_frame[0] / per_frame[1]:.2f}x,"
                    f" {batch_s[0] / batch_s[1]:.2f}x"
                )
    for candidate in candidates:
        digests = {
            text_digest(run.batch) for key, group in runs.items() if key[0] == candidate.name for run in group
        }
        print(f"  {candidate.name}'s reply digests: {', '.join(sorted(digests))}")


def median_phases_line(group):
    """The median of each phase's processor time per frame over the runs of a group."""
    import statistics

    phases = [run.batch["stats"].get("processor_s") for run in group]
    if not all(phases):
        return "(no phase times in the reply)"
    frames = group[0].frames
    return (
        ", ".join(
            f"{name} {statistics.median(times[name] for times in phases) / frames:.1f}" for name in phases[0]
        )
        + " processor-s per frame"
    )


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--max-tokens", type=int, default=128)
    parser.add_argument("--text-limit-s", type=float, default=1800)
    runs = parser.add_mutually_exclusive_group()
    runs.add_argument("--shipped-batch", action="store_true", help="also time the batch as shipped")
    runs.add_argument("--converted-only", action="store_true", help="time only the converted path")
    parser.add_argument("--baseline", type=Path, help="the folder of another bridge script to compare with")
    parser.add_argument("--rounds", type=int, default=2, help="with --baseline or --conditions: runs of each")
    parser.add_argument(
        "--conditions", action="store_true", help="OpenBLAS variables set and unset, idle and busy"
    )
    parser.add_argument(
        "--busy", type=int, default=3, help="with --conditions: CPU-bound jobs beside the bridge"
    )
    parser.add_argument(
        "--kernel-paths", help="the code paths this checkout's kernel library may take, such as avx2"
    )
    arguments = parser.parse_args()
    if arguments.kernel_paths is not None:
        os.environ[KERNEL_PATHS_VARIABLE] = arguments.kernel_paths
    if not real_bridge.PYTHON.exists():
        sys.exit(f"{real_bridge.PYTHON} is missing: run scripts/setup")

    folder = Path(tempfile.mkdtemp(prefix="obb", dir="/tmp"))
    try:
        print(cores_line())
        model, frames, warm_up, kernels = write_inputs(folder, arguments.frames)
        batch = real_bridge.frames_request(frames, arguments.max_tokens)
        text = {"messages": [{"role": "user", "content": TEXT_PROMPT}], "maxTokens": 8}

        if arguments.conditions:
            candidates = [Candidate("this checkout")]
            if arguments.baseline is not None:
                candidates.insert(0, Candidate.baseline(arguments.baseline))
            conditions(folder, model, kernels, warm_up, text, batch, arguments.frames, arguments.rounds, arguments.busy,
                       candidates)  # fmt: skip
            return 0

        if arguments.baseline is not None:
            baseline = Candidate.baseline(arguments.baseline)
            print(f"baseline: {baseline.script}, kernel library {baseline.kernels_line()}")
            baseline_runs, runs = [], []
            for round_number in range(1, arguments.rounds + 1):
                for candidate, target in ((baseline, baseline_runs), (Candidate("this checkout"), runs)):
                    run = Converted(folder, model, kernels, warm_up, text, batch, arguments.frames, candidate.script,
                                    candidate.library)  # fmt: skip
                    run.report(f"round {round_number}, {candidate.name}")
                    target.append(run)
            compare(baseline_runs, runs)
            return 0

        converted = Converted(folder, model, kernels, warm_up, text, batch, arguments.frames)
        converted.report("converted")
        converted_text_s, converted_s = converted.text_s, converted.batch_s
        print(
            f"a batch of {arguments.frames} frames converted: {converted_s:.1f} s (goal: at most {BATCH_GOAL_S:.0f} s),"
            f" {converted.processor_s_per_frame():.1f} processor-seconds per described frame"
            f" (goal: at most {PROCESSOR_S_PER_FRAME_GOAL:.0f})"
        )
        if arguments.converted_only:
            return 0
        bridge = Bridge(folder, model, kernels, ORVALEN_BRIDGE_TEST_MEMORY_BYTES="1")
        try:
            shipped_text, shipped_text_s = bridge.request(text, arguments.text_limit_s, method="text_infer")
            shipped, shipped_s = None, None
            if arguments.shipped_batch:
                shipped, shipped_s = bridge.request(batch, SPEEDUP_GOAL * converted_s)
            describe_bridge("as shipped", bridge)
            describe("text request", bridge, shipped_text, shipped_text_s)
            if arguments.shipped_batch:
                describe(f"batch of {arguments.frames} frames", bridge, shipped, shipped_s)
        finally:
            bridge.stop()

        bound = "at least " if shipped_text is None else ""
        print(
            f"the text request converted is {bound}{shipped_text_s / converted_text_s:.0f}x faster than as"
            f" shipped (goal: {SPEEDUP_GOAL:.0f}x)"
        )
        if arguments.shipped_batch:
            bound = "at least " if shipped is None else ""
            print(f"the batch converted is {bound}{shipped_s / converted_s:.1f}x faster than as shipped")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
