"""The bridge's own CPU kernels: libOrvalenBridgeKernels.so, built with the recorder and staged beside
this script (ORVALEN_BRIDGE_KERNELS_LIBRARY names another copy, for tests and the benchmark), called
through ctypes. They take steps that mlx's CPU back end runs slowly:

  the vision tower's attention   mlx computes the softmax of every pair of an image's patches one
                                 exp at a time (about 18 ns each: 5 frames of 2,040 patches, 12 heads
                                 and 12 layers make 3 billion); the kernel runs eight at a time, and
                                 the products beside it on the same thread: about a seventh of the
                                 processor time (0.3 s a layer for five frames on eight threads, where
                                 mlx took 5.3 s on one).
  the one-row products of        generating a token multiplies one row by every weight matrix, which
  generation                     reads each matrix once: float32 weights are 3.4 GB a token. The
                                 language model's quantized layers stay 4-bit as shipped (a seventh
                                 of the bytes, with their scales and biases) and a kernel multiplies
                                 from them directly; mlx's own quantized CPU product is ten times
                                 slower than its float32 one.
  the language model's causal    mlx computes every score of the square and masks half; the kernel
  attention over a prompt        only the scores each query sees (0.45 against 1.5 processor-seconds
                                 a layer for five frames)
  GELU in its tanh form          the vision tower's feed-forward activation (31 million elements a
                                 layer for five frames), which mlx computes with libm's powf and tanh,
                                 40 ns an element: eight at a time with a polynomial exp.

The 4-bit layers give the prompt (many rows at a time) exactly the float32 weights the widened
model had: each product dequantizes its weights as the widening did (bitwise mx.dequantize in
bfloat16, then float32, but on the library's threads: mlx's own takes 8 ns a weight on one) and
multiplies as nn.Linear does, so the prompt's products are bitwise those of the widened model. The kernels' results differ from mlx's by float32 rounding only: the one-row products
sum in another order (measured 4e-7 of the largest output on the model's shapes), the attention
takes exp from a polynomial within 2 ulp (1e-6 of the largest output), and so does GELU's tanh
(within 2e-7 absolute). Replies change only where the
model's top two tokens lie within that much of each other.
"""

import contextlib
import ctypes
import math
import os

LIBRARY_NAME = "libOrvalenBridgeKernels.so"
LIBRARY_VARIABLE = "ORVALEN_BRIDGE_KERNELS_LIBRARY"
VERSION = 5  # the library's orvalen_bridge_kernels_version() this module is written for
DECODING_ROWS = 4  # products of at most this many rows run on the 4-bit kernel; more dequantize
DECODING_BLAS_THREADS = 1  # OpenBLAS's threads while tokens are generated (mlx_bridge.use_cpu_paths)
GELU_MIN_ELEMENTS = 1 << 16  # smaller activations stay with mlx: a call costs an evaluation and a copy
CAUSAL_MIN_QUERIES = 16  # shorter causal attention (generating a token: one query) stays with mlx
LARGE_OUTPUT_ELEMENTS = 1 << 20  # outputs from this size on are written into mlx's memory directly
BITS = 4


class Unavailable(ImportError):
    """The library cannot be used; the message says why."""


def library_path():
    return os.environ.get(LIBRARY_VARIABLE) or os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)


