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
VERSION = 6  # the library's orvalen_bridge_kernels_version() this module is written for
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
        library.orvalen_bridge_packed_matrix_new.argtypes = [pointer, pointer, pointer, number, number, number]
        library.orvalen_bridge_packed_matrix_new.restype = pointer
        library.orvalen_bridge_packed_matrix_free.argtypes = [pointer]
        library.orvalen_bridge_packed_product.argtypes = [pointer, pointer, number, pointer]
        library.orvalen_bridge_text_model_new.argtypes = [number, ctypes.c_float, pointer]
        library.orvalen_bridge_text_model_new.restype = pointer
        library.orvalen_bridge_text_model_add_linear_attention.argtypes = [pointer, ctypes.POINTER(LinearAttentionLayer)]
        library.orvalen_bridge_text_model_add_attention.argtypes = [pointer, ctypes.POINTER(AttentionLayer)]
        library.orvalen_bridge_text_model_is_complete.argtypes = [pointer]
        library.orvalen_bridge_text_model_free.argtypes = [pointer]
        library.orvalen_bridge_text_state_new.argtypes = [pointer]
        library.orvalen_bridge_text_state_new.restype = pointer
        library.orvalen_bridge_text_state_free.argtypes = [pointer]
        library.orvalen_bridge_text_forward.argtypes = [pointer, pointer, pointer, number, pointer, pointer, number, pointer]
        library.orvalen_bridge_vision_tower_new.argtypes = [
            number, number, ctypes.c_float, number, pointer, pointer, pointer, pointer, number, pointer, pointer, number
        ]
        library.orvalen_bridge_vision_tower_new.restype = pointer
        library.orvalen_bridge_vision_tower_add_block.argtypes = [pointer, ctypes.POINTER(VisionBlock)]
        library.orvalen_bridge_vision_tower_is_complete.argtypes = [pointer]
        library.orvalen_bridge_vision_tower_free.argtypes = [pointer]
        library.orvalen_bridge_vision_forward.argtypes = [pointer, pointer, number, pointer, pointer, pointer, number, pointer]
        self.library = library
        self.path = path
        self.threads = threads or cpu_streams.core_count()
        self.decoding_threads = min(self.threads, int(os.environ.get("ORVALEN_DECODING_THREADS", "4")))
        self.use_threads(self.threads)

    def use_threads(self, count):
        """Makes the library's compute threads `count` many, unless they are."""
        if self.library.orvalen_bridge_kernels_thread_count() == count and getattr(self, "_made", False):
            return
        with _openblas_kept():  # making the threads sets OpenBLAS to one thread
            self.library.orvalen_bridge_kernels_set_threads(count)
        self._made = True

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

    def packed_product(self, x, matrix):
        """x @ W.T for a PackedMatrix, with x rounded to int8 in the weights' groups; float32."""
        rows = x.size // x.shape[-1]
        (source,), target, result = _plain([x], (*x.shape[:-1], matrix.features))
        _check(self.library.orvalen_bridge_packed_product(matrix.handle, source.ctypes.data, rows, target.ctypes.data), "int8 product")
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


# --- the language model on the kernels ---------------------------------------------------------

class LinearAttentionLayer(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "inputNorm", "postNorm", "qkv", "z", "b", "a", "out", "gate", "up", "down", "conv")] + [
        ("convKernel", ctypes.c_int), ("aLog", ctypes.c_void_p), ("dtBias", ctypes.c_void_p), ("headNorm", ctypes.c_void_p),
        ("keyHeads", ctypes.c_int), ("valueHeads", ctypes.c_int), ("keyDim", ctypes.c_int), ("valueDim", ctypes.c_int)]


class AttentionLayer(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "inputNorm", "postNorm", "q", "k", "v", "o", "gate", "up", "down", "qNorm", "kNorm")] + [
        ("heads", ctypes.c_int), ("keyHeads", ctypes.c_int), ("headDim", ctypes.c_int)]


