#!/usr/bin/env python3
"""The model bridge: runs the vision-language model for the Orvalen recorder.

The recorder starts this script with `--mode vlm` and passes everything else in the environment:

  ORVALEN_VLM_MODEL        the model to load (a model folder); echoed in the ready line
  ORVALEN_VLM_MAX_TOKENS   default token limit of a request
  ORVALEN_MLX_SOCKET_PATH  the socket path without the mode suffix; in VLM mode the bridge listens
                           on it with "-vlm" before ".sock" (.../orvalen-recorder.sock becomes
                           .../orvalen-recorder-vlm.sock). Unset, the socket goes into a folder only
                           this user can write: $XDG_RUNTIME_DIR when it is such a folder, else
                           ~/.orvalen, as the recorder's own default

Once the socket listens (mode 0600, only our user may connect) the bridge prints the ready line
{"status": "ready", "model": <ORVALEN_VLM_MODEL>} on standard output. Requests and replies are
newline-delimited JSON objects on the socket: "vlm_infer", "text_infer" and "ping"; every reply
echoes the request's `id`, final replies carry `done: true` (with `text` and `stats`), failures an
`error` text. Diagnostics go to standard error, which the recorder copies into its bridge log.
A request line longer than 8 MiB, or one that is not a JSON object, gets an error reply and the
connection goes on with the next line; so does a request whose maxTokens lies outside 1 to 32768 or
that names an image that is not a regular file of at most 64 MiB.

The bridge ends when the process that started it ends: the recorder asks the kernel to kill it
then, and the bridge also watches its parent itself, for launches that cannot (through a wrapper,
by hand).

The model runs through mlx_vlm when it is installed. On the CPU, the model's quantized and
half-precision layers are converted to float32 after loading when the float32 model fits in half the
machine's memory (mlx's CPU products run about 20 times slower in bfloat16 and hundreds of times
slower 4-bit than in float32 on BLAS); the log says which it did. With the bridge's kernel library
beside this script (cpu_kernels.py) the 4-bit layers stay as shipped and run on its kernels. mlx compiles CPU kernels into
$TMPDIR/mlx/<version>/cpu and loads them from there, so the temporary folder must be private to this
user: the recorder passes one inside ~/.orvalen, and a bridge started with a folder that other users
can write (such as /tmp) compiles into a private folder of its own, removed at exit.
ORVALEN_BRIDGE_TEST_MEMORY_BYTES replaces the machine's memory size in that decision (for tests).

ORVALEN_BRIDGE_TEST_BACKEND=1 selects a deterministic built-in backend instead, which needs no model
weights: it answers a frame batch with one "Frame N" line per image stating the image's size, and
answers a text prompt with an echo.
ORVALEN_BRIDGE_TEST_MISBEHAVIOUR makes that backend misbehave for tests of the recorder:
  exit-before-ready   print a little and exit with status 3 before the ready line
  wrong-model         report another model in the ready line
  never-ready         listen but never print the ready line
  no-socket           print the ready line without listening (after ORVALEN_BRIDGE_TEST_DELAY
                      seconds when that is set)
  slow                delay the first inference request by ORVALEN_BRIDGE_TEST_DELAY seconds (1.0)
  close-mid-request   send a progress line, then close the connection, on an inference request
  chatty-stdout       write 256 KiB to standard output before each reply
  ignore-sigterm      ignore SIGTERM
"""

import argparse
import atexit
import contextlib
import functools
import hashlib
import json
import os
import shutil
import signal
import socket
import stat
import struct
import sys
import tempfile
import threading
import time

TEST_BACKEND_VARIABLE = "ORVALEN_BRIDGE_TEST_BACKEND"
MISBEHAVIOUR_VARIABLE = "ORVALEN_BRIDGE_TEST_MISBEHAVIOUR"
DELAY_VARIABLE = "ORVALEN_BRIDGE_TEST_DELAY"
MEMORY_VARIABLE = "ORVALEN_BRIDGE_TEST_MEMORY_BYTES"
SOCKET_FILE_NAME = "orvalen-recorder.sock"
MAX_REQUEST_BYTES = 8 * 1024 * 1024  # a frame batch carries paths, not images: far below this
MAX_IMAGE_BYTES = 64 * 1024 * 1024  # a half-size frame's JPEG is some hundred kilobytes
MAX_TOKENS_RANGE = (1, 32768)  # the recorder's ORVALEN_VLM_MAX_TOKENS range too
LISTEN_BACKLOG = socket.SOMAXCONN
READ_CHUNK_BYTES = 64 * 1024
PARENT_POLL_INTERVAL_S = 0.5
MISBEHAVIOURS = {
    "exit-before-ready",
    "wrong-model",
    "never-ready",
    "no-socket",
    "slow",
    "close-mid-request",
    "chatty-stdout",
    "ignore-sigterm",
}


