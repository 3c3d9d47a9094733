"""The bridge's kernel library, libOrvalenBridgeKernels.so (built with the recorder and staged beside
this script; ORVALEN_BRIDGE_KERNELS_LIBRARY names another copy, for tests and the benchmark), called
through ctypes, and the replacements of the back end's table (cpu_backend.py) that run the model's
forward passes on it:

  the vision tower   its blocks and patch merger in one call (VisionTower.h), reading the model's
                     float32 weights where they lie; mlx-vlm computes the patch and position
                     embeddings and the rotary angles before it.
  the language model its decoder layers in one call per prompt chunk or generated token (TextModel.h),
                     with the sequence's state (the linear-attention layers' convolution inputs and
                     recurrent state, the attention layers' keys and values) kept by the library
                     beside mlx-vlm's cache objects; mlx-vlm computes the positions and the rotary
                     angles.
  4-bit products     the language model's layers and its output layer (the tied embedding) stay
                     4-bit as shipped, repacked at load for a product on int8 activations
                     (Int8Product.h): activations rounded to int8 in the weights' groups of 64, the
                     products summed in integers.

Numbers: the vision tower computes in float32 as mlx does, its results within float32 rounding of
mlx's (attention's exp from a polynomial, sums in another order). The 4-bit products' activations are
rounded to int8: their results move from the float32-activation product by about a tenth of what the
4-bit weights themselves move them from the same layers in bfloat16 (bench/bridge_numerics.py
measures it on the model's layers with the benchmark's inputs). Replies change accordingly.

Loading checks the file first (its size against what its ELF headers say it holds: a truncated copy
would be mapped and then kill the process with SIGBUS when a missing page is touched), then its
version function; any failure is Unavailable with the reason, and the bridge runs without it.
"""

import ctypes
import os
import struct

LIBRARY_NAME = "libOrvalenBridgeKernels.so"
LIBRARY_VARIABLE = "ORVALEN_BRIDGE_KERNELS_LIBRARY"
VERSION = 6  # the library's orvalen_bridge_kernels_version() this module is written for
VERSION_FUNCTION = "orvalen_bridge_kernels_version"
DECODING_THREADS = 4  # compute threads while tokens are generated (bench/bridge_model.py measures)
BITS = 4
# The 4-bit layers whose activations are rounded in two int8 parts (about 15 bits) rather than one.
# The bridge may round a layer's activations as long as that moves the layer's output by at most a
# tenth of what the 4-bit weights themselves move it from the same layer in bfloat16.
# bench/bridge_numerics.py measures both on the model's layers with the benchmark's inputs (the
# random-weight 0.8B model, five frames). One part leaves the projections of normalised hidden
# states (q, k, v, qkv, z, gate, up) at 0.091 to 0.093 and the output layer at 0.076, but the layers
# whose inputs are products of activations or gated (down, the linear layers' out, the attention's
# o) and the linear layers' two small gate projections (a, b) at 0.10 to 0.19; two parts bring those
# to 0.043 to 0.056, at twice the integer work. What is left there, and part of the 0.09, is mlx's
# bfloat16 rounding of each dequantized weight, which the product skips (it multiplies s · q + b).
TWO_PART_LAYERS = {"down_proj", "out_proj", "o_proj", "in_proj_a", "in_proj_b"}


class Unavailable(ImportError):
    """The library cannot be used; the message says why."""


def library_path():
    return os.environ.get(LIBRARY_VARIABLE) or os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)


# --- loading the library ---------------------------------------------------------------------------

ELF_HEADER = struct.Struct("<4sBBBBB7xHHIQQQIHHHHHH")
PROGRAM_HEADER = struct.Struct("<IIQQQQQQ")
SECTION_HEADER = struct.Struct("<IIQQQQIIQQ")
PT_LOAD = 1
SHT_NOBITS = 8


