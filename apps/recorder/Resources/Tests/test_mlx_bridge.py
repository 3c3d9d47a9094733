"""Tests of the model bridge script's protocol, socket and process, through the bridge with the tests'
deterministic backend (testing/bridge_test_backend, which serves mlx_bridge.py's own code): a real
child process and a real Unix socket per test, each under its own short temporary folder."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

RESOURCES = Path(__file__).resolve().parent.parent
SCRIPT = RESOURCES.parents[2] / "testing" / "bridge_test_backend" / "bridge_test_backend.py"
sys.dont_write_bytecode = True  # keep the shipped resources folder clean
sys.path.insert(0, str(RESOURCES))
sys.path.insert(0, str(SCRIPT.parent))
import bridge_test_backend  # noqa: E402
import mlx_bridge  # noqa: E402


def fake_jpeg(width, height, padding=b""):
    """A JPEG header with a start-of-frame segment: enough for the size reader."""
    app0 = b"\xff\xe0" + struct.pack(">H", 16) + b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    sof0 = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, height, width, 1) + b"\x01\x11\x00"
    return b"\xff\xd8" + app0 + sof0 + padding + b"\xff\xd9"


class Bridge:
    def __init__(self, folder, misbehaviour=None, model="/models/test-vlm", extra=None):
        self.folder = folder
        self.socket_path = str(folder / "rec-vlm.sock")
        environment = dict(os.environ)
        environment.update(
            ORVALEN_VLM_MODEL=model,
            ORVALEN_VLM_MAX_TOKENS="2000",
            ORVALEN_MLX_SOCKET_PATH=self.socket_path,
        )
        if misbehaviour:
            environment["ORVALEN_BRIDGE_TEST_MISBEHAVIOUR"] = misbehaviour
        environment.update(extra or {})
        self.process = subprocess.Popen(
            [sys.executable, str(SCRIPT), "--mode", "vlm"],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment,
        )

    def ready_line(self):
        return json.loads(self.process.stdout.readline())

    def connect(self):
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.settimeout(10)
        connection.connect(self.socket_path)
        return Client(connection)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate(timeout=10)


class Client:
    def __init__(self, connection):
        self.connection = connection
        self.stream = connection.makefile("rb")

    def send(self, request):
        self.connection.sendall(json.dumps(request).encode() + b"\n")

    def send_raw(self, data):
        self.connection.sendall(data)

    def reply(self):
        line = self.stream.readline()
        return json.loads(line) if line else None

    def final(self):
        """The next reply that is final or an error, skipping progress lines."""
        while True:
            reply = self.reply()
            if reply is None or "error" in reply or reply.get("done"):
                return reply


@pytest.fixture
def folder():
    path = Path(tempfile.mkdtemp(prefix="ob", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def start(folder):
    bridges = []

    def starter(**arguments):
        bridge = Bridge(folder, **arguments)
        bridges.append(bridge)
        return bridge

    yield starter
    for bridge in bridges:
        bridge.stop()


def batch(frames, prompt="Describe"):
    content = []
    for number, (timestamp, path) in enumerate(frames, start=1):
        content.append({"type": "text", "text": f"Frame {number} (timestamp: {timestamp}s):"})
        content.append({"type": "image", "imagePath": str(path)})
    content.append({"type": "text", "text": prompt})
    return {"messages": [{"role": "user", "content": content}], "maxTokens": 2000}


@pytest.mark.parametrize(
    "runtime_mode, expected_in_runtime",
    [(0o700, True), (0o755, True), (0o770, False), (0o1777, False), (None, False)],
)
def test_the_default_socket_is_in_a_folder_only_this_user_can_write(
    folder, monkeypatch, runtime_mode, expected_in_runtime
):
    runtime = folder / "run"
    if runtime_mode is not None:
        runtime.mkdir()
        runtime.chmod(runtime_mode)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    monkeypatch.setenv("HOME", str(folder / "home"))
    expected_folder = runtime if expected_in_runtime else folder / "home" / ".orvalen"
    assert mlx_bridge.default_socket_path() == str(expected_folder / "orvalen-recorder-vlm.sock")


def test_jpeg_size_reads_the_frame_header():
    assert bridge_test_backend.jpeg_size(fake_jpeg(640, 480)) == (640, 480)
    assert bridge_test_backend.jpeg_size(b"not a jpeg") is None
    assert bridge_test_backend.jpeg_size(b"\xff\xd8\xff\xe0\x00") is None
    assert bridge_test_backend.jpeg_size(fake_jpeg(1, 2)[:-12]) is None


def test_ready_then_requests_with_ids_echoed(start, folder):
    bridge = start()
    assert bridge.ready_line() == {"status": "ready", "model": "/models/test-vlm"}
    assert stat.S_IMODE(os.stat(bridge.socket_path).st_mode) == 0o600
    client = bridge.connect()

    client.send({"id": 1, "method": "ping"})
    assert client.final() == {"id": 1, "done": True, "text": "pong"}

    images = []
    for number in range(5):
        path = folder / f"frame{number}.jpg"
        path.write_bytes(fake_jpeg(100 + number, 50, padding=bytes([number]) * number))
        images.append((1718000000 + number, path))
    missing = folder / "missing.jpg"
    images.append((1718000009, missing))
    client.send({"id": 2, "method": "vlm_infer", "params": batch(images)})
    progress = client.reply()
    assert progress == {"id": 2, "progress": "started"}
    reply = client.final()
    assert reply["id"] == 2 and reply["done"] is True
    lines = reply["text"].split("\n")
    assert len(lines) == 6
    assert lines[0].startswith("Frame 1: description: Image 100x50 (")
    assert lines[0].endswith(" | activity: other | apps: [Test Backend] | topics: [100x50]")
    assert lines[4].startswith("Frame 5: description: Image 104x50 (")
    assert lines[5].startswith("Frame 6: description: Unreadable image")
    assert set(reply["stats"]) == {
        "prompt_tokens",
        "generation_tokens",
        "prompt_tps",
        "generation_tps",
        "generate_time_s",
        "peak_memory_gb",
    }

    client.send(
        {
            "id": 3,
            "method": "text_infer",
            "params": {"messages": [{"role": "user", "content": "héllo"}], "maxTokens": 5},
        }
    )
    reply = client.final()
    assert (reply["id"], reply["text"]) == (3, "echo: héllo")


def test_bad_requests_get_errors_and_the_bridge_goes_on(start):
    bridge = start()
    bridge.ready_line()
    client = bridge.connect()
    client.send_raw(b"{not json\n")
    assert client.final()["error"].startswith("invalid JSON request")
    client.send_raw(b"[1, 2]\n")
    assert client.final() == {"error": "request is not a JSON object"}
    client.send({"id": 7, "method": "dance"})
    assert client.final() == {"id": 7, "error": "unknown method: dance"}
    client.send({"id": 8, "method": "ping"})
    assert client.final()["id"] == 8


def test_images_that_are_not_regular_bounded_files_are_refused_at_once(start, folder):
    """A FIFO once blocked a connection's thread and /dev/zero grew the bridge to 4 GB."""
    fifo = folder / "frame.fifo"
    os.mkfifo(fifo)
    huge = folder / "huge.jpg"
    with open(huge, "wb") as sparse:
        sparse.truncate(mlx_bridge.MAX_IMAGE_BYTES + 1)
    (folder / "zero.jpg").symlink_to("/dev/zero")
    bridge = start()
    bridge.ready_line()
    client = bridge.connect()
    cases = [
        ("/dev/zero", "is not a regular file"),
        (folder / "zero.jpg", "is not a regular file"),
        (fifo, "is not a regular file"),
        (folder, "is not a regular file"),
        (huge, f"is larger than {mlx_bridge.MAX_IMAGE_BYTES} bytes"),
    ]
    for number, (path, problem) in enumerate(cases):
        request = batch([(1.0, path)])
        client.send({"id": number, "method": "vlm_infer", "params": request})
        reply = client.final()
        assert reply == {"id": number, "error": f"image {path} {problem}"}
    good = folder / "good.jpg"
    good.write_bytes(fake_jpeg(4, 3))
    client.send({"id": 9, "method": "vlm_infer", "params": batch([(1.0, good)])})
    assert "Image 4x3" in client.final()["text"]


