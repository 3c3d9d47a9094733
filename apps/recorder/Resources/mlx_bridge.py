#!/usr/bin/env python3
"""The model bridge: runs the vision-language model for the Orvalen recorder.

The recorder starts this script with `--mode vlm` and passes everything else in the environment:

  ORVALEN_VLM_MODEL        the model to load (a model folder); echoed in the ready line
  ORVALEN_VLM_MAX_TOKENS   default token limit of a request
  ORVALEN_MLX_SOCKET_PATH  the socket path the bridge listens on, as the recorder names it (the
                           recorder connects to the same path). Unset, orvalen-recorder-vlm.sock in
                           a folder only this user can write: $XDG_RUNTIME_DIR when it is such a
                           folder, else ~/.orvalen, as the recorder's own default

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

The model runs through mlx_vlm. On the CPU the bridge's back end (cpu_backend.py, one table of what
it replaces in mlx and mlx-vlm) runs it: with the bridge's kernel library beside this script
(cpu_kernels.py) the vision tower and the language model's layers run on the library, the 4-bit
layers staying as shipped; without it the model is converted to float32 when the float32 model fits
in half the machine's memory (mlx's CPU products run about 20 times slower in bfloat16 and hundreds
of times slower 4-bit than in float32 on BLAS) and its slowest steps are spread over CPU streams. The
log says which it did, and why when the library or the back end cannot be used. mlx compiles CPU
kernels into $TMPDIR/mlx/<version>/cpu and loads them from there, so the temporary folder must be
private to this user: the recorder passes one inside ~/.orvalen, and a bridge started with a folder
that other users can write (such as /tmp) compiles into a private folder of its own, removed at exit.
ORVALEN_BRIDGE_TEST_MEMORY_BYTES replaces the machine's memory size in that decision (for tests).

Final replies' `stats` carry, besides mlx-vlm's figures, `processor_s`: the processor time of the
request's vision, prompt and generation phases (phase_times.py).

The bridge's tests start testing/bridge_test_backend/bridge_test_backend.py instead, which serves the
same protocol from a deterministic backend that needs no model, and can be told to misbehave.
"""

import argparse
import atexit
import contextlib
import json
import os
import shutil
import signal
import socket
import stat
import sys
import tempfile
import threading
import time

MEMORY_VARIABLE = "ORVALEN_BRIDGE_TEST_MEMORY_BYTES"
SOCKET_FILE_NAME = "orvalen-recorder-vlm.sock"
MAX_REQUEST_BYTES = 8 * 1024 * 1024  # a frame batch carries paths, not images: far below this
MAX_IMAGE_BYTES = 64 * 1024 * 1024  # a half-size frame's JPEG is some hundred kilobytes
# The token limit's default and range are the recorder's (ORVALEN_VLM_MAX_TOKENS in its settings
# table, Foundation/SettingsTable.h, which Tests/test_mlx_bridge.py holds these to).
DEFAULT_MAX_TOKENS = 2000
MAX_TOKENS_RANGE = (1, 32768)
LISTEN_BACKLOG = socket.SOMAXCONN
READ_CHUNK_BYTES = 64 * 1024
PARENT_POLL_INTERVAL_S = 0.5


def log(message):
    print(f"[mlx_bridge] {message}", file=sys.stderr, flush=True)


def default_socket_path():
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    folder = (
        runtime
        if runtime.startswith("/") and is_private_folder(runtime)
        else os.path.join(os.path.expanduser("~"), ".orvalen")
    )
    return os.path.join(folder, SOCKET_FILE_NAME)


# --- requests ---------------------------------------------------------------------------------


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


