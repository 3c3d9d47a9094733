"""OpenBLAS's threads in the bridge: mlx's CPU matrix products run on OpenBLAS (the build re-links
mlx to it), whose pool of threads serves one product at a time.

Between products its idle threads spin (calling sched_yield) for 2^28 processor cycles, 0.1 s here,
before they sleep: while mlx's one CPU stream does element-wise work, that burns every core of
the machine for nothing, and on a busy machine slows the stream itself. SPIN_CYCLES_LOG2 shortens the
spin; OpenBLAS reads it from the environment when it is loaded, so spin_briefly() must run before mlx
is imported.

Small products (a chunk of 32 tokens against a 128-wide head) take longer on the pool than on one
thread: one_thread() runs a piece of work with the pool set to one thread.

Generating a token multiplies one row by every weight matrix: about 170 products that each read
their matrix once, bound by memory bandwidth, which a few threads fill. Every thread of the pool
must finish its part of each product, so on a busy machine one thread that waits for a core holds
up the token: alternating in one process on six cores at loads of 11 to 14, a token took 470 to 650
ms (median) on six threads and 250 to 410 ms on four. fewer_threads_for_decoding() sets the pool to
DECODING_THREADS once the prompt is in. The results are the same: a one-row product's sums do not
depend on the thread count.
"""

import contextlib
import ctypes
import os

DECODING_THREADS = 4

# 2^25 cycles, about 14 ms here. Longer than the gaps between the products of one generated token
# (the linear-attention layers' element-wise steps take 2 to 3 ms between their products): at 2^22
# the pool fell asleep there up to 24 times a token, and waking it on a busy machine cost time (in
# one pair of runs at a load of 10, 620 against 200 ms a token). Short against the element-wise stretches of a prompt (a softmax or an
# activation takes 0.1 s and more), where the pool now sleeps.
SPIN_CYCLES_LOG2 = 25
SPIN_VARIABLE = "OPENBLAS_THREAD_TIMEOUT"


def spin_briefly():
    """Sets how long idle OpenBLAS threads spin, unless the environment already says."""
    os.environ.setdefault(SPIN_VARIABLE, str(SPIN_CYCLES_LOG2))


_library = None


def loaded_library():
    """The OpenBLAS this process loaded that answers openblas_set_num_threads, or None (mlx on
    another BLAS, or not loaded yet)."""
    global _library
    if _library is None:
        _library = _find_loaded_library()
    return _library


def _find_loaded_library():
    try:
        with open("/proc/self/maps") as maps:
            paths = sorted({line.split()[5] for line in maps if len(line.split()) >= 6})
    except OSError:
        return None
    for path in paths:
        name = os.path.basename(path)
        if "blas" not in name or ".so" not in name:
            continue
        try:  # RTLD_NOLOAD: only a library already in the process, never a new one
            library = ctypes.CDLL(path, mode=os.RTLD_NOLOAD | os.RTLD_LAZY)
        except OSError:
            continue
        if hasattr(library, "openblas_set_num_threads") and hasattr(library, "openblas_get_num_threads"):
            return library
    return None


@contextlib.contextmanager
def one_thread():
    """Runs the body with OpenBLAS on one thread (process-wide), then gives the pool back."""
    library = loaded_library()
    if library is None:
        yield
        return
    threads = library.openblas_get_num_threads()
    library.openblas_set_num_threads(1)
    try:
        yield
    finally:
        library.openblas_set_num_threads(threads)


@contextlib.contextmanager
def fewer_threads_for_decoding(threads=DECODING_THREADS):
    """Yields keyword arguments for mlx-vlm's generate: a logits processor that, when first called
    (the prompt is in, and from then on one token at a time), sets OpenBLAS to `threads` threads
    (no more than the pool has). The pool is given back when the block ends. Without OpenBLAS,
    yields no arguments."""
    library = loaded_library()
    if library is None:
        yield {}
        return
    pool = library.openblas_get_num_threads()
    fewer = min(threads, pool)

    def on_each_token(tokens, logits):
        if library.openblas_get_num_threads() != fewer:
            library.openblas_set_num_threads(fewer)
        return logits

    try:
        yield {"logits_processors": [on_each_token]}
    finally:
        library.openblas_set_num_threads(pool)
