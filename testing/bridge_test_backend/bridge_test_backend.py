#!/usr/bin/env python3
"""The model bridge with a deterministic backend instead of the model, for the recorder's and the
bridge's tests: it serves mlx_bridge.py's protocol, socket and ready line (the bridge script's own
code, imported from apps/recorder/Resources of this checkout) but needs no model weights. It answers
a frame batch with one "Frame N" line per image stating the image's size, and a text prompt with an
echo. The shipped bridge knows nothing of it: tests start this script in its place
(ORVALEN_BRIDGE_PATH).

ORVALEN_BRIDGE_TEST_MISBEHAVIOUR makes it misbehave for tests of the recorder:
  exit-before-ready   print a little and exit with status 3 before the ready line
  killed-before-ready print a little and die of SIGBUS before the ready line (as a library cut
                      short kills a process that touches its missing pages)
  wrong-model         report another model in the ready line
  never-ready         listen but never print the ready line
  no-socket           print the ready line without listening (after ORVALEN_BRIDGE_TEST_DELAY
                      seconds when that is set)
  slow                delay the first inference request by ORVALEN_BRIDGE_TEST_DELAY seconds (1.0)
  close-mid-request   send a progress line, then close the connection, on an inference request
  chatty-stdout       write 256 KiB to standard output before each reply
  ignore-sigterm      ignore SIGTERM
An unknown misbehaviour is refused with exit status 2.
"""

import hashlib
import os
import signal
import socket
import stat
import struct
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the bridge's source folder clean
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "apps" / "recorder" / "Resources"))

import mlx_bridge  # noqa: E402

MISBEHAVIOUR_VARIABLE = "ORVALEN_BRIDGE_TEST_MISBEHAVIOUR"
DELAY_VARIABLE = "ORVALEN_BRIDGE_TEST_DELAY"
MISBEHAVIOURS = {
    "exit-before-ready",
    "killed-before-ready",
    "wrong-model",
    "never-ready",
    "no-socket",
    "slow",
    "close-mid-request",
    "chatty-stdout",
    "ignore-sigterm",
}
SOF_MARKERS = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}
log = mlx_bridge.log


def jpeg_size(data):
    """(width, height) from a JPEG's start-of-frame segment, or None."""
    if len(data) < 4 or data[0:2] != b"\xff\xd8":
        return None
    offset = 2
    while offset + 4 <= len(data):
        if data[offset] != 0xFF:
            return None
        marker = data[offset + 1]
        if marker == 0xFF:
            offset += 1
            continue
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            offset += 2
            continue
        (length,) = struct.unpack(">H", data[offset + 2 : offset + 4])
        if marker in SOF_MARKERS:
            if offset + 9 > len(data):
                return None
            height, width = struct.unpack(">HH", data[offset + 5 : offset + 9])
            return width, height
        if length < 2:
            return None
        offset += 2 + length
    return None


def read_image(path):
    """The image's bytes, read only from a regular file and never past mlx_bridge.MAX_IMAGE_BYTES (the
    file may have been replaced since the bridge checked it)."""
    limit = mlx_bridge.MAX_IMAGE_BYTES
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    with os.fdopen(descriptor, "rb") as image:
        if not stat.S_ISREG(os.fstat(image.fileno()).st_mode):
            raise mlx_bridge.RequestError(f"image {path} is not a regular file")
        data = image.read(limit + 1)
    if len(data) > limit:
        raise mlx_bridge.RequestError(f"image {path} is larger than {limit} bytes")
    return data


def describe_image(path):
    try:
        data = read_image(path)
    except OSError as error:
        return f"Unreadable image ({error.strerror})", "unreadable"
    size = jpeg_size(data)
    digest = hashlib.sha256(data).hexdigest()[:8]
    if size is None:
        return f"Image that is not a JPEG ({len(data)} bytes, digest {digest})", "not-jpeg"
    width, height = size
    return f"Image {width}x{height} ({len(data)} bytes, digest {digest})", f"{width}x{height}"