class MlxVlmBackend:
    """The real model through mlx_vlm."""

    def __init__(self, model, memory_bytes):
        shorten_blas_spin()  # before mlx loads OpenBLAS
        from mlx_vlm import generate, load
        from mlx_vlm.prompt_utils import apply_chat_template

        self.generate_function = generate
        self.apply_chat_template = apply_chat_template
        try:
            import phase_times
        except ImportError:  # a bridge script copied without the modules beside it: no phase times
            phase_times = None
        self.phase_times = phase_times
        self.model, self.processor = load(model)
        self.decoding = use_cpu_backend(self.model, memory_bytes)
        self.lock = threading.Lock()

    def run(self, messages, max_tokens):
        images, texts = split_content(messages)
        prompt = self.apply_chat_template(
            self.processor, self.model.config, "\n".join(texts), num_images=len(images)
        )
        started = time.monotonic()
        measured = self.phase_times.measured() if self.phase_times else contextlib.nullcontext()
        with self.lock, measured as clock, self.decoding() as decoding_options:
            result = self.generate_function(
                self.model,
                self.processor,
                prompt,
                images or None,
                max_tokens=max_tokens,
                verbose=False,
                **decoding_options,
            )
            phases = clock.phases() if clock is not None else None
        elapsed = time.monotonic() - started
        text = getattr(result, "text", result)
        stats = {"generate_time_s": elapsed}
        for name in ("prompt_tokens", "generation_tokens", "prompt_tps", "generation_tps", "peak_memory"):
            value = getattr(result, name, None)
            if isinstance(value, (int, float)):
                stats["peak_memory_gb" if name == "peak_memory" else name] = value
        if phases is not None:
            stats["processor_s"] = phases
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


def widen_to_float32(model, keep_quantized=False, keep_weights=()):
    """Widens the model's floating-point weights to float32 and dequantizes its quantized layers, or
    with keep_quantized leaves those layers as they are (their scales and biases too); the weights of
    the layers in keep_weights stay as shipped."""
    import mlx.core as mx
    from mlx.utils import tree_map_with_path
    from mlx_vlm.quant_utils import dequantize_model

    quantized = set()
    if keep_quantized:
        quantized = {name for name, module in model.named_modules() if is_quantized(module)}
    else:
        dequantize_model(model)
    kept = {
        f"{name}.weight"
        for name, module in model.named_modules()
        if any(module is layer for layer in keep_weights)
    }

    def widen(path, array):
        if path.rpartition(".")[0] in quantized or path in kept:
            return array
        if mx.issubdtype(array.dtype, mx.floating) and array.dtype != mx.float32:
            return array.astype(mx.float32)
        return array

    model.update(tree_map_with_path(widen, model.parameters()))
    mx.eval(model.parameters())


def kept_bytes(model):
    """What the model's weights take now (after widen_to_float32: its quantized layers and what it
    kept as shipped at their own size, the rest float32)."""
    from mlx.utils import tree_flatten

    return sum(array.nbytes for _, array in tree_flatten(model.parameters()))


def size_text(size):
    return f"{size / 1e9:.2f} GB" if size >= 1e9 else f"{size / 1e6:.1f} MB"


def convert_for_cpu(model, memory_bytes, keep_quantized=False, keep_weights=()):
    """Converts the model's quantized and half-precision layers to float32 when the float32 model
    fits in half the machine's memory, or with keep_quantized only its half-precision weights but those
    of the layers in keep_weights (the kernel library repacks them as they are); logs what it did.
    Returns whether the model is converted."""
    quantized, half = narrow_layers(model)
    if quantized == 0 and half == 0:
        log("running the model in float32 as shipped: it has no quantized or half-precision layers")
        return True
    needed = float32_bytes(model)
    if needed * 2 > memory_bytes:
        log(
            f"running the model as shipped ({quantized} quantized layers, {half} half-precision weights):"
            f" in float32 it would take {size_text(needed)}, more than half of this machine's"
            f" {size_text(memory_bytes)}"
        )
        return False
    if keep_quantized:
        widen_to_float32(model, keep_quantized=True, keep_weights=keep_weights)
        log(
            f"converted the model for the CPU: {quantized} quantized layers and {len(keep_weights)} half-precision"
            f" layers stay as shipped for the bridge's kernels, the other half-precision weights to float32"
            f" ({size_text(kept_bytes(model))}; in float32 it would take {size_text(needed)})"
        )
        return True
    widen_to_float32(model)
    left, _ = narrow_layers(model)
    log(
        f"converted the model to float32 for the CPU ({quantized - left} quantized layers,"
        f" {half} half-precision weights; {size_text(needed)} in float32)"
    )
    if left:
        log(f"{left} quantized layers of a kind the conversion does not know stay quantized")
    return True