class Kernels:
    """The loaded library, with `threads` compute threads (by default one per core this process may
    use)."""

    def __init__(self, threads=None, path=None):
        import numpy  # noqa: F401 (the arrays' addresses come through numpy's views of them)

        import cpu_streams

        path = path or library_path()
        if not os.path.isfile(path):
            raise Unavailable(f"{path} is missing")
        try:
            library = ctypes.CDLL(path)
        except OSError as error:
            raise Unavailable(f"{path} does not load: {error}") from error
        if library.orvalen_bridge_kernels_version() != VERSION:
            raise Unavailable(f"{path} is version {library.orvalen_bridge_kernels_version()}, not {VERSION}")
        pointer, number = ctypes.c_void_p, ctypes.c_int
        library.orvalen_bridge_attention.argtypes = [
            pointer, pointer, pointer, number, number, number, number, number, ctypes.c_float, number, pointer
        ]
        library.orvalen_bridge_quantized_product.argtypes = [
            pointer, number, pointer, pointer, pointer, number, number, number, pointer
        ]
        library.orvalen_bridge_dequantize.argtypes = [pointer, pointer, pointer, number, number, number, pointer]
        library.orvalen_bridge_gelu_tanh.argtypes = [pointer, ctypes.c_long, pointer]
        self.library = library
        self.path = path
        with _openblas_kept():  # making the threads sets OpenBLAS to one thread
            library.orvalen_bridge_kernels_set_threads(threads or cpu_streams.core_count())
        self.threads = library.orvalen_bridge_kernels_thread_count()

    def attention(self, queries, keys, values, scale, causal):
        """Softmax attention of heads over one sequence: queries [heads, queries, width], keys and
        values [key heads, keys, width]; causal: each query sees the keys up to its token, the
        queries being the last tokens, else every key. Returns [heads, queries, width], float32."""
        heads, length, width = queries.shape
        views, target, result = _plain([queries, keys, values], (heads, length, width))
        key_heads, key_length = keys.shape[:2]
        code = self.library.orvalen_bridge_attention(
            *(view.ctypes.data for view in views), heads, key_heads, length, key_length, width, scale,
            1 if causal else 0, target.ctypes.data,
        )  # fmt: skip
        _check(code, "attention")
        return result()

    def quantized_product(self, x, weights):
        """x @ W.T for the 4-bit matrix `weights` (a Quantized) and x [..., inner]; float32."""
        rows = x.size // x.shape[-1]
        (source,), target, result = _plain([x], (*x.shape[:-1], weights.features))
        code = self.library.orvalen_bridge_quantized_product(
            source.ctypes.data, rows, *weights.addresses(), target.ctypes.data
        )
        _check(code, "quantized product")
        return result()

    def dequantize(self, weights):
        """The float32 weight of the 4-bit matrix `weights` (a Quantized), bitwise its widened()
        (mlx's own dequantize takes 8 ns a weight on one thread)."""
        _, target, result = _plain([], (weights.features, weights.inner))
        _check(self.library.orvalen_bridge_dequantize(*weights.addresses(), target.ctypes.data), "dequantize")
        return result()

    def gelu_tanh(self, x):
        """GELU in its tanh form (mlx's "precise" and "tanh" approximations) of x, in float32."""
        (source,), target, result = _plain([x], x.shape)
        _check(self.library.orvalen_bridge_gelu_tanh(source.ctypes.data, x.size, target.ctypes.data), "GELU")
        return result()


def _plain(inputs, output_shape):
    """What a kernel call needs: numpy's views of the inputs as contiguous float32 (evaluated first,
    one wait for mlx; nothing new is queued for arrays that already are), an output of output_shape
    to write into, and the function that returns it as an mlx array once written. A small output is
    a numpy array, copied into mlx afterwards (generating a token calls the kernels 190 times, and a
    queued mlx array would cost a wait each); a large one is a new mlx array's own memory, which
    nothing else holds yet (no copy)."""
    import mlx.core as mx
    import numpy as np

    arrays = [array if array.dtype == mx.float32 else array.astype(mx.float32) for array in inputs]
    large = math.prod(output_shape) >= LARGE_OUTPUT_ELEMENTS
    out = mx.zeros(output_shape, dtype=mx.float32) if large else None
    mx.eval(arrays if out is None else [*arrays, out])
    views = [np.ascontiguousarray(np.asarray(array)) for array in arrays]
    if out is None:
        target = np.empty(output_shape, dtype=np.float32)
        return views, target, lambda: mx.array(target)
    target = np.asarray(out)
    if not (target.flags.c_contiguous and target.flags.writeable):
        raise RuntimeError("mlx gave an array the bridge kernels cannot write")
    return views, target, lambda: out


def _check(code, name):
    if code != 0:
        raise RuntimeError(f"the bridge kernels' {name} failed (code {code})")


@contextlib.contextmanager
def _openblas_kept():
    try:
        import openblas_threads
    except ImportError:
        yield
        return
    library = openblas_threads.loaded_library()
    threads = library.openblas_get_num_threads() if library is not None else None
    try:
        yield
    finally:
        if threads is not None:
            library.openblas_set_num_threads(threads)


# --- which layers stay 4-bit ---------------------------------------------------------------------