def test_read_image_refuses_what_was_swapped_in_after_the_check(folder):
    (folder / "zero.jpg").symlink_to("/dev/zero")
    with pytest.raises(mlx_bridge.RequestError, match="not a regular file"):
        bridge_test_backend.read_image(str(folder / "zero.jpg"))


@pytest.mark.parametrize("max_tokens", [0, -1, 32769, 10**12])
def test_max_tokens_outside_its_range_is_refused(start, max_tokens):
    bridge = start()
    bridge.ready_line()
    client = bridge.connect()
    client.send({"id": 1, "method": "text_infer", "params": {"messages": [], "maxTokens": max_tokens}})
    assert client.final() == {"id": 1, "error": "maxTokens must be between 1 and 32768"}
    client.send({"id": 2, "method": "text_infer", "params": {"messages": [], "maxTokens": 32768}})
    assert client.final()["done"] is True


def test_max_tokens_setting_takes_only_values_in_range():
    assert mlx_bridge.max_tokens_setting("300") == 300
    for text in (None, "", "abc", "0", "-5", "32769"):
        assert mlx_bridge.max_tokens_setting(text) == 2000


def settings_table_row(name):
    """The default and range of an integer setting as the recorder's settings table writes them."""
    table = (RESOURCES.parent / "Sources" / "Foundation" / "SettingsTable.h").read_text()
    found = re.search(r'IntegerSetting \w+\{"' + name + r'", ([\d\']+), \{([\d\']+), ([\d\']+)\}\}', table)
    assert found, f"{name} is no integer setting of the settings table"
    return tuple(int(part.replace("'", "")) for part in found.groups())