def elf_problem(data, size):
    """Why the 64-bit little-endian ELF file whose first bytes are `data` and whose size is `size`
    cannot be a whole shared library (what its headers describe lies past its end), or None."""
    if len(data) < ELF_HEADER.size:
        return f"it is {size} bytes, shorter than an ELF header"
    magic, word_size, byte_order, *_ = ELF_HEADER.unpack_from(data)
    if magic != b"\x7fELF":
        return "it is not an ELF file"
    if word_size != 2 or byte_order != 1:
        return "it is not a 64-bit little-endian ELF file"
    fields = ELF_HEADER.unpack_from(data)
    program_offset, section_offset = fields[10], fields[11]
    program_size, program_count, section_size, section_count = fields[14], fields[15], fields[16], fields[17]
    if program_count == 0 or program_size < PROGRAM_HEADER.size:
        return "its ELF header names no program headers"
    if program_offset + program_size * program_count > size or section_offset + section_size * section_count > size:
        return f"it is {size} bytes, shorter than its ELF headers say (cut off?)"
    if len(data) < max(program_offset + program_size * program_count, section_offset + section_size * section_count):
        return "its headers could not be read"
    for index in range(program_count):
        kind, _, offset, _, _, file_size, _, _ = PROGRAM_HEADER.unpack_from(data, program_offset + index * program_size)
        if kind == PT_LOAD and offset + file_size > size:
            return f"it is {size} bytes, but a segment it loads ends at byte {offset + file_size} (cut off?)"
    for index in range(section_count):
        _, kind, _, _, offset, length, *_ = SECTION_HEADER.unpack_from(data, section_offset + index * section_size)
        if kind != SHT_NOBITS and offset + length > size:
            return f"it is {size} bytes, but a section ends at byte {offset + length} (cut off?)"
    return None


def _open_checked(path):
    """A descriptor of the library file at path, checked to be a regular file that its ELF headers
    fit; raises Unavailable."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOCTTY)
    except FileNotFoundError as error:
        raise Unavailable(f"{path} is missing") from error
    except OSError as error:
        raise Unavailable(f"{path} cannot be opened: {error.strerror}") from error
    try:
        info = os.fstat(descriptor)
        if not (info.st_mode & 0o170000 == 0o100000):
            raise Unavailable(f"{path} is not a regular file")
        data = os.pread(descriptor, min(info.st_size, 1 << 22), 0)
        header = ELF_HEADER.unpack_from(data) if len(data) >= ELF_HEADER.size else None
        if header is not None and header[0] == b"\x7fELF" and header[11] + header[16] * header[17] > len(data):
            data = os.pread(descriptor, info.st_size, 0)  # section headers past the first 4 MiB
        problem = elf_problem(data, info.st_size)
        if problem:
            raise Unavailable(f"{path} is not a usable library: {problem}")
        return descriptor
    except BaseException:
        os.close(descriptor)
        raise


class Kernels:
    """The loaded library, with `threads` compute threads (by default one per core this process may
    use) and DECODING_THREADS while tokens are generated."""

    def __init__(self, threads=None, path=None):
        import numpy  # noqa: F401 (the arrays' addresses come through numpy's views of them)

        path = path or library_path()
        descriptor = _open_checked(path)
        try:  # the file checked is the file loaded, whatever happens to the path meanwhile
            library = ctypes.CDLL(f"/proc/self/fd/{descriptor}")
        except OSError as error:
            raise Unavailable(f"{path} does not load: {error}") from error
        finally:
            os.close(descriptor)
        version_function = getattr(library, VERSION_FUNCTION, None)
        if version_function is None:
            raise Unavailable(f"{path} has no {VERSION_FUNCTION}: not the bridge's kernel library")
        if version_function() != VERSION:
            raise Unavailable(f"{path} is version {version_function()}, not {VERSION}")
        _declare(library)
        self.library = library
        self.path = path
        import cpu_streams

        self.threads = threads or cpu_streams.core_count()
        self.decoding_threads = min(self.threads, DECODING_THREADS)
        self._count = None
        self.use_threads(self.threads)

    def use_threads(self, count):
        """Makes the library's compute threads `count` many, unless they are."""
        if self._count != count:
            _check(self.library.orvalen_bridge_kernels_set_threads(count), "threads")
            self._count = count

    def packed_product(self, x, matrix):
        """x @ W.T for a PackedMatrix, x rounded to int8 in the weights' groups; float32."""
        import mlx.core as mx
        import numpy as np

        rows = x.size // x.shape[-1]
        mx.eval(x)
        source = np.ascontiguousarray(np.asarray(x.astype(mx.float32)), dtype=np.float32)
        out = np.empty((*x.shape[:-1], matrix.features), dtype=np.float32)
        _check(self.library.orvalen_bridge_packed_product(matrix.handle, source.ctypes.data, rows, out.ctypes.data),
               "int8 product")
        return mx.array(out)


