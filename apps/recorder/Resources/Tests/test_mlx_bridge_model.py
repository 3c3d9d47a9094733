"""Tests of the model bridge's real path: mlx_bridge.py without its test backend, running a tiny
random-weight model of the shipped architecture through mlx-vlm, in the pinned environment that
scripts/setup builds (.deps/bridge-venv), offline. A real child process and a real Unix socket per
bridge. They check protocol facts only, never the text a random model writes.

Slow: the first batch compiles mlx's CPU kernels (they are shared by the tests through one private
temporary folder), and a 2880x1800 frame is over five thousand image tokens.
"""

import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from test_mlx_bridge import Client

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "testing" / "vlm_model"))
import real_bridge

pytestmark = pytest.mark.slow

# The frames become grids of 16-pixel patches (sides rounded to multiples of 32: 2880x1792 and
# 640x384), merged 2x2 into one image token each: 180x112/4 and 40x24/4.
LARGE_FRAME_TOKENS = 5040
SMALL_FRAME_TOKENS = 240


def private_folder(prefix):
    return Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))  # mode 0700, short enough for a socket


@pytest.fixture(scope="session")
def assets():
    if not real_bridge.PYTHON.exists():
        pytest.fail(f"{real_bridge.PYTHON} is missing: scripts/setup builds the bridge's test environment")
    folder = private_folder("obm")
    real_bridge.write("write_model.py", folder / "float32")
    real_bridge.write("write_model.py", folder / "shipped", "--variant", "shipped")
    for name, width, height in (("large", 2880, 1800), ("small", 640, 400), ("thumb", 320, 200)):
        real_bridge.write("write_frame.py", folder / f"{name}.jpg", width, height)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def kernels():
    """One private temporary folder for every bridge of the session, so mlx compiles its kernels once."""
    folder = private_folder("obk")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


class RealBridge:
    def __init__(self, folder, model, temporary_folder, script=real_bridge.SCRIPT, **variables):
        self.folder = folder
        self.socket_path = str(real_bridge.socket_path(folder))
        self.log_path = folder / "bridge.log"
        self.process = real_bridge.launch(
            folder, model, temporary_folder, self.log_path, script, ORVALEN_VLM_MAX_TOKENS="8", **variables
        )

    def ready_line(self, timeout=120):
        ready = real_bridge.ready_line(self.process, timeout)
        assert ready is not None, f"no ready line within {timeout} s:\n{self.log()}"
        return ready

    def connect(self):
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.settimeout(300)  # a large frame takes tens of seconds on a loaded machine
        connection.connect(self.socket_path)
        return Client(connection)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=30)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.process.stdout.close()


@pytest.fixture
def start(kernels):
    bridges = []

    def starter(model, temporary_folder=None, script=real_bridge.SCRIPT, **variables):
        folder = private_folder("obr")
        bridge = RealBridge(folder, model, temporary_folder or kernels, script, **variables)
        bridges.append(bridge)
        return bridge

    yield starter
    for bridge in bridges:
        bridge.stop()
        shutil.rmtree(bridge.folder, ignore_errors=True)


@pytest.fixture(scope="module")
def float32_bridge(assets, kernels):
    """One bridge on the float32 model for the protocol tests, started once: loading is quick, but
    the first request compiles kernels."""
    folder = private_folder("obr")
    bridge = RealBridge(folder, assets / "float32", kernels)
    ready = bridge.ready_line()
    yield bridge, ready
    bridge.stop()
    shutil.rmtree(folder, ignore_errors=True)


def frames(*paths):
    return real_bridge.frames_request(paths, max_tokens=8)  # a random model rarely stops by itself


def text_request(prompt):
    return {"messages": [{"role": "user", "content": prompt}], "maxTokens": 8}


def assert_statistics(stats, at_least_prompt_tokens):
    assert isinstance(stats["prompt_tokens"], int) and not isinstance(stats["prompt_tokens"], bool)
    assert isinstance(stats["generation_tokens"], int) and not isinstance(stats["generation_tokens"], bool)
    assert stats["prompt_tokens"] >= at_least_prompt_tokens
    assert 1 <= stats["generation_tokens"] <= 8
    for name in ("prompt_tps", "generation_tps", "generate_time_s", "peak_memory_gb"):
        assert isinstance(stats[name], (int, float)) and stats[name] > 0, name