def log(message):
    print(f"[mlx_bridge] {message}", file=sys.stderr, flush=True)


def listening_path(passed_path, mode):
    """The path this mode listens on: "-<mode>" goes before a trailing ".sock"."""
    suffix = f"-{mode}.sock"
    if passed_path.endswith(suffix):
        return passed_path
    if passed_path.endswith(".sock"):
        return passed_path[: -len(".sock")] + suffix
    return passed_path + suffix


def default_socket_path():
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    folder = runtime if runtime.startswith("/") and is_private_folder(runtime) else os.path.join(os.path.expanduser("~"), ".orvalen")
    return os.path.join(folder, SOCKET_FILE_NAME)


def is_on(value):
    return value is not None and value.lower() in ("1", "true")


# --- image facts for the test backend ----------------------------------------------------------

SOF_MARKERS = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}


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


class RequestError(Exception):
    """A request the bridge refuses: the reply carries the message, the connection goes on."""


def image_problem(path):
    """Why the image at path is refused (not a regular file, or larger than MAX_IMAGE_BYTES), or None.

    A FIFO there would block the connection's thread and /dev/zero would be read without end; both
    backends read only what passes. A path that cannot be looked at is left to the backend, which
    reports it as it always did."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    if not stat.S_ISREG(info.st_mode):
        return f"image {path} is not a regular file"
    if info.st_size > MAX_IMAGE_BYTES:
        return f"image {path} is larger than {MAX_IMAGE_BYTES} bytes"
    return None


def read_image(path):
    """The image's bytes, read only from a regular file and never past MAX_IMAGE_BYTES (the file may
    have been replaced since it was checked)."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    with os.fdopen(descriptor, "rb") as image:
        if not stat.S_ISREG(os.fstat(image.fileno()).st_mode):
            raise RequestError(f"image {path} is not a regular file")
        data = image.read(MAX_IMAGE_BYTES + 1)
    if len(data) > MAX_IMAGE_BYTES:
        raise RequestError(f"image {path} is larger than {MAX_IMAGE_BYTES} bytes")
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


# --- backends ---------------------------------------------------------------------------------


def split_content(messages):
    """The images (paths, in order) and the texts of a request's user message."""
    images, texts = [], []
    for message in messages or []:
        content = message.get("content") if isinstance(message, dict) else None
        if isinstance(content, str):
            texts.append(content)
        elif isinstance(content, list):
            for item in content:
                if not isinstance(item, dict):
                    continue
                if item.get("type") == "image" and isinstance(item.get("imagePath"), str):
                    images.append(item["imagePath"])
                elif item.get("type") == "text" and isinstance(item.get("text"), str):
                    texts.append(item["text"])
    return images, texts


class TestBackend:
    """Deterministic answers in the reply format the batch prompt asks for."""

    def __init__(self, model):
        self.model = model

    def vlm(self, messages, max_tokens):
        images, texts = split_content(messages)
        lines = []
        for number, path in enumerate(images, start=1):
            description, topic = describe_image(path)
            lines.append(
                f"Frame {number}: description: {description} | activity: other"
                f" | apps: [Test Backend] | topics: [{topic}]"
            )
        return "\n".join(lines), self.stats(texts, lines)

    def text(self, messages, max_tokens):
        _, texts = split_content(messages)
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


