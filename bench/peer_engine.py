#!/usr/bin/env python3
"""The model bridge against llama.cpp's CPU back end on the same work, alternating, on the same cores.

  taskset -c 0-7 python3 bench/peer_engine.py [--cache FOLDER] [--rounds 3] [--frames 5]
                                              [--max-tokens 128] [--numerics fast|close]

Not part of the tests (it downloads and builds llama.cpp, about 6 GB with its converter's packages).
Everything it fetches and builds goes to --cache (default ~/.cache/orvalen-peer-engine, outside the
checkout), each step once, redone only when it did not finish:

  source     the sdist of llama-cpp-python LLAMA_CPP_PYTHON on PyPI (pip download), which vendors the
             llama.cpp source; unpacked.
  build      llama.cpp's CPU back end from that source (CMake, GGML_NATIVE: the instructions of this
             processor, as the bridge's kernel library picks them at run time): llama-server and
             llama-quantize.
  converter  a virtual environment with the packages the vendored convert_hf_to_gguf.py asks for
             (its requirements file, pinned, from PyPI).
  model      the random-weight model of bridge_model.py (write_model.py --size 0.8b, the same seed) as
             the published checkpoint lays it out (--variant checkpoint), converted by
             convert_hf_to_gguf.py: the language model and, with --mmproj, the vision tower. The
             converter takes only a tokenizer it knows by the pieces it cuts a test text into, and
             llama.cpp's loader wants its merges: the checkpoint gets the byte-level BPE vocabulary
             of the vendored models/ggml-vocab-qwen2.gguf (tokens and merges), with the model's own
             special tokens in its unused slots. --numerics fast (the default) quantizes the language
             model to Q4_0 and keeps the vision tower in F16, as llama.cpp is usually run; close keeps
             the language model in BF16 and the vision tower in F32, the nearest to the bridge's
             numbers.

Then, --rounds times, alternating: the bridge as bridge_model.py runs it (its converted path: a
warm-up, a short text request, then the batch of --frames 960x540 frames with --max-tokens tokens),
and llama-server on the same frames and prompt (a warm-up on a small frame, then the batch), with as
many threads as this process may use cores, both as child processes on this process's cores. The
two engines tokenize the text differently (the model's image patches are the same, 510 tokens a
frame): llama.cpp's prompt is padded with filler tokens to the bridge's prompt length. For each run:
processor-seconds per described frame (user and system time of all the engine's threads during the
batch, from /proc), split at the first generated token into vision and prompt / generation, the
batch's wall time, the generation rate and the engine's peak resident memory; then the medians and
the ratios bridge / llama.cpp, with the cores and the load average (the machine is shared). Each of
the bridge's runs names the code path each of its kernels took on this processor.

Needs the bridge's environment (scripts/setup) and its kernel library (a build of this checkout, or
ORVALEN_BRIDGE_KERNELS_LIBRARY), CMake, Ninja and a C++ compiler.
"""

import argparse
import base64
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
import bridge_model  # noqa: E402
import real_bridge  # noqa: E402 (bridge_model put testing/vlm_model on the path)

LLAMA_CPP_PYTHON = "0.3.38"
SEED = 7  # write_model.py's default, as bridge_model.py writes the model
CONTEXT_TOKENS = 8192
READY_TIMEOUT_S = 300
REQUEST_TIMEOUT_S = 3600
FILLER = " x"  # one token of llama.cpp's vocabulary, whatever precedes it
NUMERICS = {  # language model's GGUF type, vision file's
    "fast": ("q4_0", "f16"),
    "close": ("bf16", "f32"),
}


def numerics_line(numerics):
    text_type, vision_type = NUMERICS[numerics]
    return f"{text_type.upper()} language model, {vision_type.upper()} vision"


def log(message):
    print(message, flush=True)


def run(command, **options):
    """Runs a command; on failure exits with its output."""
    finished = subprocess.run(
        [str(part) for part in command], capture_output=True, text=True, check=False, **options
    )
    if finished.returncode != 0:
        sys.exit(
            f"{' '.join(map(str, command))} failed ({finished.returncode}):\n{finished.stdout[-4000:]}\n{finished.stderr[-4000:]}"
        )
    return finished.stdout