def test_a_batch_of_two_frames_ends_with_text_and_statistics_that_count_the_images(float32_bridge, assets):
    bridge, ready = float32_bridge
    assert ready == {"status": "ready", "model": str(assets / "float32")}
    client = bridge.connect()
    client.send({"id": 1, "method": "ping"})
    assert client.final() == {"id": 1, "done": True, "text": "pong"}

    client.send(
        {"id": 2, "method": "vlm_infer", "params": frames(assets / "large.jpg", assets / "small.jpg")}
    )
    assert client.reply() == {"id": 2, "progress": "started"}
    reply = client.final()
    assert reply["id"] == 2 and reply.get("done") is True, reply
    assert isinstance(reply["text"], str)
    # More than the images' tokens: the frames' labels and the prompt come on top.
    assert_statistics(reply["stats"], LARGE_FRAME_TOKENS + SMALL_FRAME_TOKENS + 1)
    log = bridge.log()
    # A float32 model has no 4-bit layers for the library's engines: it runs the back end's other way.
    assert "the model runs without the bridge's kernels: an embedding that is not 4-bit" in log
    assert (
        "on the CPU as mlx-vlm runs it, with: attention by heads, GELU by rows, depthwise convolution by tokens,"
        " SwiGLU by rows, vision rotary embedding by tokens, linear-attention prompts in chunks, images prepared"
        " side by side, image features into the prompt at once, phase times"
    ) in log
    assert "tokens are generated on up to 4 OpenBLAS threads" in log


def test_a_batch_on_the_kernel_library_reports_its_phases_processor_time(start, assets):
    bridge = start(assets / "shipped")
    bridge.ready_line()
    log = bridge.log()
    assert (
        "on the bridge's kernels: vision tower, language model, 4-bit embedding rows in float32,"
        " output layer on int8 activations, log-sum-exp of the logits, images prepared side by side, image features"
        " into the prompt at once, phase times"
    ) in log
    client = bridge.connect()
    client.send(
        {"id": 1, "method": "vlm_infer", "params": frames(assets / "large.jpg", assets / "small.jpg")}
    )
    reply = client.final()
    assert reply.get("done") is True, reply
    assert_statistics(reply["stats"], LARGE_FRAME_TOKENS + SMALL_FRAME_TOKENS + 1)
    phases = reply["stats"]["processor_s"]
    assert set(phases) == {"vision", "prompt", "generation"}
    assert all(isinstance(value, float) and value > 0 for value in phases.values()), phases


def test_a_missing_image_gets_an_error_and_the_bridge_goes_on(float32_bridge, assets):
    bridge, _ = float32_bridge
    client = bridge.connect()
    client.send(
        {"id": 3, "method": "vlm_infer", "params": frames(assets / "small.jpg", assets / "missing.jpg")}
    )
    reply = client.final()
    assert reply["id"] == 3 and "missing.jpg" in reply["error"], reply

    client.send({"id": 4, "method": "vlm_infer", "params": frames(assets / "small.jpg")})
    reply = client.final()
    assert reply["id"] == 4 and reply.get("done") is True, reply
    assert_statistics(reply["stats"], SMALL_FRAME_TOKENS + 1)


def test_text_infer_answers_with_statistics(float32_bridge):
    bridge, _ = float32_bridge
    client = bridge.connect()
    prompt = "Summarise: edited the parser, ran the tests, read the logs."
    client.send({"id": 5, "method": "text_infer", "params": text_request(prompt)})
    assert client.reply() == {"id": 5, "progress": "started"}
    reply = client.final()
    assert reply["id"] == 5 and reply.get("done") is True and isinstance(reply["text"], str), reply
    # The tiny model's tokenizer has one token per byte and no merges.
    assert_statistics(reply["stats"], len(prompt.encode()))


@pytest.mark.parametrize(
    "memory_bytes, library, log_line",
    [
        (
            None,
            None,
            (
                "converted the model for the CPU: 32 quantized layers and 6 half-precision layers stay as shipped"
                " for the bridge's kernels"
            ),
        ),
        (
            None,
            "/nonexistent/libOrvalenBridgeKernels.so",
            "converted the model to float32 for the CPU (32 quantized layers",
        ),
        ("1000000", None, "running the model as shipped (32 quantized layers"),
    ],
    ids=["fits in half the memory", "fits, without the kernel library", "too large for half the memory"],
)
def test_a_shipped_model_runs_in_float32_on_the_cpu_when_it_fits(
    start, assets, memory_bytes, library, log_line
):
    if real_bridge.kernels_library() is None:
        pytest.fail("no build of the bridge's kernel library: scripts/test builds one")
    variables = {"ORVALEN_BRIDGE_KERNELS_LIBRARY": library} if library else {}
    bridge = start(assets / "shipped", ORVALEN_BRIDGE_TEST_MEMORY_BYTES=memory_bytes, **variables)
    assert bridge.ready_line()["model"] == str(assets / "shipped")
    assert log_line in bridge.log()
    if library is None and memory_bytes is None:  # each kernel's code path, as the library chose it
        for kernel in (
            "int8 products",
            "vision products",
            "attention",
            "vision attention",
            "gated delta rule",
        ):
            assert f"kernel path: {kernel}: " in bridge.log()
    client = bridge.connect()
    client.send({"id": 1, "method": "vlm_infer", "params": frames(assets / "thumb.jpg")})
    reply = client.final()
    assert reply.get("done") is True, reply
    assert reply["stats"]["prompt_tokens"] > 0