def test_the_token_limit_is_the_settings_tables():
    # The recorder passes its value, checked against the table; a request's own limit is held to the
    # same range.
    assert settings_table_row("ORVALEN_VLM_MAX_TOKENS") == (
        mlx_bridge.DEFAULT_MAX_TOKENS,
        *mlx_bridge.MAX_TOKENS_RANGE,
    )


def test_lines_that_do_not_decode_get_errors_and_the_connection_goes_on(start):
    bridge = start()
    bridge.ready_line()
    client = bridge.connect()
    cases = [
        ("deep nesting", b"[" * 100_000, "invalid JSON request"),
        ("not UTF-8", b'{"id": "\xff"}', "invalid JSON request"),
        ("a bare string", b'"ping"', "request is not a JSON object"),
    ]
    # Members nested about as deep as the decoder allows: whether such a line decodes, and whether
    # what the bridge does with it then needs more depth, depends on the stack; every outcome must
    # still be one reply.
    for depth in range(940, 1001, 4):
        nested = b"[" * depth + b"]" * depth
        cases.append((f"id nested {depth} deep", b'{"method": "ping", "id": ' + nested + b"}", None))
        cases.append((f"method nested {depth} deep", b'{"id": 1, "method": ' + nested + b"}", None))
    for number, (name, line, error) in enumerate(cases, start=1):
        client.send_raw(line + b"\n")
        reply = client.final()
        assert reply is not None, name
        if error is not None:
            assert reply["error"].startswith(error), name
        client.send({"id": number, "method": "ping"})
        assert client.final() == {"id": number, "done": True, "text": "pong"}, name


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc status")


def test_a_line_longer_than_8_mib_is_refused_and_skipped_up_to_its_newline(start):
    bridge = start()
    bridge.ready_line()
    client = bridge.connect()
    client.send({"id": 1, "method": "ping"})
    assert client.final()["id"] == 1
    peak_before = peak_resident_kib(bridge.process.pid)

    chunk = b"x" * (64 * 1024)
    for _ in range(40 * 16):  # 40 MiB without a newline
        client.send_raw(chunk)
    assert client.reply() == {"error": "request line longer than 8388608 bytes"}
    client.send_raw(b'"rest of the long line"\n')
    client.send({"id": 2, "method": "ping"})
    assert client.final() == {"id": 2, "done": True, "text": "pong"}
    # The bridge held at most the first 8 MiB of the line, never all of it.
    assert peak_resident_kib(bridge.process.pid) - peak_before < 24 * 1024

    request = {
        "id": 3,
        "method": "text_infer",
        "params": {"messages": [{"role": "user", "content": "y" * (7 * 1024 * 1024)}]},
    }
    client.send(request)  # long, but within the limit
    assert client.final()["id"] == 3


LAUNCHER = """
import subprocess, sys, time
bridge = subprocess.Popen([sys.executable, sys.argv[1], "--mode", "vlm"], stdout=subprocess.PIPE)
bridge.stdout.readline()
print(bridge.pid, flush=True)
time.sleep(3600)
"""
PR_SET_CHILD_SUBREAPER = 36


@pytest.fixture
def subreaper():
    """Orphans of our children come to this process, so a test can reap them and see how they ended."""
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    yield
    libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)