def _declare(library):
    pointer, number = ctypes.c_void_p, ctypes.c_int
    library.orvalen_bridge_kernels_set_threads.argtypes = [number]
    library.orvalen_bridge_packed_matrix_new.argtypes = [pointer, pointer, pointer, number, number, number, number]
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


def _check(code, name):
    if code != 0:
        raise RuntimeError(f"the bridge kernels' {name} failed (code {code})")


# --- 4-bit layers ----------------------------------------------------------------------------------


class Quantized:
    """A 4-bit layer's arrays as the library reads them (numpy views of the mlx arrays, which they keep
    alive)."""

    def __init__(self, module):
        import mlx.core as mx
        import numpy as np

        self.weight = module["weight"]
        self.group_size = module.group_size
        self.features = self.weight.shape[0]
        self.inner = self.weight.shape[1] * 32 // BITS
        scales, biases = module["scales"].view(mx.uint16), module["biases"].view(mx.uint16)
        mx.eval(self.weight, scales, biases)
        self.arrays = [np.asarray(a) for a in (self.weight, scales, biases)]
        if not all(array.flags.c_contiguous for array in self.arrays):
            raise ValueError("a quantized layer's arrays are not contiguous")

    def addresses(self):
        """The library's arguments for this matrix: its packed values, scales and biases, its features,
        inner length and group size."""
        return (*(array.ctypes.data for array in self.arrays), self.features, self.inner, self.group_size)


def keeps_quantized(module):
    """Whether a layer can stay 4-bit: an affine 4-bit QuantizedLinear or QuantizedEmbedding with
    bfloat16 scales and biases in groups the int8 product takes."""
    import mlx.core as mx
    import mlx.nn as nn

    return (
        isinstance(module, (nn.QuantizedLinear, nn.QuantizedEmbedding))
        and getattr(module, "mode", "affine") == "affine"
        and module.bits == BITS
        and module.group_size % 32 == 0
        and "biases" in module
        and module["scales"].dtype == mx.bfloat16
        and module["biases"].dtype == mx.bfloat16
        and module["weight"].ndim == 2
        and (module["weight"].shape[1] * 32 // BITS) % module.group_size == 0
    )


def activation_parts(name):
    """How many int8 parts the activations of the layer at `name` (its path in the model) get."""
    return 2 if name.rpartition(".")[2] in TWO_PART_LAYERS else 1


class PackedMatrix:
    """A 4-bit layer repacked by the library for its int8 product, its activations rounded in
    `parts` int8 parts."""

    def __init__(self, kernels, quantized, parts=1):
        self.kernels = kernels
        self.features = quantized.features
        self.handle = kernels.library.orvalen_bridge_packed_matrix_new(*quantized.addresses(), parts)
        if not self.handle:
            raise ValueError("a 4-bit layer the int8 product does not take")
        self.owned = True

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


# --- the language model ----------------------------------------------------------------------------


class LinearAttentionLayer(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "inputNorm", "postNorm", "qkv", "z", "b", "a", "out", "gate", "up", "down", "conv")] + [
        ("convKernel", ctypes.c_int), ("aLog", ctypes.c_void_p), ("dtBias", ctypes.c_void_p),
        ("headNorm", ctypes.c_void_p), ("keyHeads", ctypes.c_int), ("valueHeads", ctypes.c_int),
        ("keyDim", ctypes.c_int), ("valueDim", ctypes.c_int)]  # fmt: skip