@pytest.mark.parametrize("connection", ["closed", "left open", "in the middle of a request"])
def test_sigterm_after_the_model_ran_on_a_connection_ends_the_bridge_cleanly(start, assets, connection):
    bridge = start(assets / "float32")
    bridge.ready_line()
    client = bridge.connect()
    if connection == "in the middle of a request":
        client.send({"id": 1, "method": "vlm_infer", "params": frames(assets / "large.jpg")})
        assert client.reply() == {"id": 1, "progress": "started"}
    else:
        client.send({"id": 1, "method": "vlm_infer", "params": frames(assets / "thumb.jpg")})
        assert client.final().get("done") is True
    if connection == "closed":
        client.stream.close()
        client.connection.close()

    assert bridge.terminate() == 0, bridge.log()
    assert "terminate called" not in bridge.log()
    assert not os.path.exists(bridge.socket_path)


def test_a_bridge_script_without_its_cpu_modules_runs_the_model_as_mlx_vlm_does(start, assets):
    alone = private_folder("oba")
    try:
        shutil.copy(real_bridge.SCRIPT, alone / "mlx_bridge.py")
        bridge = start(assets / "float32", script=alone / "mlx_bridge.py")
        bridge.ready_line()
        assert "the model runs on the CPU as mlx-vlm runs it: No module named" in bridge.log()
        client = bridge.connect()
        client.send({"id": 1, "method": "vlm_infer", "params": frames(assets / "thumb.jpg")})
        assert client.final().get("done") is True
    finally:
        shutil.rmtree(alone, ignore_errors=True)


def test_kernels_compile_into_the_private_temporary_folder(start, assets, kernels):
    bridge = start(assets / "float32")
    bridge.ready_line()
    client = bridge.connect()
    client.send({"id": 1, "method": "vlm_infer", "params": frames(assets / "thumb.jpg")})
    assert client.final().get("done") is True
    assert "is not private" not in bridge.log()
    assert list(kernels.glob("mlx/*/cpu/lib*.so")), "no compiled kernels in the private folder"


def test_a_shared_temporary_folder_is_not_used_for_kernels(start, assets):
    shared = private_folder("obs")
    shared.chmod(0o1777)  # like /tmp
    try:
        bridge = start(assets / "float32", temporary_folder=shared)
        bridge.ready_line()
        assert f"the temporary folder {shared} is not private to this user" in bridge.log()
        client = bridge.connect()
        client.send({"id": 1, "method": "vlm_infer", "params": frames(assets / "thumb.jpg")})
        assert client.final().get("done") is True
        assert not (shared / "mlx").exists()
        (own,) = shared.iterdir()
        assert stat.S_IMODE(own.stat().st_mode) == 0o700
        assert list(own.glob("mlx/*/cpu/lib*.so"))

        assert bridge.terminate() == 0
        assert list(shared.iterdir()) == []  # its own folder goes with it
    finally:
        shutil.rmtree(shared, ignore_errors=True)


def unusable_library(folder, kind):
    """A library the bridge cannot use: its own cut short inside what the loader maps (which killed the
    bridge with SIGBUS once), or another library without its version function."""
    if kind == "cut":
        from test_cpu_kernels import loadable_segment_end

        data = real_bridge.kernels_library().read_bytes()
        path = folder / "libOrvalenBridgeKernels.so"
        path.write_bytes(data[: loadable_segment_end(data) - 4096])
        return path, "is not a usable library: it is"
    source = folder / "other.c"
    source.write_text("int answer(void) { return 42; }\n")
    path = folder / "libother.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(path), str(source)], check=True)
    return path, "has no orvalen_bridge_kernels_version"


@pytest.mark.parametrize("kind", ["cut", "foreign"])
def test_a_library_that_does_not_load_leaves_the_bridge_running_without_it_and_saying_why(
    start, assets, kind
):
    if real_bridge.kernels_library() is None:
        pytest.fail("no build of the bridge's kernel library: scripts/test builds one")
    folder = private_folder("obu")
    try:
        library, reason = unusable_library(folder, kind)
        bridge = start(assets / "shipped", ORVALEN_BRIDGE_KERNELS_LIBRARY=str(library))
        ready = bridge.ready_line()
        assert ready is not None, f"the bridge ended before its ready line: {bridge.log()}"
        log = bridge.log()
        assert f"the model runs without the bridge's kernels: {library} {reason}" in log, log
        assert "converted the model to float32 for the CPU (32 quantized layers" in log
        client = bridge.connect()
        client.send({"id": 1, "method": "vlm_infer", "params": frames(assets / "thumb.jpg")})
        assert client.final().get("done") is True
    finally:
        shutil.rmtree(folder, ignore_errors=True)