class MlxVlmBackend:
    """The real model through mlx_vlm."""

    def __init__(self, model, memory_bytes):
        shorten_blas_spin()  # before mlx loads OpenBLAS
        from mlx_vlm import generate, load
        from mlx_vlm.prompt_utils import apply_chat_template

        self.generate_function = generate
        self.apply_chat_template = apply_chat_template
        self.model, self.processor = load(model)
        kernels = load_cpu_kernels()
        prepare_for_cpu(self.model, memory_bytes, kernels)
        self.decoding = use_cpu_paths(kernels)
        self.lock = threading.Lock()

    def run(self, messages, max_tokens):
        images, texts = split_content(messages)
        prompt = self.apply_chat_template(
            self.processor, self.model.config, "\n".join(texts), num_images=len(images)
        )
        started = time.monotonic()
        with self.lock, self.decoding() as decoding_options:
            result = self.generate_function(
                self.model,
                self.processor,
                prompt,
                images or None,
                max_tokens=max_tokens,
                verbose=False,
                **decoding_options,
            )
        elapsed = time.monotonic() - started
        text = getattr(result, "text", result)
        stats = {"generate_time_s": elapsed}
        for name in ("prompt_tokens", "generation_tokens", "prompt_tps", "generation_tps", "peak_memory"):
            value = getattr(result, name, None)
            if isinstance(value, (int, float)):
                stats["peak_memory_gb" if name == "peak_memory" else name] = value
        return str(text), stats

    vlm = run
    text = run

    @staticmethod
    def release_thread():
        """Releases the mlx streams the calling thread made. mlx keeps streams per thread and
        destroys what is left of them at process exit, which aborts the process ("terminate called
        without an active exception") for a thread that ran the model: each such thread releases
        its own before it ends."""
        import mlx.core as mx

        mx.clear_streams()


# --- the model on the CPU ----------------------------------------------------------------------


def machine_memory_bytes():
    override = os.environ.get(MEMORY_VARIABLE)
    if override is not None:
        return int(override)
    return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")


def is_quantized(module):
    return hasattr(module, "bits") and hasattr(module, "group_size") and "scales" in module