class AttentionLayer(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "inputNorm", "postNorm", "q", "k", "v", "o", "gate", "up", "down", "qNorm", "kNorm")] + [
        ("heads", ctypes.c_int), ("keyHeads", ctypes.c_int), ("headDim", ctypes.c_int)]  # fmt: skip


class TextEngine:
    """The language model's decoder layers on the library (TextModel.h), built from the loaded model
    (its 4-bit layers repacked, its other weights copied)."""

    def __init__(self, kernels, text_model):
        self.kernels = kernels
        library = kernels.library
        args = text_model.args
        keep = []  # the float arrays stay alive until the library has copied them

        def array(a):
            value = _float_array(a)
            keep.append(value)
            return value.ctypes.data

        names = {id(module): name for name, module in text_model.named_modules()}

        def packed(module):
            if not keeps_quantized(module):
                raise ValueError("a layer that is not 4-bit as the library takes it")
            return PackedMatrix(kernels, Quantized(module), activation_parts(names[id(module)])).give_away()

        self.hidden = args.hidden_size
        self.handle = library.orvalen_bridge_text_model_new(self.hidden, args.rms_norm_eps, array(text_model.norm.weight))
        if not self.handle:
            raise MemoryError("the language model's layers")
        self.rotary = None
        for layer in text_model.layers:
            mlp = layer.mlp
            feed_forward = dict(gate=packed(mlp.gate_proj), up=packed(mlp.up_proj), down=packed(mlp.down_proj))
            norms = dict(inputNorm=array(layer.input_layernorm.weight), postNorm=array(layer.post_attention_layernorm.weight))
            if layer.is_linear:
                attention = layer.linear_attn
                conv = attention.conv1d.weight  # [channels, kernel, 1]
                description = LinearAttentionLayer(
                    **norms, **feed_forward, qkv=packed(attention.in_proj_qkv), z=packed(attention.in_proj_z),
                    b=packed(attention.in_proj_b), a=packed(attention.in_proj_a), out=packed(attention.out_proj),
                    conv=array(conv.reshape(conv.shape[0], conv.shape[1])), convKernel=attention.conv_kernel_size,
                    aLog=array(attention.A_log), dtBias=array(attention.dt_bias), headNorm=array(attention.norm.weight),
                    keyHeads=attention.num_k_heads, valueHeads=attention.num_v_heads,
                    keyDim=attention.head_k_dim, valueDim=attention.head_v_dim,
                )  # fmt: skip
                code = library.orvalen_bridge_text_model_add_linear_attention(self.handle, ctypes.byref(description))
            else:
                attention = layer.self_attn
                self.rotary = attention.rotary_emb
                description = AttentionLayer(
                    **norms, **feed_forward, q=packed(attention.q_proj), k=packed(attention.k_proj),
                    v=packed(attention.v_proj), o=packed(attention.o_proj),
                    qNorm=array(attention.q_norm.weight), kNorm=array(attention.k_norm.weight),
                    heads=attention.num_attention_heads, keyHeads=attention.num_key_value_heads,
                    headDim=attention.head_dim,
                )  # fmt: skip
                code = library.orvalen_bridge_text_model_add_attention(self.handle, ctypes.byref(description))
            _check(code, "language model layer")
        if self.rotary is None or not library.orvalen_bridge_text_model_is_complete(self.handle):
            raise ValueError("the language model's layers do not fit together")
        self.fa_index = text_model.fa_idx

    def __del__(self):
        if getattr(self, "handle", None):
            self.kernels.library.orvalen_bridge_text_model_free(self.handle)

    def state_for(self, cache):
        """The library's state of the sequence `cache` (mlx-vlm's per-layer caches) holds, made with its
        first call; None when the cache is not one this engine keeps (batched, padded, filled by mlx)."""
        import weakref

        from mlx_vlm.models.cache import ArraysCache, KVCache

        if cache is None or len(cache) <= self.fa_index:
            return None
        holder = cache[self.fa_index]
        state = getattr(holder, "_orvalen_text_state", None)
        if state is not None:
            offsets = {entry.offset for entry in cache if type(entry) is KVCache}
            return state if offsets == {state.tokens} else None
        fresh = all(
            (type(entry) is KVCache and entry.keys is None and entry.offset == 0)
            or (type(entry) is ArraysCache and entry.cache == [None, None] and entry.lengths is None
                and entry.left_padding is None)
            for entry in cache
        )  # fmt: skip
        if not fresh or type(holder) is not KVCache:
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