class PackedMatrix:
    """A 4-bit layer repacked by the library for its int8 product."""

    def __init__(self, kernels, quantized, owned=True):
        self.kernels = kernels
        self.features = quantized.features
        self.handle = kernels.library.orvalen_bridge_packed_matrix_new(*quantized.addresses())
        if not self.handle:
            raise ValueError("a 4-bit layer the int8 product does not take")
        self.owned = owned

    def give_away(self):
        """The handle, for a library call that takes the matrix over."""
        self.owned = False
        return self.handle

    def __del__(self):
        if getattr(self, "owned", False) and self.handle:
            self.kernels.library.orvalen_bridge_packed_matrix_free(self.handle)


def _float_array(array):
    import mlx.core as mx
    import numpy as np

    return np.ascontiguousarray(np.asarray(array.astype(mx.float32)), dtype=np.float32)


class TextEngine:
    """The language model's decoder layers on the library (TextModel.h), built from the loaded model."""

    def __init__(self, kernels, text_model):
        self.kernels = kernels
        library = kernels.library
        args = text_model.args
        keep = []  # the float arrays stay alive until the library has copied them

        def array(a):
            value = _float_array(a)
            keep.append(value)
            return value.ctypes.data

        def packed(module):
            if not keeps_quantized(module):
                raise ValueError("a layer that is not 4-bit as the kernels take it")
            return PackedMatrix(kernels, Quantized(module)).give_away()

        self.hidden = args.hidden_size
        self.handle = library.orvalen_bridge_text_model_new(self.hidden, args.rms_norm_eps, array(text_model.norm.weight))
        if not self.handle:
            raise MemoryError("the language model's layers")
        for layer in text_model.layers:
            mlp = layer.mlp
            if layer.is_linear:
                attention = layer.linear_attn
                conv = attention.conv1d.weight  # [channels, kernel, 1]
                description = LinearAttentionLayer(
                    inputNorm=array(layer.input_layernorm.weight), postNorm=array(layer.post_attention_layernorm.weight),
                    qkv=packed(attention.in_proj_qkv), z=packed(attention.in_proj_z), b=packed(attention.in_proj_b),
                    a=packed(attention.in_proj_a), out=packed(attention.out_proj),
                    gate=packed(mlp.gate_proj), up=packed(mlp.up_proj), down=packed(mlp.down_proj),
                    conv=array(conv.reshape(conv.shape[0], conv.shape[1])), convKernel=attention.conv_kernel_size,
                    aLog=array(attention.A_log), dtBias=array(attention.dt_bias), headNorm=array(attention.norm.weight),
                    keyHeads=attention.num_k_heads, valueHeads=attention.num_v_heads,
                    keyDim=attention.head_k_dim, valueDim=attention.head_v_dim,
                )
                code = library.orvalen_bridge_text_model_add_linear_attention(self.handle, ctypes.byref(description))
            else:
                attention = layer.self_attn
                self.rotary = attention.rotary_emb
                description = AttentionLayer(
                    inputNorm=array(layer.input_layernorm.weight), postNorm=array(layer.post_attention_layernorm.weight),
                    q=packed(attention.q_proj), k=packed(attention.k_proj), v=packed(attention.v_proj),
                    o=packed(attention.o_proj), gate=packed(mlp.gate_proj), up=packed(mlp.up_proj), down=packed(mlp.down_proj),
                    qNorm=array(attention.q_norm.weight), kNorm=array(attention.k_norm.weight),
                    heads=attention.num_attention_heads, keyHeads=attention.num_key_value_heads, headDim=attention.head_dim,
                )
                code = library.orvalen_bridge_text_model_add_attention(self.handle, ctypes.byref(description))
            _check(code, "language model layer")
        if not library.orvalen_bridge_text_model_is_complete(self.handle):
            raise ValueError("the language model's layers do not fit together")
        self.fa_index = text_model.fa_idx

    def __del__(self):
        if getattr(self, "handle", None):
            self.kernels.library.orvalen_bridge_text_model_free(self.handle)

    def state_for(self, cache):
        """The library's state of the sequence `cache` (mlx-vlm's per-layer caches) holds, made with its
        first call; None when the cache is not one this engine keeps (batched, padded, already filled by
        mlx)."""
        import weakref

        from mlx_vlm.models.cache import ArraysCache, KVCache

        if cache is None:
            return None
        holder = cache[self.fa_index]
        state = getattr(holder, "_orvalen_text_state", None)
        offsets = {entry.offset for entry in cache if type(entry) is KVCache}
        if state is not None:
            return state if offsets == {state.tokens} else None
        plain = all(
            (type(entry) is KVCache and entry.keys is None and entry.offset == 0)
            or (type(entry) is ArraysCache and entry.cache == [None, None] and entry.lengths is None and entry.left_padding is None)
            for entry in cache
        )
        if not plain:
            return None
        state = _TextState(self)
        holder._orvalen_text_state = state
        weakref.finalize(holder, state.free)
        return state

    def forward(self, state, hidden, cos, sin):
        """The final hidden states [1, tokens, hidden] of hidden [1, tokens, hidden]."""
        import mlx.core as mx
        import numpy as np

        tokens = hidden.shape[1]
        self.kernels.use_threads(self.kernels.decoding_threads if tokens == 1 else self.kernels.threads)
        mx.eval(hidden, cos, sin)
        x = np.ascontiguousarray(np.asarray(hidden.astype(mx.float32)).reshape(tokens, self.hidden))
        c = np.ascontiguousarray(np.asarray(cos.astype(mx.float32)).reshape(tokens, -1))
        s = np.ascontiguousarray(np.asarray(sin.astype(mx.float32)).reshape(tokens, -1))
        out = np.empty_like(x)
        _check(
            self.kernels.library.orvalen_bridge_text_forward(
                self.handle, state.handle, x.ctypes.data, tokens, c.ctypes.data, s.ctypes.data, c.shape[1], out.ctypes.data
            ),
            "language model",
        )
        state.tokens += tokens
        return mx.array(out).reshape(1, tokens, self.hidden)