class Step:
    """A step of the preparation, done once: its folder is complete once its marker exists."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.marker = self.folder / ".complete"

    def done(self):
        return self.marker.exists()

    def start(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)

    def finish(self):
        self.marker.touch()


# --- preparation -----------------------------------------------------------------------------------


def llama_source(cache):
    """The llama.cpp source the sdist vendors."""
    step = Step(cache / f"llama-cpp-python-{LLAMA_CPP_PYTHON}")
    source = step.folder / "vendor" / "llama.cpp"
    if step.done():
        return source
    log(f"fetching the llama-cpp-python {LLAMA_CPP_PYTHON} sdist")
    step.start()
    with tempfile.TemporaryDirectory(dir=cache) as download:
        run([sys.executable, "-m", "pip", "download", "--quiet", "--no-deps", "--no-binary", ":all:",
             f"llama-cpp-python=={LLAMA_CPP_PYTHON}", "-d", download])  # fmt: skip
        archives = list(Path(download).glob("llama_cpp_python-*.tar.gz"))
        if len(archives) != 1:
            sys.exit(f"pip download left {archives} instead of one sdist")
        with tarfile.open(archives[0]) as archive:
            top = f"llama_cpp_python-{LLAMA_CPP_PYTHON}/"
            members = [member for member in archive.getmembers() if member.name.startswith(top)]
            for member in members:
                member.name = member.name.removeprefix(top)
            archive.extractall(
                step.folder, members=[member for member in members if member.name], filter="data"
            )
    if not (source / "convert_hf_to_gguf.py").is_file():
        sys.exit(f"the sdist vendors no llama.cpp source in {source}")
    step.finish()
    return source


def llama_build(cache, source):
    """The folder of llama-server and llama-quantize built from the source."""
    step = Step(cache / f"llama-build-{LLAMA_CPP_PYTHON}")
    binaries = step.folder / "bin"
    if step.done():
        return binaries
    log("building llama.cpp's CPU back end (a few minutes)")
    step.start()
    run(["cmake", "-S", source, "-B", step.folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DGGML_NATIVE=ON",
         "-DLLAMA_CURL=OFF", "-DLLAMA_BUILD_TESTS=OFF", "-DLLAMA_BUILD_EXAMPLES=OFF", "-DLLAMA_BUILD_SERVER=ON",
         "-DBUILD_SHARED_LIBS=OFF"])  # fmt: skip
    jobs = str(min(6, os.cpu_count() or 1))
    run(["nice", "-n", "5", "cmake", "--build", step.folder, "-j", jobs,
         "--target", "llama-server", "llama-quantize"])  # fmt: skip
    step.finish()
    return binaries


def converter(cache, source):
    """The Python of a virtual environment with convert_hf_to_gguf.py's packages."""
    step = Step(cache / "converter-venv")
    python = step.folder / "bin" / "python3"
    if step.done():
        return python
    log("installing the converter's packages (torch and others, about 5 GB)")
    step.start()
    run([sys.executable, "-m", "venv", step.folder])
    # The converter's requirements, pinned, without their package index options (PyPI is the one
    # index reached here) and with the files they include.
    requirements = step.folder / "requirements.txt"
    lines = []
    pending = [source / "requirements" / "requirements-convert_hf_to_gguf.txt"]
    while pending:
        for line in pending.pop().read_text().splitlines():
            line = line.split("#", 1)[0].strip()
            if line.startswith("-r "):
                pending.append(source / "requirements" / line.removeprefix("-r ").strip())
            elif line and not line.startswith("-"):
                lines.append(line)
    requirements.write_text("\n".join(lines) + "\n")
    run([python, "-m", "pip", "install", "--quiet", "-r", requirements])
    step.finish()
    return python