# --- the vision tower ------------------------------------------------------------------------------


class VisionBlock(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "norm1Scale", "norm1Shift", "qkvWeight", "qkvBias", "projWeight", "projBias", "norm2Scale", "norm2Shift",
        "fc1Weight", "fc1Bias")] + [("fc1Out", ctypes.c_int), ("fc2Weight", ctypes.c_void_p),
                                    ("fc2Bias", ctypes.c_void_p)]  # fmt: skip


class VisionEngine:
    """The vision tower's blocks and patch merger on the library (VisionTower.h), reading the model's
    float32 weights where they lie (this object keeps them)."""

    def __init__(self, kernels, tower):
        import mlx.core as mx
        import numpy as np

        self.kernels = kernels
        self.module = tower
        self.arrays = []

        def array(a):
            if a.dtype != mx.float32:
                raise ValueError("a vision weight that is not float32")
            mx.eval(a)
            view = np.asarray(a)
            if not view.flags.c_contiguous:
                raise ValueError("a vision weight that is not contiguous")
            self.arrays.append((a, view))
            return view.ctypes.data

        merger = tower.merger
        if tower.deepstack_visual_indexes or merger.use_postshuffle_norm:
            raise ValueError("a vision tower with deep-stack features")
        self.hidden = tower.config.hidden_size
        self.merge = tower.spatial_merge_size**2
        self.out = merger.linear_fc2.weight.shape[0]
        library = kernels.library
        self.handle = library.orvalen_bridge_vision_tower_new(
            self.hidden, tower.config.num_heads, merger.norm.eps, self.merge, array(merger.norm.weight),
            array(merger.norm.bias), array(merger.linear_fc1.weight), array(merger.linear_fc1.bias),
            merger.linear_fc1.weight.shape[0], array(merger.linear_fc2.weight), array(merger.linear_fc2.bias), self.out,
        )  # fmt: skip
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
                fc1Out=mlp.linear_fc1.weight.shape[0], fc2Weight=array(mlp.linear_fc2.weight),
                fc2Bias=array(mlp.linear_fc2.bias),
            )  # fmt: skip
            _check(library.orvalen_bridge_vision_tower_add_block(self.handle, ctypes.byref(description)), "vision block")
        if not library.orvalen_bridge_vision_tower_is_complete(self.handle):
            raise ValueError("the vision tower's layers do not fit together")

    def __del__(self):
        if getattr(self, "handle", None):
            self.kernels.library.orvalen_bridge_vision_tower_free(self.handle)

    def forward(self, hidden, rotary, patch_counts):
        """The merged image features [patches / merge, out] of the patches' hidden states."""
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


# --- preparing the model ---------------------------------------------------------------------------


class Prepared:
    """What prepare() made of a model for the replacements: its language model's and vision tower's
    engines (or None), and its 4-bit embedding's packed matrix."""

    def __init__(self, text=None, vision=None, embedding=None):
        self.text = text
        self.vision = vision
        self.embedding = embedding  # (the embedding's weight array, PackedMatrix) or None