def reap_within(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        reaped, status = os.waitpid(pid, os.WNOHANG)
        if reaped == pid:
            return status
        time.sleep(0.02)
    return None


def test_the_bridge_ends_when_the_process_that_started_it_ends(folder, subreaper):
    environment = dict(
        os.environ,
        ORVALEN_VLM_MODEL="/models/test-vlm",
        ORVALEN_MLX_SOCKET_PATH=str(folder / "rec-vlm.sock"),
    )
    with open(folder / "bridge.log", "wb") as bridge_log:
        launcher = subprocess.Popen(
            [sys.executable, "-c", LAUNCHER, str(SCRIPT)],
            stdout=subprocess.PIPE,
            stderr=bridge_log,
            env=environment,
        )
    bridge_pid = int(launcher.stdout.readline())
    assert os.path.exists(folder / "rec-vlm.sock")

    launcher.kill()
    launcher.wait(timeout=10)
    status = reap_within(bridge_pid, 2.0)
    if status is None:
        os.kill(bridge_pid, signal.SIGKILL)
        reap_within(bridge_pid, 10.0)
    assert status is not None, "the bridge outlived the process that started it by two seconds"
    assert os.waitstatus_to_exitcode(status) == 0
    assert b"has ended; exiting" in (folder / "bridge.log").read_bytes()
    assert not os.path.exists(folder / "rec-vlm.sock")


def test_a_stale_socket_of_ours_is_replaced_and_a_plain_file_refused(start, folder):
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(str(folder / "rec-vlm.sock"))
    stale.close()
    bridge = start()
    assert bridge.ready_line()["status"] == "ready"
    bridge.connect().send({"id": 1, "method": "ping"})
    bridge.stop()

    path = folder / "rec-vlm.sock"
    if path.exists():
        path.unlink()
    path.write_text("not a socket")
    refused = start()
    assert refused.process.wait(timeout=10) == 1
    assert b"is not a socket of this user" in refused.process.stderr.read()
    assert path.read_text() == "not a socket"


def test_exit_before_ready(start):
    bridge = start(misbehaviour="exit-before-ready")
    assert bridge.process.wait(timeout=10) == 3
    assert bridge.process.stdout.read() == b"loading...\n"


def test_wrong_model(start):
    assert start(misbehaviour="wrong-model").ready_line()["model"] == "/models/test-vlm-other"


def test_never_ready_listens_without_a_ready_line(start):
    bridge = start(misbehaviour="never-ready")
    deadline = time.monotonic() + 10
    while not os.path.exists(bridge.socket_path) and time.monotonic() < deadline:
        time.sleep(0.02)
    client = bridge.connect()
    client.send({"id": 1, "method": "ping"})
    assert client.final()["id"] == 1
    os.set_blocking(bridge.process.stdout.fileno(), False)
    assert bridge.process.stdout.read() is None  # nothing written at all


def test_no_socket_reports_ready_without_listening(start):
    bridge = start(misbehaviour="no-socket")
    assert bridge.ready_line()["status"] == "ready"
    with pytest.raises(OSError):
        bridge.connect()


def test_slow_delays_only_the_first_inference(start):
    bridge = start(misbehaviour="slow", extra={"ORVALEN_BRIDGE_TEST_DELAY": "0.4"})
    bridge.ready_line()
    client = bridge.connect()
    message = {"messages": [{"role": "user", "content": "x"}], "maxTokens": 5}
    began = time.monotonic()
    client.send({"id": 1, "method": "text_infer", "params": message})
    assert client.final()["id"] == 1
    assert time.monotonic() - began >= 0.4
    client.send({"id": 2, "method": "text_infer", "params": message})
    assert client.final()["id"] == 2


def test_close_mid_request(start):
    bridge = start(misbehaviour="close-mid-request")
    bridge.ready_line()
    client = bridge.connect()
    client.send({"id": 1, "method": "vlm_infer", "params": batch([])})
    assert client.reply() == {"id": 1, "progress": "started"}
    assert client.reply() is None


def test_chatty_stdout_writes_more_than_a_pipe_holds(start):
    bridge = start(misbehaviour="chatty-stdout")
    bridge.ready_line()
    client = bridge.connect()
    client.send({"id": 1, "method": "ping"})
    chatter = 0
    while chatter < 256 * 1024:  # read what it writes, or it would block on the full pipe
        chatter += len(bridge.process.stdout.readline())
    assert client.final()["id"] == 1


def test_ignore_sigterm(start):
    bridge = start(misbehaviour="ignore-sigterm")
    bridge.ready_line()
    bridge.process.send_signal(signal.SIGTERM)
    with pytest.raises(subprocess.TimeoutExpired):
        bridge.process.wait(timeout=0.3)


def test_sigterm_ends_the_bridge_and_removes_its_socket(start):
    bridge = start()
    bridge.ready_line()
    bridge.process.send_signal(signal.SIGTERM)
    assert bridge.process.wait(timeout=10) == 0
    assert not os.path.exists(bridge.socket_path)