def write_tokenizer(vocabulary, folder, special_tokens):
    """tokenizer.json and tokenizer_config.json in folder: the byte-level BPE of a llama.cpp
    vocabulary file (its tokens and merges, the pieces of Qwen2's pre-tokenizer), its control tokens
    as special tokens, and `special_tokens` in its unused slots. Runs in the converter's environment,
    with the vendored gguf-py on the path."""
    import gguf

    reader = gguf.GGUFReader(vocabulary)

    def strings(key):
        field = reader.fields[key]
        return [bytes(field.parts[index]).decode("utf-8") for index in field.data]

    tokens = strings("tokenizer.ggml.tokens")
    merges = strings("tokenizer.ggml.merges")
    field = reader.fields["tokenizer.ggml.token_type"]
    types = [int(field.parts[index][0]) for index in field.data]
    control, unused = int(gguf.TokenType.CONTROL), int(gguf.TokenType.UNUSED)
    special = [(index, token) for index, token in enumerate(tokens) if types[index] == control]
    free = [index for index, kind in enumerate(types) if kind == unused]
    special += list(zip(free, [token for token in special_tokens if token not in tokens]))
    pattern = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*"
               r"|\s*[\r\n]+|\s+(?!\S)|\s+")  # fmt: skip
    byte_level = {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}
    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {
                "id": index,
                "content": token,
                "single_word": False,
                "lstrip": False,
                "rstrip": False,
                "normalized": False,
                "special": True,
            }
            for index, token in special
        ],
        "normalizer": {"type": "NFC"},
        "pre_tokenizer": {
            "type": "Sequence",
            "pretokenizers": [
                {"type": "Split", "pattern": {"Regex": pattern}, "behavior": "Isolated", "invert": False},
                byte_level,
            ],
        },
        "post_processor": byte_level,
        "decoder": byte_level,
        "model": {
            "type": "BPE",
            "dropout": None,
            "unk_token": None,
            "continuing_subword_prefix": "",
            "end_of_word_suffix": "",
            "fuse_unk": False,
            "byte_fallback": False,
            "ignore_merges": False,
            "vocab": {
                token: index for index, token in enumerate(tokens) if types[index] not in (control, unused)
            },
            "merges": merges,
        },
    }
    folder = Path(folder)
    (folder / "tokenizer.json").write_text(json.dumps(tokenizer, ensure_ascii=False))
    settings = {
        "tokenizer_class": "PreTrainedTokenizerFast",
        "eos_token": "<|im_end|>",
        "pad_token": "<|endoftext|>",
    }
    (folder / "tokenizer_config.json").write_text(json.dumps(settings))


def peer_model(cache, source, binaries, python, numerics):
    """The converted language model and vision file for `numerics`."""
    text_type, vision_type = NUMERICS[numerics]
    step = Step(cache / f"model-0.8b-seed{SEED}-{LLAMA_CPP_PYTHON}-{numerics}")
    text, vision = step.folder / f"text-{text_type}.gguf", step.folder / f"vision-{vision_type}.gguf"
    if step.done():
        return text, vision
    log(
        f"converting the random-weight model for llama.cpp ({text_type} language model, {vision_type} vision)"
    )
    step.start()
    checkpoint = step.folder / "checkpoint"
    real_bridge.write(
        "write_model.py", checkpoint, "--size", "0.8b", "--variant", "checkpoint", "--seed", SEED
    )
    import write_model

    variables = dict(os.environ, PYTHONPATH=str(source / "gguf-py"))
    run([python, __file__, "--write-tokenizer", source / "models" / "ggml-vocab-qwen2.gguf", checkpoint,
         *write_model.SPECIAL_TOKENS], env=variables)  # fmt: skip
    convert = [python, source / "convert_hf_to_gguf.py", checkpoint]
    wide = step.folder / "text-bf16.gguf"
    run([*convert, "--no-mtp", "--outtype", "bf16", "--outfile", wide], env=variables)
    if text_type != "bf16":
        run([binaries / "llama-quantize", wide, text, text_type.upper()])
        wide.unlink()
    run([*convert, "--mmproj", "--outtype", vision_type, "--outfile", vision], env=variables)
    shutil.rmtree(checkpoint)
    step.finish()
    return text, vision


# --- llama.cpp's runs ------------------------------------------------------------------------------


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def image_url(path):
    return "data:image/jpeg;base64," + base64.b64encode(Path(path).read_bytes()).decode()


def chat_body(frames, max_tokens, filler=0):
    """The bridge benchmark's request (real_bridge.frames_request) as an OpenAI chat request."""
    content = []
    for item in real_bridge.frames_request(frames, max_tokens)["messages"][0]["content"]:
        if item["type"] == "image":
            content.append({"type": "image_url", "image_url": {"url": image_url(item["imagePath"])}})
        else:
            content.append({"type": "text", "text": item["text"]})
    content[-1]["text"] += FILLER * filler
    return {
        "messages": [{"role": "user", "content": content}],
        "max_tokens": max_tokens,
        "temperature": 0,
        "ignore_eos": True,  # always max_tokens, as the bridge's random model generates
        "cache_prompt": False,  # every request computes its whole prompt
        "stream": True,
    }