def load_cpu_kernels():
    """The bridge's kernel library (cpu_kernels.py and the library beside this script), with one
    compute thread per core this process may use; None, logged with the reason, when it cannot run.
    Every failure to load it means running without it."""
    try:
        import cpu_kernels

        kernels = cpu_kernels.Kernels()
    except Exception as error:  # noqa: BLE001 (a missing, cut, foreign or other-version library or module)
        log(f"the model runs without the bridge's kernels: {error}")
        return None
    log(f"the bridge's kernels run on {kernels.threads} threads ({kernels.path})")
    for line in kernels.paths:
        log(f"kernel path: {line}")
    return kernels


def shorten_blas_spin():
    """Idle OpenBLAS threads sleep after a short spin (openblas_threads.py, beside this script)."""
    try:
        import openblas_threads
    except ImportError:
        return  # use_cpu_backend() says what is missing
    openblas_threads.spin_briefly()


def use_cpu_backend(model, memory_bytes):
    """On the CPU, installs the bridge's back end (cpu_backend.py): the model's forward passes on the
    kernel library when it loads and takes the model, else the model converted to float32 with its
    slowest steps on CPU streams; logs what it did. Without the back end (its modules missing, or
    mlx or mlx-vlm of another version than it was written for) the model runs as stock mlx-vlm,
    converted to float32 when that fits. Returns the context manager that gives a request's
    generate() its options."""
    import mlx.core as mx

    if mx.default_device() != mx.cpu:
        log("running the model as shipped: it runs on the GPU")
        return no_options
    try:
        import cpu_backend
        import cpu_streams
        import openblas_threads
    except ImportError as error:  # a bridge script copied without the modules beside it
        log(f"the model runs on the CPU as mlx-vlm runs it: {error}")
        convert_for_cpu(model, memory_bytes)
        return no_options
    mismatch = cpu_backend.version_mismatch()
    if mismatch:
        log(f"the model runs as stock mlx-vlm: {mismatch}")
        convert_for_cpu(model, memory_bytes)
        return no_options
    kernels = load_cpu_kernels()
    if kernels is not None:
        import cpu_kernels

        tower = getattr(model, "vision_tower", None)
        kept = cpu_kernels.vision_linear_layers(tower) if type(tower).__name__ == "VisionModel" else []
        if not convert_for_cpu(model, memory_bytes, keep_quantized=True, keep_weights=kept):
            return no_options

        try:
            prepared = cpu_kernels.prepare(model, kernels)
        except (ValueError, MemoryError) as error:
            log(f"the model runs without the bridge's kernels: {error}")
            convert_for_cpu(model, memory_bytes)
        else:
            steps = cpu_backend.install(
                cpu_backend.Context(kernels=kernels, prepared=prepared), cpu_backend.LIBRARY
            )
            log(f"on the bridge's kernels: {', '.join(steps)}")
            return no_options
    elif not convert_for_cpu(model, memory_bytes):
        return no_options
    slicer = cpu_streams.Slicer(cpu_streams.core_count()) if cpu_streams.core_count() > 1 else None
    way = cpu_backend.PYTHON if slicer is not None else None
    steps = cpu_backend.install(cpu_backend.Context(slicer=slicer), way) if way else []
    log(f"on the CPU as mlx-vlm runs it, with: {', '.join(steps) or 'nothing replaced (one core)'}")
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
    """ORVALEN_VLM_MAX_TOKENS as the recorder passes it; anything else gives the default."""
    try:
        value = int(text)
    except (TypeError, ValueError):
        return DEFAULT_MAX_TOKENS
    low, high = MAX_TOKENS_RANGE
    return value if low <= value <= high else DEFAULT_MAX_TOKENS