class Quantized:
    """A 4-bit layer's arrays as the kernel reads them (numpy views of the mlx arrays, which they
    keep alive), and its float32 weight the way the widening made it."""

    def __init__(self, module):
        import mlx.core as mx
        import numpy as np

        self.weight = module["weight"]
        self.scales_array = module["scales"]
        self.biases_array = module["biases"]
        self.group_size = module.group_size
        self.features = self.weight.shape[0]
        self.inner = self.weight.shape[1] * 32 // BITS
        scales, biases = self.scales_array.view(mx.uint16), self.biases_array.view(mx.uint16)
        mx.eval(self.weight, scales, biases)
        self.packed, self.scales, self.biases = (np.asarray(a) for a in (self.weight, scales, biases))
        for array in (self.packed, self.scales, self.biases):
            if not array.flags.c_contiguous:
                raise ValueError("a quantized layer's arrays are not contiguous")

    def addresses(self):
        """The kernels' arguments for this matrix: its packed values, scales and biases, and its
        features, inner length and group size."""
        arrays = (self.packed, self.scales, self.biases)
        return (*(array.ctypes.data for array in arrays), self.features, self.inner, self.group_size)

    def widened(self):
        """The float32 weight of the widened model: dequantized in the scales' type, then widened."""
        import mlx.core as mx

        return mx.dequantize(
            self.weight, self.scales_array, self.biases_array, group_size=self.group_size, bits=BITS
        ).astype(mx.float32)