def float32_bytes(model):
    """What the model's weights take once every quantized and floating-point layer is float32."""
    import mlx.core as mx
    from mlx.utils import tree_flatten

    bits = {name: module.bits for name, module in model.named_modules() if is_quantized(module)}
    total = 0
    for name, array in tree_flatten(model.parameters()):
        owner, _, leaf = name.rpartition(".")
        if owner in bits and leaf == "weight":
            total += array.size * (32 // bits[owner]) * 4  # values packed into 32-bit words
        elif owner in bits and leaf in ("scales", "biases"):
            continue  # gone once the weight is plain
        elif mx.issubdtype(array.dtype, mx.floating):
            total += array.size * 4
        else:
            total += array.nbytes
    return total


def narrow_layers(model):
    """How many of the model's layers are quantized, and how many of its other floating-point
    weights are not float32."""
    import mlx.core as mx
    from mlx.utils import tree_flatten

    quantized = {name for name, module in model.named_modules() if is_quantized(module)}
    half = sum(
        1
        for name, array in tree_flatten(model.parameters())
        if name.rpartition(".")[0] not in quantized
        and mx.issubdtype(array.dtype, mx.floating)
        and array.dtype != mx.float32
    )
    return len(quantized), half


def widen_to_float32(model, keep_quantized=False):
    """Widens the model's floating-point weights to float32 and dequantizes its quantized layers, or
    with keep_quantized leaves those layers as they are (their scales and biases too)."""
    import mlx.core as mx
    from mlx.utils import tree_map_with_path
    from mlx_vlm.quant_utils import dequantize_model

    quantized = set()
    if keep_quantized:
        quantized = {name for name, module in model.named_modules() if is_quantized(module)}
    else:
        dequantize_model(model)

    def widen(path, array):
        if path.rpartition(".")[0] in quantized:
            return array
        if mx.issubdtype(array.dtype, mx.floating) and array.dtype != mx.float32:
            return array.astype(mx.float32)
        return array

    model.update(tree_map_with_path(widen, model.parameters()))
    mx.eval(model.parameters())


def kept_bytes(model):
    """What the model's weights take with its quantized layers as they are and the rest float32."""
    import mlx.core as mx
    from mlx.utils import tree_flatten

    quantized = {name for name, module in model.named_modules() if is_quantized(module)}
    total = 0
    for name, array in tree_flatten(model.parameters()):
        if name.rpartition(".")[0] not in quantized and mx.issubdtype(array.dtype, mx.floating):
            total += array.size * 4
        else:
            total += array.nbytes
    return total


def size_text(size):
    return f"{size / 1e9:.2f} GB" if size >= 1e9 else f"{size / 1e6:.1f} MB"


def prepare_for_cpu(model, memory_bytes, kernels=None):
    """On the CPU, converts the model's quantized and half-precision layers to float32 when the
    float32 model fits in half the machine's memory; logs what it did. With the bridge's kernels
    (cpu_kernels.py) the quantized layers stay as shipped when the kernels take every one of them:
    the kernels multiply from them, and the prompt's products widen them one at a time."""
    import mlx.core as mx

    if mx.default_device() != mx.cpu:
        log("running the model as shipped: it runs on the GPU")
        return
    quantized, half = narrow_layers(model)
    if quantized == 0 and half == 0:
        log("running the model in float32 as shipped: it has no quantized or half-precision layers")
        return
    needed = float32_bytes(model)
    if needed * 2 > memory_bytes:
        log(
            f"running the model as shipped ({quantized} quantized layers, {half} half-precision weights):"
            f" in float32 it would take {size_text(needed)}, more than half of this machine's"
            f" {size_text(memory_bytes)}"
        )
        return
    if kernels is not None and quantized and keeps_every_quantized_layer(model):
        widen_to_float32(model, keep_quantized=True)
        import cpu_kernels

        kept = cpu_kernels.prepare(model, kernels)
        log(
            f"converted the model for the CPU: {kept} quantized layers stay as shipped for the bridge's"
            f" kernels, {half} half-precision weights to float32 ({size_text(kept_bytes(model))}; in"
            f" float32 it would take {size_text(needed)})"
        )
        return
    widen_to_float32(model)
    left, _ = narrow_layers(model)
    log(
        f"converted the model to float32 for the CPU ({quantized - left} quantized layers,"
        f" {half} half-precision weights; {size_text(needed)} in float32)"
    )
    if left:
        log(f"{left} quantized layers of a kind the conversion does not know stay quantized")


def keeps_every_quantized_layer(model):
    import cpu_kernels

    return all(cpu_kernels.keeps_quantized(module) for _, module in model.named_modules() if is_quantized(module))


def load_cpu_kernels():
    """The bridge's kernels (cpu_kernels.py and the library beside this script) on the CPU, with one
    compute thread per core this process may use; None, logged, when they cannot run."""
    import mlx.core as mx

    if mx.default_device() != mx.cpu:
        return None
    try:
        import cpu_kernels

        kernels = cpu_kernels.Kernels()
    except ImportError as error:  # the module or its library missing, or a library of another version
        log(f"the model runs without the bridge's kernels: {error}")
        return None
    log(f"the bridge's kernels run on {kernels.threads} threads ({kernels.path})")
    return kernels


def shorten_blas_spin():
    """Idle OpenBLAS threads sleep after a short spin (openblas_threads.py, beside this script)."""
    try:
        import openblas_threads
    except ImportError:
        return  # use_cpu_paths() says what is missing
    openblas_threads.spin_briefly()


def use_cpu_paths(kernels=None):
    """On the CPU, runs linear-attention prompts as chunked products (gated_delta_cpu.py), the
    heaviest element-wise steps on one CPU stream per core (cpu_streams.py), the vision tower's
    attention and the 4-bit layers' products on the bridge's kernels when they loaded
    (cpu_kernels.py) and the generation of tokens on fewer OpenBLAS threads (openblas_threads.py),
    all beside this script; logs what it did. Returns the context manager that gives a request's
    generate() its options."""
    import mlx.core as mx

    if mx.default_device() != mx.cpu:
        return no_options
    try:
        import cpu_streams
        import gated_delta_cpu
        import openblas_threads
    except ImportError as error:  # a bridge script copied without the modules beside it
        log(f"the model runs on the CPU as mlx-vlm runs it: {error}")
        return no_options
    routed = gated_delta_cpu.route_prompts_to_chunks()
    if routed:
        log(
            f"linear-attention prompts run in chunks of {gated_delta_cpu.CHUNK_TOKENS} tokens on the CPU"
            f" ({', '.join(routed)})"
        )
    steps = cpu_streams.install()
    if steps:
        log(f"on {len(cpu_streams.installed_streams())} CPU streams: {', '.join(steps)}")
    if kernels is not None:
        import cpu_kernels

        log(f"on the bridge's kernels: {', '.join(cpu_kernels.install(kernels))}")
        # A token's products run on the kernels; what is left for OpenBLAS (attention over the
        # cache) is small, and a pool of helpers would only spin between those products (measured:
        # four helpers spinning took 40 % of the processor time of generation).
        log(f"tokens are generated on the bridge's kernels, with OpenBLAS on {cpu_kernels.DECODING_BLAS_THREADS} thread")
        return functools.partial(openblas_threads.fewer_threads_for_decoding, cpu_kernels.DECODING_BLAS_THREADS)
    log(f"tokens are generated on up to {openblas_threads.DECODING_THREADS} OpenBLAS threads")
    return openblas_threads.fewer_threads_for_decoding


@contextlib.contextmanager
def no_options():
    yield {}


# --- the kernel cache --------------------------------------------------------------------------


def temporary_folder():
    """The folder mlx compiles its CPU kernels under: the first of TMPDIR, TMP, TEMP and TEMPDIR that
    is set, else /tmp, as the C++ library that mlx asks finds it."""
    for name in ("TMPDIR", "TMP", "TEMP", "TEMPDIR"):
        value = os.environ.get(name)
        if value:
            return value
    return "/tmp"


def is_private_folder(path):
    """A folder of this user that no other user can write."""
    try:
        info = os.stat(path)
    except OSError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid() and not info.st_mode & 0o022


class KernelFolder:
    """Makes sure mlx compiles and loads its CPU kernels only in a folder no other user can write.
    A private temporary folder is used as it is; for any other, a folder of this run's own is made
    inside it and removed at exit."""

    def __init__(self):
        self.own = None

    def make_private(self):
        given = temporary_folder()
        if is_private_folder(given):
            return
        self.own = tempfile.mkdtemp(prefix="orvalen-bridge-", dir=given if os.path.isdir(given) else None)
        for name in ("TMP", "TEMP", "TEMPDIR"):
            os.environ.pop(name, None)
        os.environ["TMPDIR"] = self.own  # read by mlx each time it compiles
        atexit.register(self.remove)
        log(
            f"the temporary folder {given} is not private to this user, and mlx loads the kernels it"
            f" compiles from there: compiling into {self.own} instead, for this run only"
        )

    def remove(self):
        if self.own is not None:
            shutil.rmtree(self.own, ignore_errors=True)
            self.own = None


# --- the server -------------------------------------------------------------------------------


def request_lines(connection, on_too_long):
    """The connection's lines, without their newline, until the peer closes it.

    A line may not grow past MAX_REQUEST_BYTES: at that point on_too_long(connection) is called once
    and the rest of the line, up to its newline, is read and dropped, so a peer that never sends a
    newline costs no more memory than that.
    """
    pending = bytearray()
    discarding = False
    while True:
        chunk = connection.recv(READ_CHUNK_BYTES)
        if not chunk:
            return
        start = 0
        while True:
            newline = chunk.find(b"\n", start)
            piece = chunk[start:] if newline < 0 else chunk[start:newline]
            if not discarding:
                pending += piece
                if len(pending) > MAX_REQUEST_BYTES:
                    pending = bytearray()
                    discarding = True
                    on_too_long(connection)
            if newline < 0:
                break
            if not discarding:
                yield bytes(pending)
            pending = bytearray()
            discarding = False
            start = newline + 1


def request_problem(method, params, max_tokens):
    """Why a request is refused before the model sees it, or None."""
    low, high = MAX_TOKENS_RANGE
    if not low <= max_tokens <= high:
        return f"maxTokens must be between {low} and {high}"
    if method == "vlm_infer":
        images, _ = split_content(params.get("messages"))
        for path in images:
            problem = image_problem(path)
            if problem:
                return problem
    return None


def max_tokens_setting(text):
    """ORVALEN_VLM_MAX_TOKENS as the recorder passes it; anything else gives 2000."""
    try:
        value = int(text)
    except (TypeError, ValueError):
        return 2000
    low, high = MAX_TOKENS_RANGE
    return value if low <= value <= high else 2000


class Bridge:
    def __init__(self, backend, default_max_tokens, misbehaviour, delay):
        self.backend = backend
        self.default_max_tokens = default_max_tokens
        self.misbehaviour = misbehaviour
        self.delay = delay
        self.slow_used = False
        self.state_lock = threading.Lock()

    def serve(self, connection):
        try:
            for line in request_lines(connection, self.refuse_long_line):
                line = line.strip()
                if line:
                    try:
                        if not self.handle(connection, line):
                            return
                    except OSError:
                        raise
                    except Exception as error:  # one bad request must not end the connection
                        log(f"request failed: {error!r}")
                        self.send(connection, {"error": f"request failed: {type(error).__name__}"})
        except OSError as error:
            log(f"connection ended: {error}")
        finally:
            connection.close()

    def refuse_long_line(self, connection):
        log(f"refusing a request line longer than {MAX_REQUEST_BYTES} bytes")
        self.send(connection, {"error": f"request line longer than {MAX_REQUEST_BYTES} bytes"})

    def handle(self, connection, line):
        """Answers one request line; False when the connection must end."""
        try:
            request = json.loads(line.decode("utf-8"))
        except (ValueError, RecursionError) as error:  # not UTF-8, not JSON, or nested too deeply
            self.send(connection, {"error": f"invalid JSON request: {error}"})
            return True
        if not isinstance(request, dict):
            self.send(connection, {"error": "request is not a JSON object"})
            return True
        return self.answer(connection, request)

    def answer(self, connection, request):
        """Answers one request; False when the connection must end."""
        request_id = request.get("id")
        if not isinstance(request_id, (int, float, str)) or isinstance(request_id, bool):
            request_id = None  # only a number or a text is echoed, never a structure the peer sent
        method = request.get("method")
        if method == "ping":
            self.send(connection, {"id": request_id, "done": True, "text": "pong"})
            return True
        if method not in ("vlm_infer", "text_infer"):
            self.send(connection, {"id": request_id, "error": f"unknown method: {method}"})
            return True
        params = request.get("params") if isinstance(request.get("params"), dict) else {}
        max_tokens = params.get("maxTokens")
        if not isinstance(max_tokens, int) or isinstance(max_tokens, bool):
            max_tokens = self.default_max_tokens
        problem = request_problem(method, params, max_tokens)
        if problem:
            self.send(connection, {"id": request_id, "error": problem})
            return True
        self.send(connection, {"id": request_id, "progress": "started"})
        if self.misbehaviour == "close-mid-request":
            log("closing the connection in the middle of a request, as told")
            connection.shutdown(socket.SHUT_RDWR)
            return False
        with self.state_lock:
            slow = self.misbehaviour == "slow" and not self.slow_used
            self.slow_used = self.slow_used or slow
        if slow:
            time.sleep(self.delay)
        try:
            run = self.backend.vlm if method == "vlm_infer" else self.backend.text
            text, stats = run(params.get("messages"), max_tokens)
        except RequestError as error:
            self.send(connection, {"id": request_id, "error": str(error)})
            return True
        except Exception as error:  # the recorder gets the reason; the bridge keeps serving
            log(f"{method} failed: {error!r}")
            self.send(connection, {"id": request_id, "error": str(error) or type(error).__name__})
            return True
        self.send(connection, {"id": request_id, "done": True, "text": text, "stats": stats})
        return True

    def send(self, connection, reply):
        if self.misbehaviour == "chatty-stdout":
            sys.stdout.write(("chatter " * 128 + "\n") * 256)
            sys.stdout.flush()
        connection.sendall(json.dumps(reply, separators=(",", ":")).encode("utf-8") + b"\n")


class Connections:
    """The connections being served, each on a thread of its own, so that the bridge can end them
    before it exits. Requests run the model on these threads, and mlx keeps state per thread that
    it tears down at process exit; a thread that ran the model releases that state as it ends, and
    the bridge ends every connection before it exits, or the teardown aborts the process
    ("terminate called without an active exception")."""

    def __init__(self):
        self.lock = threading.Lock()
        self.serving = {}  # thread -> its connection

    def serve(self, bridge, connection):
        thread = threading.Thread(target=self.run, args=(bridge, connection), daemon=True)
        with self.lock:
            self.serving[thread] = connection
        thread.start()

    def run(self, bridge, connection):
        try:
            bridge.serve(connection)
        finally:
            bridge.backend.release_thread()
            with self.lock:
                self.serving.pop(threading.current_thread(), None)

    def end_all(self, timeout):
        """Shuts every connection down and waits for their threads; True when all have ended. A
        thread in the middle of a request ends only once the model is done with it."""
        with self.lock:
            serving = dict(self.serving)
        for connection in serving.values():
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # already closed by its thread
        deadline = time.monotonic() + timeout
        for thread in serving:
            thread.join(max(0.0, deadline - time.monotonic()))
        return not any(thread.is_alive() for thread in serving)


def remove_stale_socket(path):
    """Removes a leftover socket of ours at path; anything else there is an error."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return
    if not stat.S_ISSOCK(info.st_mode) or info.st_uid != os.getuid():
        raise RuntimeError(f"{path} exists and is not a socket of this user")
    os.unlink(path)


class SocketFile:
    """The path this bridge listens on, removed on the way out only while it is still ours: a
    bridge replaced by a newer one must not delete the newer one's socket."""

    def __init__(self, path):
        self.path = path
        self.identity = None

    def bound(self):
        info = os.stat(self.path)
        self.identity = (info.st_dev, info.st_ino)

    def remove(self):
        if self.identity is None:
            return
        try:
            info = os.lstat(self.path)
            if (info.st_dev, info.st_ino) == self.identity:
                os.unlink(self.path)
        except OSError:
            pass


def listen(socket_file):
    remove_stale_socket(socket_file.path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    previous_mask = os.umask(0o177)  # the socket is created with mode 0600
    try:
        server.bind(socket_file.path)
    finally:
        os.umask(previous_mask)
    socket_file.bound()
    server.listen(LISTEN_BACKLOG)  # many callers at once wait for their turn instead of being refused
    return server


def watch_parent(on_gone, interval=PARENT_POLL_INTERVAL_S):
    """Calls on_gone() on a background thread once the process that started us has ended.

    An orphan is handed to init or a subreaper, so its parent's id changes. The recorder also has the
    kernel kill the bridge when it dies, but only for its direct child, and not for a bridge started
    through a wrapper or by hand; polling costs one system call per interval.
    """
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(interval)
        on_gone(parent)

    threading.Thread(target=watch, name="parent-watch", daemon=True).start()


def ready(model):
    print(json.dumps({"status": "ready", "model": model}), flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Orvalen model bridge")
    parser.add_argument("--mode", default="vlm", choices=["vlm"])
    arguments = parser.parse_args(argv)

    model = os.environ.get("ORVALEN_VLM_MODEL", "")
    default_max_tokens = max_tokens_setting(os.environ.get("ORVALEN_VLM_MAX_TOKENS"))
    path = listening_path(os.environ.get("ORVALEN_MLX_SOCKET_PATH") or default_socket_path(), arguments.mode)
    misbehaviour = os.environ.get(MISBEHAVIOUR_VARIABLE, "")
    try:
        delay = float(os.environ.get(DELAY_VARIABLE, "1.0"))
    except ValueError:
        delay = 1.0

    socket_file = SocketFile(path)

    def parent_gone(parent):
        log(f"the process that started the bridge ({parent}) has ended; exiting")
        socket_file.remove()
        os._exit(0)  # from the watch thread: the main thread may be busy inside the model

    watch_parent(parent_gone)  # before loading the model, which can take long

    if misbehaviour == "ignore-sigterm":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    kernels = KernelFolder()
    if is_on(os.environ.get(TEST_BACKEND_VARIABLE)):
        if misbehaviour and misbehaviour not in MISBEHAVIOURS:
            log(f"unknown misbehaviour: {misbehaviour}")
            return 2
        backend = TestBackend(model)
    else:
        kernels.make_private()
        try:
            backend = MlxVlmBackend(model, machine_memory_bytes())
        except Exception as error:
            log(f"cannot load the model {model!r}: {error!r}")
            return 1
    log(f"model {model!r} loaded; listening on {path}")

    if misbehaviour == "exit-before-ready":
        print("loading...", flush=True)
        return 3
    if misbehaviour == "no-socket":
        if DELAY_VARIABLE in os.environ:
            time.sleep(delay)
        ready(model)
        while True:
            time.sleep(3600)

    try:
        server = listen(socket_file)
    except (OSError, RuntimeError) as error:
        log(f"cannot listen on {path}: {error}")
        return 1
    bridge = Bridge(backend, default_max_tokens, misbehaviour, delay)
    connections = Connections()
    try:
        if misbehaviour == "wrong-model":
            ready(model + "-other")
        elif misbehaviour != "never-ready":
            ready(model)
        while True:
            connection, _ = server.accept()
            connections.serve(bridge, connection)
    finally:
        server.close()
        socket_file.remove()
        if not connections.end_all(timeout=2.0):
            # The model is still busy on a connection's thread, and mlx's teardown at exit would
            # abort under it: leave without it, with the status of the exit under way (SIGTERM's 0).
            log("a request was still running at exit; leaving without waiting for it")
            kernels.remove()
            ending = sys.exc_info()[1]
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(ending.code if isinstance(ending, SystemExit) and isinstance(ending.code, int) else 1)


if __name__ == "__main__":
    sys.exit(main())