class Bridge:
    """The protocol over one connection, answered by `backend` (vlm(), text() and release_thread())."""

    def __init__(self, backend, default_max_tokens):
        self.backend = backend
        self.default_max_tokens = default_max_tokens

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
                    except Exception as error:  # noqa: BLE001 (one bad request must not end the connection)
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
        return self.run(connection, request_id, method, params, max_tokens)

    def run(self, connection, request_id, method, params, max_tokens):
        """Runs a request that passed the checks and sends its reply; False when the connection must
        end."""
        try:
            run = self.backend.vlm if method == "vlm_infer" else self.backend.text
            text, stats = run(params.get("messages"), max_tokens)
        except RequestError as error:
            self.send(connection, {"id": request_id, "error": str(error)})
            return True
        except Exception as error:  # noqa: BLE001 (the recorder gets the reason; the bridge keeps serving)
            log(f"{method} failed: {error!r}")
            self.send(connection, {"id": request_id, "error": str(error) or type(error).__name__})
            return True
        self.send(connection, {"id": request_id, "done": True, "text": text, "stats": stats})
        return True

    def send(self, connection, reply):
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


class Settings:
    """What the recorder passes in the environment, with the path to listen on."""

    def __init__(self, argv=None):
        parser = argparse.ArgumentParser(description="Orvalen model bridge")
        parser.add_argument("--mode", default="vlm", choices=["vlm"])
        parser.parse_args(argv)  # the one mode there is; anything else ends the bridge with its usage
        self.model = os.environ.get("ORVALEN_VLM_MODEL", "")
        self.default_max_tokens = max_tokens_setting(os.environ.get("ORVALEN_VLM_MAX_TOKENS"))
        self.path = os.environ.get("ORVALEN_MLX_SOCKET_PATH") or default_socket_path()


def end_with_parent(socket_file):
    """Ends the bridge when the process that started it has ended (watch_parent())."""

    def parent_gone(parent):
        log(f"the process that started the bridge ({parent}) has ended; exiting")
        socket_file.remove()
        os._exit(0)  # from the watch thread: the main thread may be busy inside the model

    watch_parent(parent_gone)


def serve(socket_file, bridge, announce, kernels=None):
    """Listens on socket_file's path, calls announce() (which prints the ready line) and serves every
    connection until SIGTERM (SystemExit). Returns the exit status for a failure to listen."""
    try:
        server = listen(socket_file)
    except (OSError, RuntimeError) as error:
        log(f"cannot listen on {socket_file.path}: {error}")
        return 1
    connections = Connections()
    try:
        announce()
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
            if kernels is not None:
                kernels.remove()
            ending = sys.exc_info()[1]
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(ending.code if isinstance(ending, SystemExit) and isinstance(ending.code, int) else 1)


def main(argv=None):
    settings = Settings(argv)
    socket_file = SocketFile(settings.path)
    end_with_parent(socket_file)  # before loading the model, which can take long
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    kernels = KernelFolder()
    kernels.make_private()
    try:
        backend = MlxVlmBackend(settings.model, machine_memory_bytes())
    except Exception as error:  # noqa: BLE001 (the recorder reads why from the log)
        log(f"cannot load the model {settings.model!r}: {error!r}")
        return 1
    log(f"model {settings.model!r} loaded; listening on {settings.path}")
    bridge = Bridge(backend, settings.default_max_tokens)
    return serve(socket_file, bridge, lambda: ready(settings.model), kernels)


if __name__ == "__main__":
    sys.exit(main())