def keeps_quantized(module):
    """Whether a layer can stay 4-bit: an affine 4-bit QuantizedLinear or QuantizedEmbedding with
    bfloat16 scales and biases in groups the kernel takes."""
    import mlx.core as mx
    import mlx.nn as nn

    return (
        isinstance(module, (nn.QuantizedLinear, nn.QuantizedEmbedding))
        and getattr(module, "mode", "affine") == "affine"
        and module.bits == BITS
        and module.group_size % 8 == 0
        and "biases" in module
        and module["scales"].dtype == mx.bfloat16
        and module["biases"].dtype == mx.bfloat16
        and module["weight"].ndim == 2
        and (module["weight"].shape[1] * 32 // BITS) % module.group_size == 0
    )


# --- installing the kernels in the model's steps ---------------------------------------------------

_replaced = []
_prepared = {}  # id(weight array) -> Quantized; the entry keeps the array, so the id stays its own


def install(kernels):
    """Routes the vision tower's attention and every 4-bit layer's products to `kernels`. Returns
    the names of the steps it changed."""
    import mlx.core as mx
    import mlx.nn as nn

    _restore()
    steps = []

    def replace(owner, name, make):
        original = getattr(owner, name)
        setattr(owner, name, make(original))
        _replaced.append((owner, name, original))

    vision = _module("mlx_vlm.models.qwen3_vl.vision")
    if vision is not None and hasattr(vision, "Attention"):
        replace(vision.Attention, "__call__", lambda original: _vision_attention(kernels, vision, original))
        steps.append("vision attention")

    def product(module, x, original, bias=None):
        """x @ W.T (+ bias): few rows on the kernel, more with the widened weight as nn.Linear
        multiplies (bitwise the widened model's product)."""
        prepared = _prepared_layer(module)
        if prepared is None:
            return original(x)
        try:
            if x.size // x.shape[-1] <= DECODING_ROWS:
                y = kernels.quantized_product(x, prepared)
                return y if bias is None else y + bias
            weight = kernels.dequantize(prepared)
        except ValueError as error:  # inside compile or vmap, where nothing may be evaluated
            if "transformations" not in str(error):
                raise
            weight = prepared.widened()
        x = x.astype(mx.float32)
        return x @ weight.T if bias is None else mx.addmm(bias, x, weight.T)

    def linear(original):
        def call(self, x):
            bias = self["bias"].astype(mx.float32) if "bias" in self else None
            return product(self, x, lambda x: original(self, x), bias)

        return call

    def embedding(original):
        def call(self, x):
            y = original(self, x)
            return y.astype(mx.float32) if _prepared_layer(self) is not None else y

        return call

    def embedding_as_linear(original):
        return lambda self, x: product(self, x, lambda x: original(self, x))

    def gelu(original):
        def call(self, x):
            if self._approx in ("precise", "tanh") and x.dtype == mx.float32 and x.size >= GELU_MIN_ELEMENTS:
                try:
                    return kernels.gelu_tanh(x)
                except ValueError as error:  # inside compile or vmap, where nothing may be evaluated
                    if "transformations" not in str(error):
                        raise
            return original(self, x)

        return call

    replace(nn.GELU, "__call__", gelu)
    steps.append("GELU")

    def attention(original):
        def attend(queries, keys, values, *, scale, mask=None, **more):
            if _causal_prompt(queries, keys, values, mask, more):
                try:
                    return kernels.attention(queries[0], keys[0], values[0], scale, causal=True)[None]
                except ValueError as error:  # inside compile or vmap, where nothing may be evaluated
                    if "transformations" not in str(error):
                        raise
            return original(queries, keys, values, scale=scale, mask=mask, **more)

        return attend

    replace(mx.fast, "scaled_dot_product_attention", attention)
    steps.append("causal attention")
    replace(nn.QuantizedLinear, "__call__", linear)
    replace(nn.QuantizedEmbedding, "__call__", embedding)
    replace(nn.QuantizedEmbedding, "as_linear", embedding_as_linear)
    steps.append("4-bit products")
    return steps


def uninstall():
    """Puts mlx's own steps back and forgets the prepared layers."""
    _restore()
    _prepared.clear()


def _restore():
    for owner, name, original in reversed(_replaced):
        setattr(owner, name, original)
    _replaced.clear()


def prepare(model):
    """Makes the model's 4-bit layers that keeps_quantized() takes ready for the kernel (read by the
    installed products); returns how many."""
    count = 0
    for _, module in model.named_modules():
        if keeps_quantized(module):
            _prepared[id(module["weight"])] = Quantized(module)
            count += 1
    return count


def _prepared_layer(module):
    prepared = _prepared.get(id(module["weight"]))
    return prepared if prepared is not None and prepared.weight is module["weight"] else None


def _causal_prompt(queries, keys, values, mask, more):
    """Whether an attention call is one the causal kernel takes: a prompt of one float32 sequence,
    causal, grouped heads, nothing else asked for."""
    import mlx.core as mx

    if not (isinstance(mask, str) and mask == "causal") or any(value is not None for value in more.values()):
        return False
    if queries.ndim != 4 or keys.ndim != 4 or values.shape != keys.shape or queries.shape[0] != 1:
        return False
    _, heads, length, width = queries.shape
    _, key_heads, key_length, key_width = keys.shape
    return (
        length >= CAUSAL_MIN_QUERIES
        and key_width == width
        and key_heads > 0
        and heads % key_heads == 0
        and key_length >= length
        and all(array.dtype == mx.float32 for array in (queries, keys, values))
    )


def _module(name):
    import importlib

    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def _vision_attention(kernels, vision, original):
    """The vision tower's attention block with its softmax attention on the kernel: the same
    projections and rotary embedding, each image's patches attending among themselves (the images
    of one size as one call, their heads side by side)."""
    import mlx.core as mx

    def call(self, x, cu_seqlens, rotary_pos_emb=None):
        tokens = x.shape[0]
        qkv = self.qkv(x).reshape(tokens, 3, self.num_heads, -1)
        q, k, v = qkv[:, 0], qkv[:, 1], qkv[:, 2]  # [tokens, heads, head_dim]
        if rotary_pos_emb is not None:
            q = vision.apply_rotary_pos_emb_vision(mx.expand_dims(q, 0), rotary_pos_emb)[0]
            k = vision.apply_rotary_pos_emb_vision(mx.expand_dims(k, 0), rotary_pos_emb)[0]
        bounds = cu_seqlens.tolist()
        outputs = []
        try:
            start = 0
            while start < len(bounds) - 1:  # a run of images of one length
                length = bounds[start + 1] - bounds[start]
                end = start + 1
                while end < len(bounds) - 1 and bounds[end + 1] - bounds[end] == length:
                    end += 1
                images = end - start

                def by_head(part, first=bounds[start], images=images, length=length):
                    part = part[first : first + images * length].reshape(images, length, self.num_heads, -1)
                    return part.transpose(0, 2, 1, 3).reshape(images * self.num_heads, length, -1)

                out = kernels.attention(by_head(q), by_head(k), by_head(v), self.scale, causal=False)
                outputs.append(out.reshape(images, self.num_heads, length, -1).transpose(0, 2, 1, 3).reshape(images * length, -1))
                start = end
        except ValueError as error:  # inside compile or vmap, where nothing may be evaluated
            if "transformations" not in str(error):
                raise
            return original(self, x, cu_seqlens, rotary_pos_emb)
        return self.proj(mx.concatenate(outputs) if len(outputs) > 1 else outputs[0])

    return call