class _TextState:
    def __init__(self, engine):
        self.engine = engine
        self.tokens = 0
        self.handle = engine.kernels.library.orvalen_bridge_text_state_new(engine.handle)
        if not self.handle:
            raise MemoryError("the language model's state")

    def free(self):
        if self.handle:
            self.engine.kernels.library.orvalen_bridge_text_state_free(self.handle)
            self.handle = None


class VisionBlock(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "norm1Scale", "norm1Shift", "qkvWeight", "qkvBias", "projWeight", "projBias", "norm2Scale", "norm2Shift",
        "fc1Weight", "fc1Bias")] + [("fc1Out", ctypes.c_int), ("fc2Weight", ctypes.c_void_p), ("fc2Bias", ctypes.c_void_p)]


class VisionEngine:
    """The vision tower's blocks and patch merger on the library (VisionTower.h), reading the model's
    float32 weights where they lie."""

    def __init__(self, kernels, tower):
        import mlx.core as mx
        import numpy as np

        self.kernels = kernels
        self.module = tower
        self.arrays = []  # numpy views of the weights: they keep the mlx arrays and their memory

        def array(a):
            if a.dtype != mx.float32:
                raise ValueError("a vision weight that is not float32")
            mx.eval(a)
            view = np.asarray(a)
            if not view.flags.c_contiguous:
                raise ValueError("a vision weight that is not contiguous")
            self.arrays.append((a, view))
            return view.ctypes.data

        config = tower.config
        merger = tower.merger
        if tower.deepstack_visual_indexes or merger.use_postshuffle_norm:
            raise ValueError("a vision tower with deep-stack features")
        self.hidden = config.hidden_size
        self.heads = config.num_heads
        self.merge = tower.spatial_merge_size**2
        self.out = merger.linear_fc2.weight.shape[0]
        library = kernels.library
        self.handle = library.orvalen_bridge_vision_tower_new(
            self.hidden, self.heads, merger.norm.eps, self.merge, array(merger.norm.weight), array(merger.norm.bias),
            array(merger.linear_fc1.weight), array(merger.linear_fc1.bias), merger.linear_fc1.weight.shape[0],
            array(merger.linear_fc2.weight), array(merger.linear_fc2.bias), self.out,
        )
        if not self.handle:
            raise MemoryError("the vision tower")
        for block in tower.blocks:
            attention, mlp = block.attn, block.mlp
            description = VisionBlock(
                norm1Scale=array(block.norm1.weight), norm1Shift=array(block.norm1.bias),
                qkvWeight=array(attention.qkv.weight), qkvBias=array(attention.qkv.bias),
                projWeight=array(attention.proj.weight), projBias=array(attention.proj.bias),
                norm2Scale=array(block.norm2.weight), norm2Shift=array(block.norm2.bias),
                fc1Weight=array(mlp.linear_fc1.weight), fc1Bias=array(mlp.linear_fc1.bias),
                fc1Out=mlp.linear_fc1.weight.shape[0],
                fc2Weight=array(mlp.linear_fc2.weight), fc2Bias=array(mlp.linear_fc2.bias),
            )
            _check(library.orvalen_bridge_vision_tower_add_block(self.handle, ctypes.byref(description)), "vision block")
        if not library.orvalen_bridge_vision_tower_is_complete(self.handle):
            raise ValueError("the vision tower's layers do not fit together")

    def __del__(self):
        if getattr(self, "handle", None):
            self.kernels.library.orvalen_bridge_vision_tower_free(self.handle)

    def forward(self, hidden, rotary, patch_counts):
        import mlx.core as mx
        import numpy as np

        patches = hidden.shape[0]
        self.kernels.use_threads(self.kernels.threads)
        angles = mx.concatenate([rotary, rotary], axis=-1)
        cos, sin = mx.cos(angles), mx.sin(angles)
        mx.eval(hidden, cos, sin)
        x = np.array(hidden.astype(mx.float32), dtype=np.float32, order="C", copy=True)
        c = np.ascontiguousarray(np.asarray(cos), dtype=np.float32)
        s = np.ascontiguousarray(np.asarray(sin), dtype=np.float32)
        counts = np.ascontiguousarray(patch_counts, dtype=np.int32)
        out = np.empty((patches // self.merge, self.out), dtype=np.float32)
        _check(
            self.kernels.library.orvalen_bridge_vision_forward(
                self.handle, x.ctypes.data, patches, c.ctypes.data, s.ctypes.data, counts.ctypes.data, counts.size,
                out.ctypes.data,
            ),
            "vision tower",
        )
        return mx.array(out)


def _vision_model_call(original):
    """The vision tower's call with its blocks and merger on the library; the patch and position
    embeddings and the rotary angles as mlx-vlm computes them."""
    import mlx.core as mx

    def call(self, hidden_states, grid_thw, **kwargs):
        engine = _vision
        if engine is None or engine.module is not self or kwargs:
            return original(self, hidden_states, grid_thw, **kwargs)
        hidden = self.patch_embed(hidden_states)
        hidden = hidden + self.fast_pos_embed_interpolate(grid_thw)
        rotary = self.rot_pos_emb(grid_thw)
        patches = hidden.shape[0]
        hidden = hidden.reshape(patches, -1)
        rotary = rotary.reshape(patches, -1)
        counts = []
        for frames, height, width in grid_thw.tolist():
            counts += [int(height) * int(width)] * int(frames)
        return engine.forward(hidden, rotary, counts), []

    return call


_engine = None
_vision = None


def _text_model_call(kernels, original):
    """Qwen3_5Model.__call__ on the library's layers for one sequence without padding, else mlx's."""
    import mlx.core as mx

    def call(self, inputs, inputs_embeds=None, mask=None, cache=None, position_ids=None, capture_layer_ids=None, hidden_sink=None):
        engine = _engine
        taken = engine is not None and mask is None and capture_layer_ids is None and hidden_sink is None
        h = inputs_embeds if inputs_embeds is not None else None
        if taken:
            if h is None:
                h = self.embed_tokens(inputs)
            taken = h.ndim == 3 and h.shape[0] == 1 and h.shape[2] == engine.hidden
        state = engine.state_for(cache) if taken else None
        if state is None:
            return original(self, inputs, inputs_embeds=inputs_embeds, mask=mask, cache=cache,
                            position_ids=position_ids, capture_layer_ids=capture_layer_ids, hidden_sink=hidden_sink)
        tokens = h.shape[1]
        if position_ids is None:
            positions = mx.arange(state.tokens, state.tokens + tokens)[None]
            position_ids = mx.tile(positions[None], (3, 1, 1))
        cos, sin = engine.rotary(h, position_ids)
        out = engine.forward(state, h, cos, sin)
        from mlx_vlm.models.cache import KVCache

        for entry in cache:
            if type(entry) is KVCache:
                entry.offset += tokens
        return out

    return call


# --- which layers stay 4-bit ---------------------------------------------------------------------


class Quantized:
    """A 4-bit layer's arrays as the kernel reads them (numpy views of the mlx arrays, which they
    keep alive), and its float32 weight the way the widening made it."""

    def __init__(self, module):
        import mlx.core as mx
        import numpy as np

        self.packed = None  # a PackedMatrix when the layer is multiplied on int8 activations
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
            if prepared.packed is not None:
                y = kernels.packed_product(x, prepared.packed)
                return y if bias is None else y + bias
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
    if vision is not None and _vision is not None:
        replace(vision.VisionModel, "__call__", _vision_model_call)
        steps.append("vision tower")
    text = _module("mlx_vlm.models.qwen3_5.language")
    if text is not None and _engine is not None:
        replace(text.Qwen3_5Model, "__call__", lambda original: _text_model_call(kernels, original))
        steps.append("language model")
    replace(nn.QuantizedLinear, "__call__", linear)
    replace(nn.QuantizedEmbedding, "__call__", embedding)
    replace(nn.QuantizedEmbedding, "as_linear", embedding_as_linear)
    steps.append("4-bit products")
    return steps


def uninstall():
    """Puts mlx's own steps back and forgets the prepared layers."""
    global _engine, _vision
    _restore()
    _prepared.clear()
    _engine = None
    _vision = None


def _restore():
    for owner, name, original in reversed(_replaced):
        setattr(owner, name, original)
    _replaced.clear()


def prepare(model, kernels=None):
    """Makes the model's 4-bit layers that keeps_quantized() takes ready for the kernel (read by the
    installed products); returns how many. With `kernels`, the language model's decoder layers are
    built on the library (TextEngine) and its embedding, the output layer too, is packed for the int8
    product."""
    global _engine, _vision
    count = 0
    for _, module in model.named_modules():
        if keeps_quantized(module):
            _prepared[id(module["weight"])] = Quantized(module)
            count += 1
    if kernels is not None:
        text = getattr(getattr(model, "language_model", None), "model", None)
        if text is not None and type(text).__name__ == "Qwen3_5Model":
            _engine = TextEngine(kernels, text)
            embedding = _prepared_layer(text.embed_tokens) if keeps_quantized(text.embed_tokens) else None
            if embedding is not None:
                embedding.packed = PackedMatrix(kernels, embedding)
        tower = getattr(model, "vision_tower", None)
        if tower is not None and type(tower).__name__ == "VisionModel" and hasattr(tower, "merger"):
            _vision = VisionEngine(kernels, tower)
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