def prepare(model, kernels):
    """The engines for a model of the shipped architecture (mlx-vlm's qwen3_5, its 4-bit layers as the
    library takes them, its other weights float32); raises ValueError for another model."""
    text = getattr(getattr(model, "language_model", None), "model", None)
    tower = getattr(model, "vision_tower", None)
    if type(text).__name__ != "Qwen3_5Model" or type(tower).__name__ != "VisionModel":
        raise ValueError("not a model of the architecture the library's engines are written for")
    embedding = text.embed_tokens
    if not keeps_quantized(embedding):
        raise ValueError("an embedding that is not 4-bit as the library takes it")
    return Prepared(
        text=TextEngine(kernels, text),
        vision=VisionEngine(kernels, tower),
        embedding=(embedding["weight"], PackedMatrix(kernels, Quantized(embedding))),
    )


# --- the replacements (cpu_backend.py's table) -----------------------------------------------------


def vision_model_call(original, context):
    """The vision tower's call with its blocks and merger on the library; the patch and position
    embeddings and the rotary angles as mlx-vlm computes them."""

    def call(self, hidden_states, grid_thw, **kwargs):
        engine = context.prepared.vision
        if engine is None or engine.module is not self or kwargs:
            return original(self, hidden_states, grid_thw, **kwargs)
        hidden = self.patch_embed(hidden_states)
        hidden = hidden + self.fast_pos_embed_interpolate(grid_thw)
        rotary = self.rot_pos_emb(grid_thw)
        patches = hidden.shape[0]
        counts = []
        for frames, height, width in grid_thw.tolist():
            counts += [int(height) * int(width)] * int(frames)
        return engine.forward(hidden.reshape(patches, -1), rotary.reshape(patches, -1), counts), []

    return call


def text_model_call(original, context):
    """Qwen3_5Model.__call__ on the library's layers for one sequence without padding or masks (what
    mlx-vlm's generation asks for), else mlx-vlm's own."""
    import mlx.core as mx
    from mlx_vlm.models.cache import KVCache

    def call(self, inputs, inputs_embeds=None, mask=None, cache=None, position_ids=None, capture_layer_ids=None,
             hidden_sink=None):  # fmt: skip
        engine = context.prepared.text
        state = None
        h = inputs_embeds
        if engine is not None and mask is None and capture_layer_ids is None and hidden_sink is None:
            if h is None:
                h = self.embed_tokens(inputs)
            if h.ndim == 3 and h.shape[0] == 1 and h.shape[2] == engine.hidden:
                state = engine.state_for(cache)
        if state is None:
            return original(self, inputs, inputs_embeds=inputs_embeds, mask=mask, cache=cache,
                            position_ids=position_ids, capture_layer_ids=capture_layer_ids, hidden_sink=hidden_sink)
        tokens = h.shape[1]
        if position_ids is None:  # as the attention layers make them from the cache's offset
            position_ids = mx.tile(mx.arange(state.tokens, state.tokens + tokens)[None, None], (3, 1, 1))
        cos, sin = engine.rotary(h, position_ids)
        out = engine.forward(state, h, cos, sin)
        for entry in cache:
            if type(entry) is KVCache:
                entry.offset += tokens
        return out

    return call


def embedding_call(original, context):
    """A 4-bit embedding's rows in float32, the type every layer after it computes in."""
    import mlx.core as mx

    def call(self, x):
        y = original(self, x)
        return y.astype(mx.float32) if context.prepared.embedding is not None else y

    return call


def embedding_as_linear(original, context):
    """The tied embedding as the output layer: its packed matrix's int8 product."""

    def as_linear(self, x):
        embedding = context.prepared.embedding
        if embedding is None or embedding[0] is not self["weight"]:
            return original(self, x)
        return context.kernels.packed_product(x, embedding[1])

    return as_linear