class TestBackend:
    """Deterministic answers in the reply format the batch prompt asks for."""

    def __init__(self, model):
        self.model = model

    def vlm(self, messages, max_tokens):
        images, texts = mlx_bridge.split_content(messages)
        lines = []
        for number, path in enumerate(images, start=1):
            description, topic = describe_image(path)
            lines.append(
                f"Frame {number}: description: {description} | activity: other"
                f" | apps: [Test Backend] | topics: [{topic}]"
            )
        return "\n".join(lines), self.stats(texts, lines)

    def text(self, messages, max_tokens):
        _, texts = mlx_bridge.split_content(messages)
        prompt = "\n".join(texts)
        reply = "echo: " + prompt
        return reply, self.stats(texts, [reply])

    @staticmethod
    def release_thread():
        """Nothing to release: this backend keeps no per-thread state."""

    @staticmethod
    def stats(prompt_parts, reply_parts):
        prompt_tokens = sum(len(part.split()) for part in prompt_parts)
        generation_tokens = sum(len(part.split()) for part in reply_parts)
        return {
            "prompt_tokens": prompt_tokens,
            "generation_tokens": generation_tokens,
            "prompt_tps": 100.0,
            "generation_tps": 50.0,
            "generate_time_s": 0.25,
            "peak_memory_gb": 0.5,
        }


class MisbehavingBridge(mlx_bridge.Bridge):
    """The bridge's protocol with the request-time misbehaviours."""

    def __init__(self, backend, default_max_tokens, misbehaviour, delay):
        super().__init__(backend, default_max_tokens)
        self.misbehaviour = misbehaviour
        self.delay = delay
        self.slow_used = False
        self.state_lock = threading.Lock()

    def run(self, connection, request_id, method, params, max_tokens):
        if self.misbehaviour == "close-mid-request":
            log("closing the connection in the middle of a request, as told")
            connection.shutdown(socket.SHUT_RDWR)
            return False
        with self.state_lock:
            slow = self.misbehaviour == "slow" and not self.slow_used
            self.slow_used = self.slow_used or slow
        if slow:
            time.sleep(self.delay)
        return super().run(connection, request_id, method, params, max_tokens)

    def send(self, connection, reply):
        if self.misbehaviour == "chatty-stdout":
            sys.stdout.write(("chatter " * 128 + "\n") * 256)
            sys.stdout.flush()
        super().send(connection, reply)


def main(argv=None):
    settings = mlx_bridge.Settings(argv)
    misbehaviour = os.environ.get(MISBEHAVIOUR_VARIABLE, "")
    try:
        delay = float(os.environ.get(DELAY_VARIABLE, "1.0"))
    except ValueError:
        delay = 1.0
    if misbehaviour and misbehaviour not in MISBEHAVIOURS:
        log(f"unknown misbehaviour: {misbehaviour}")
        return 2
    socket_file = mlx_bridge.SocketFile(settings.path)
    mlx_bridge.end_with_parent(socket_file)
    if misbehaviour == "ignore-sigterm":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    backend = TestBackend(settings.model)
    log(f"model {settings.model!r} loaded; listening on {settings.path}")

    if misbehaviour == "exit-before-ready":
        print("loading...", flush=True)
        return 3
    if misbehaviour == "killed-before-ready":
        print("loading...", flush=True)
        signal.signal(signal.SIGBUS, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGBUS)
    if misbehaviour == "no-socket":
        if DELAY_VARIABLE in os.environ:
            time.sleep(delay)
        mlx_bridge.ready(settings.model)
        while True:
            time.sleep(3600)

    def announce():
        if misbehaviour == "wrong-model":
            mlx_bridge.ready(settings.model + "-other")
        elif misbehaviour != "never-ready":
            mlx_bridge.ready(settings.model)

    bridge = MisbehavingBridge(backend, settings.default_max_tokens, misbehaviour, delay)
    return mlx_bridge.serve(socket_file, bridge, announce)


if __name__ == "__main__":
    sys.exit(main())