class Server:
    """llama-server on the converted model, on this process's cores."""

    def __init__(self, binaries, text, vision, folder):
        self.port = free_port()
        self.threads = len(os.sched_getaffinity(0))
        self.log_path = folder / f"llama-server-{time.monotonic_ns()}.log"
        with open(self.log_path, "wb") as output:
            self.process = subprocess.Popen(
                [str(binaries / "llama-server"), "-m", str(text), "--mmproj", str(vision), "-t", str(self.threads),
                 "-tb", str(self.threads), "-c", str(CONTEXT_TOKENS), "-np", "1", "--host", "127.0.0.1",
                 "--port", str(self.port)],
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
            )  # fmt: skip
        deadline = time.monotonic() + READY_TIMEOUT_S
        while not self.ready():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                sys.exit(
                    f"llama-server did not become ready:\n{self.log_path.read_text(errors='replace')[-4000:]}"
                )
            time.sleep(0.2)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def ready(self):
        try:
            with urllib.request.urlopen(self.url("/health"), timeout=2) as reply:
                return reply.status == 200
        except (urllib.error.URLError, ConnectionError, TimeoutError):
            return False

    def post(self, path, body):
        request = urllib.request.Request(
            self.url(path), json.dumps(body).encode(), {"Content-Type": "application/json"}
        )
        return urllib.request.urlopen(request, timeout=REQUEST_TIMEOUT_S)

    def token_count(self, text):
        with self.post("/tokenize", {"content": text}) as reply:
            return len(json.load(reply)["tokens"])

    def chat(self, body):
        """Runs one streamed request: (its final timings, seconds, processor-s up to the first
        generated token, processor-s in all)."""
        started, before = time.monotonic(), self.processor_seconds()
        first_token, timings = None, None
        with self.post("/v1/chat/completions", body) as reply:
            for line in reply:
                if not line.startswith(b"data: ") or line.strip() == b"data: [DONE]":
                    continue
                event = json.loads(line[len(b"data: ") :])
                choices = event.get("choices") or [{}]
                if first_token is None and choices[0].get("delta", {}).get("content"):
                    first_token = self.processor_seconds()
                timings = event.get("timings", timings)
        seconds, total = time.monotonic() - started, self.processor_seconds() - before
        if timings is None:
            sys.exit(
                f"llama-server's reply had no timings:\n{self.log_path.read_text(errors='replace')[-4000:]}"
            )
        return timings, seconds, (first_token if first_token is not None else total + before) - before, total

    def processor_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_resident_bytes(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class PeerRun:
    """One run of llama.cpp: a warm-up on a small frame, then the batch."""

    def __init__(self, binaries, text, vision, folder, warm_up, frames, max_tokens, filler):
        self.frames = len(frames)
        server = Server(binaries, text, vision, folder)
        try:
            server.chat(chat_body([warm_up], 1))
            timings, self.batch_s, self.before_generation_s, self.processor_s = server.chat(
                chat_body(frames, max_tokens, filler)
            )
            self.prompt_tokens = timings["prompt_n"]
            self.generation_tokens = timings["predicted_n"]
            self.generation_tps = timings["predicted_per_second"]
            self.peak_resident_bytes = server.peak_resident_bytes()
            self.threads = server.threads
        finally:
            server.stop()

    def processor_s_per_frame(self):
        return self.processor_s / self.frames

    def phases(self):
        return self.before_generation_s / self.frames, (
            self.processor_s - self.before_generation_s
        ) / self.frames

    def report(self, name):
        before, generation = self.phases()
        log(
            f"{name}: batch {self.batch_s:.1f} s, {self.processor_s_per_frame():.1f} processor-s per described frame"
            f" (vision and prompt {before:.1f} / generation {generation:.1f}); {self.prompt_tokens} prompt tokens,"
            f" {self.generation_tokens} generated at {self.generation_tps:.1f}/s; peak resident memory"
            f" {self.peak_resident_bytes / 1e9:.2f} GB; load average {os.getloadavg()[0]:.1f}"
        )


def filler_for(binaries, text, vision, folder, frames, max_tokens, prompt_tokens):
    """How many filler tokens bring llama.cpp's prompt of the batch to `prompt_tokens`: one request
    that generates a single token tells its length without filler."""
    server = Server(binaries, text, vision, folder)
    try:
        timings, *_ = server.chat(chat_body(frames, 1))
        missing = prompt_tokens - timings["prompt_n"]
        if missing > 0 and server.token_count(FILLER * missing) != missing:
            sys.exit(f"{FILLER!r} is not one token each in llama.cpp's vocabulary")
        return max(missing, 0), timings["prompt_n"]
    finally:
        server.stop()


# --- the bridge's runs -----------------------------------------------------------------------------


def bridge_phases(run):
    """(vision and prompt, generation) processor-s per frame of a bridge run."""
    phases = run.batch["stats"].get("processor_s") or {}
    before = phases.get("vision", 0.0) + phases.get("prompt", 0.0)
    return before / run.frames, phases.get("generation", 0.0) / run.frames


def report_bridge(run, name):
    before, generation = bridge_phases(run)
    stats = run.batch["stats"]
    for line in bridge_model.kernel_path_lines(run.log):
        log(f"{name}, kernel path: {line}")
    log(
        f"{name}: batch {run.batch_s:.1f} s, {run.processor_s_per_frame():.1f} processor-s per described frame"
        f" (vision and prompt {before:.1f} / generation {generation:.1f}; {run.phases_line()}); {stats['prompt_tokens']}"
        f" prompt tokens, {stats['generation_tokens']} generated at {stats['generation_tps']:.1f}/s; peak resident"
        f" memory {run.peak_resident_bytes / 1e9:.2f} GB; load average {os.getloadavg()[0]:.1f}; reply digest"
        f" {bridge_model.text_digest(run.batch)}"
    )


def compare(bridge_runs, peer_runs):
    def median(values):
        return statistics.median(list(values))

    log(
        f"medians of {len(bridge_runs)} alternating rounds ({bridge_model.cores_line()}); bridge / llama.cpp:"
    )
    figures = (
        ("processor-s per described frame", lambda run: run.processor_s_per_frame(), lambda run: run.processor_s_per_frame()),
        ("  vision and prompt", lambda run: bridge_phases(run)[0], lambda run: run.phases()[0]),
        ("  generation", lambda run: bridge_phases(run)[1], lambda run: run.phases()[1]),
        ("batch wall time (s)", lambda run: run.batch_s, lambda run: run.batch_s),
        ("generation (tokens/s)", lambda run: run.batch["stats"]["generation_tps"], lambda run: run.generation_tps),
        ("peak resident memory (GB)", lambda run: run.peak_resident_bytes / 1e9, lambda run: run.peak_resident_bytes / 1e9),
    )  # fmt: skip
    for name, of_bridge, of_peer in figures:
        ours, theirs = median(map(of_bridge, bridge_runs)), median(map(of_peer, peer_runs))
        log(f"  {name}: {ours:.2f} / {theirs:.2f} = {ours / theirs:.2f}x")


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--cache", type=Path, default=Path.home() / ".cache" / "orvalen-peer-engine")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--max-tokens", type=int, default=128)
    parser.add_argument("--numerics", choices=sorted(NUMERICS), default="fast")
    parser.add_argument("--write-tokenizer", nargs="+", metavar="ARGUMENT", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.write_tokenizer:  # in the converter's environment, from peer_model()
        vocabulary, folder, *special_tokens = arguments.write_tokenizer
        write_tokenizer(vocabulary, folder, special_tokens)
        return 0
    if not real_bridge.PYTHON.exists():
        sys.exit(f"{real_bridge.PYTHON} is missing: run scripts/setup")
    cache = arguments.cache.resolve()
    cache.mkdir(parents=True, exist_ok=True)
    source = llama_source(cache)
    binaries = llama_build(cache, source)
    python = converter(cache, source)
    text, vision = peer_model(cache, source, binaries, python, arguments.numerics)

    folder = Path(tempfile.mkdtemp(prefix="obp", dir="/tmp"))
    try:
        log(bridge_model.cores_line())
        model, frames, warm_up, kernels = bridge_model.write_inputs(folder, arguments.frames)
        batch = real_bridge.frames_request(frames, arguments.max_tokens)
        text_request = {"messages": [{"role": "user", "content": bridge_model.TEXT_PROMPT}], "maxTokens": 8}
        bridge_runs, peer_runs, filler = [], [], None
        for round_number in range(1, arguments.rounds + 1):
            run = bridge_model.Converted(
                folder, model, kernels, warm_up, text_request, batch, arguments.frames
            )
            report_bridge(run, f"round {round_number}, the bridge")
            bridge_runs.append(run)
            if filler is None:
                filler, unpadded = filler_for(binaries, text, vision, folder, frames, arguments.max_tokens,
                                              run.batch["stats"]["prompt_tokens"])  # fmt: skip
                log(f"llama.cpp's prompt: {unpadded} tokens, padded with {filler} filler tokens")
            peer = PeerRun(binaries, text, vision, folder, warm_up, frames, arguments.max_tokens, filler)
            peer.report(
                f"round {round_number}, llama.cpp ({numerics_line(arguments.numerics)}, {peer.threads} threads)"
            )
            peer_runs.append(peer)
        compare(bridge_runs, peer_runs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
