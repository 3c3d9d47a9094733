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

Code paths: the library is built for every x86-64 processor and chooses, once loaded, each kernel's
path from the instructions this processor reports (AVX2 the floor; AVX-VNNI, AVX-512 with VNNI and
BF16 where there are). Each wide path first proves itself against the AVX2 path on small products
and is refused when it differs beyond its tolerance; `paths` holds the library's report, a line per
kernel saying which path it takes and which it refused and why, which the bridge logs.
ORVALEN_BRIDGE_TEST_KERNEL_PATHS (tests and benchmarks only) names the paths the library may take,
separated by commas ("avx2" plays a processor with AVX2 alone).
"""

import ctypes
import os
import struct

LIBRARY_NAME = "libOrvalenBridgeKernels.so"
LIBRARY_VARIABLE = "ORVALEN_BRIDGE_KERNELS_LIBRARY"
PATHS_VARIABLE = "ORVALEN_BRIDGE_TEST_KERNEL_PATHS"
VERSION = 7  # the library's orvalen_bridge_kernels_version() this module is written for
REPORT_BYTES = 4096
VERSION_FUNCTION = "orvalen_bridge_kernels_version"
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
    return os.environ.get(LIBRARY_VARIABLE) or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME
    )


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
    if (
        program_offset + program_size * program_count > size
        or section_offset + section_size * section_count > size
    ):
        return f"it is {size} bytes, shorter than its ELF headers say (cut off?)"
    if len(data) < max(
        program_offset + program_size * program_count, section_offset + section_size * section_count
    ):
        return "its headers could not be read"
    for index in range(program_count):
        kind, _, offset, _, _, file_size, _, _ = PROGRAM_HEADER.unpack_from(
            data, program_offset + index * program_size
        )
        if kind == PT_LOAD and offset + file_size > size:
            return f"it is {size} bytes, but a segment it loads ends at byte {offset + file_size} (cut off?)"
    for index in range(section_count):
        _, kind, _, _, offset, length, *_ = SECTION_HEADER.unpack_from(
            data, section_offset + index * section_size
        )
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
        if (
            header is not None
            and header[0] == b"\x7fELF"
            and header[11] + header[16] * header[17] > len(data)
        ):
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
    use), also while tokens are generated: a token's step streams the weights from memory, and on 8
    cores 4 threads generated 54 tokens a second where 8 generate 83 (about 66 against 78
    processor-ms a token; bench/bridge_model.py measures it); its kernels' paths chosen among `allowed`
    (path names separated by commas; by default every path, or what PATHS_VARIABLE names)."""

    def __init__(self, threads=None, path=None, allowed=None, tolerance_scale=1.0):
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
        self.paths = self._choose_paths(
            os.environ.get(PATHS_VARIABLE, "") if allowed is None else allowed, tolerance_scale
        )
        import cpu_streams

        self.threads = threads or cpu_streams.core_count()
        self._count = None
        self.use_threads(self.threads)

    def _choose_paths(self, allowed, tolerance_scale):
        """The library's report of the paths it chose: a line per kernel."""
        report = ctypes.create_string_buffer(REPORT_BYTES)
        code = self.library.orvalen_bridge_kernels_choose_paths(
            allowed.encode(), tolerance_scale, report, REPORT_BYTES
        )
        if code == 1:
            raise Unavailable(f"{PATHS_VARIABLE}={allowed!r} names a path the library does not know")
        _check(code, "choice of paths")
        return report.value.decode().splitlines()

    def use_threads(self, count):
        """Makes the library's compute threads `count` many, unless they are."""
        if self._count != count:
            _check(self.library.orvalen_bridge_kernels_set_threads(count), "threads")
            self._count = count

    def log_sum_exp(self, values):
        """log Σ e^v over a contiguous float32 numpy array of values."""
        total = ctypes.c_float()
        _check(self.library.orvalen_bridge_log_sum_exp(values.ctypes.data, values.size, ctypes.byref(total)),
               "log-sum-exp")  # fmt: skip
        return total.value

    def packed_rows(self, matrix, rows):
        """The rows [count] (numpy int32) of a PackedMatrix as mlx's dequantize gives them, in float32."""
        import mlx.core as mx
        import numpy as np

        out = np.empty((rows.size, matrix.inner), dtype=np.float32)
        _check(self.library.orvalen_bridge_packed_matrix_rows(matrix.handle, rows.ctypes.data, rows.size,
                                                              out.ctypes.data), "embedding lookup")  # fmt: skip
        return mx.array(out)

    def packed_product(self, x, matrix):
        """x @ W.T for a PackedMatrix, x rounded to int8 in the weights' groups; float32."""
        import mlx.core as mx
        import numpy as np

        rows = x.size // x.shape[-1]
        mx.eval(x)
        source = np.ascontiguousarray(np.asarray(x.astype(mx.float32)), dtype=np.float32)
        out = np.empty((*x.shape[:-1], matrix.features), dtype=np.float32)
        _check(
            self.library.orvalen_bridge_packed_product(
                matrix.handle, source.ctypes.data, rows, out.ctypes.data
            ),
            "int8 product",
        )
        return mx.array(out)


def _declare(library):
    pointer, number = ctypes.c_void_p, ctypes.c_int
    library.orvalen_bridge_kernels_set_threads.argtypes = [number]
    library.orvalen_bridge_kernels_choose_paths.argtypes = [
        ctypes.c_char_p,
        ctypes.c_double,
        ctypes.c_char_p,
        number,
    ]
    library.orvalen_bridge_packed_matrix_new.argtypes = [
        pointer,
        pointer,
        pointer,
        number,
        number,
        number,
        number,
    ]
    library.orvalen_bridge_packed_matrix_new.restype = pointer
    library.orvalen_bridge_packed_matrix_free.argtypes = [pointer]
    library.orvalen_bridge_packed_product.argtypes = [pointer, pointer, number, pointer]
    library.orvalen_bridge_packed_matrix_rows.argtypes = [pointer, pointer, number, pointer]
    library.orvalen_bridge_log_sum_exp.argtypes = [pointer, number, ctypes.POINTER(ctypes.c_float)]
    library.orvalen_bridge_text_model_new.argtypes = [number, ctypes.c_float, pointer]
    library.orvalen_bridge_text_model_new.restype = pointer
    library.orvalen_bridge_text_model_add_linear_attention.argtypes = [
        pointer,
        ctypes.POINTER(LinearAttentionLayer),
    ]
    library.orvalen_bridge_text_model_add_attention.argtypes = [pointer, ctypes.POINTER(AttentionLayer)]
    library.orvalen_bridge_text_model_is_complete.argtypes = [pointer]
    library.orvalen_bridge_text_model_free.argtypes = [pointer]
    library.orvalen_bridge_text_state_new.argtypes = [pointer]
    library.orvalen_bridge_text_state_new.restype = pointer
    library.orvalen_bridge_text_state_free.argtypes = [pointer]
    library.orvalen_bridge_text_forward.argtypes = [
        pointer,
        pointer,
        pointer,
        number,
        pointer,
        pointer,
        number,
        pointer,
    ]
    library.orvalen_bridge_vision_tower_new.argtypes = [
        number,
        number,
        ctypes.c_float,
        number,
        Weight,
        pointer,
        number,
        pointer,
        pointer,
        Weight,
        pointer,
        number,
        Weight,
        pointer,
        number,
    ]
    library.orvalen_bridge_vision_tower_new.restype = pointer
    library.orvalen_bridge_vision_tower_add_block.argtypes = [pointer, ctypes.POINTER(VisionBlock)]
    library.orvalen_bridge_vision_tower_is_complete.argtypes = [pointer]
    library.orvalen_bridge_vision_tower_free.argtypes = [pointer]
    library.orvalen_bridge_vision_forward.argtypes = [
        pointer,
        pointer,
        pointer,
        number,
        pointer,
        pointer,
        pointer,
        number,
        pointer,
    ]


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
    from mlx import nn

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
        self.inner = quantized.inner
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
        self.handle = library.orvalen_bridge_text_model_new(
            self.hidden, args.rms_norm_eps, array(text_model.norm.weight)
        )
        if not self.handle:
            raise MemoryError("the language model's layers")
        self.rotary = None
        for layer in text_model.layers:
            mlp = layer.mlp
            feed_forward = {
                "gate": packed(mlp.gate_proj),
                "up": packed(mlp.up_proj),
                "down": packed(mlp.down_proj),
            }
            norms = {
                "inputNorm": array(layer.input_layernorm.weight),
                "postNorm": array(layer.post_attention_layernorm.weight),
            }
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
                code = library.orvalen_bridge_text_model_add_linear_attention(
                    self.handle, ctypes.byref(description)
                )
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
        self.kernels.use_threads(self.kernels.threads)
        mx.eval(hidden, cos, sin)
        x = np.ascontiguousarray(np.asarray(hidden.astype(mx.float32)).reshape(tokens, self.hidden))
        c = np.ascontiguousarray(np.asarray(cos.astype(mx.float32)).reshape(tokens, -1))
        s = np.ascontiguousarray(np.asarray(sin.astype(mx.float32)).reshape(tokens, -1))
        out = np.empty_like(x)
        _check(
            self.kernels.library.orvalen_bridge_text_forward(
                self.handle,
                state.handle,
                x.ctypes.data,
                tokens,
                c.ctypes.data,
                s.ctypes.data,
                c.shape[1],
                out.ctypes.data,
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


class Weight(ctypes.Structure):
    """A weight matrix as the library takes it: float32 values, or the bits of bfloat16 ones."""

    _fields_ = [("values", ctypes.c_void_p), ("bfloat16", ctypes.c_int)]


class VisionBlock(ctypes.Structure):
    _fields_ = [
        ("norm1Scale", ctypes.c_void_p), ("norm1Shift", ctypes.c_void_p), ("qkvWeight", Weight),
        ("qkvBias", ctypes.c_void_p), ("projWeight", Weight), ("projBias", ctypes.c_void_p),
        ("norm2Scale", ctypes.c_void_p), ("norm2Shift", ctypes.c_void_p), ("fc1Weight", Weight),
        ("fc1Bias", ctypes.c_void_p), ("fc1Out", ctypes.c_int), ("fc2Weight", Weight), ("fc2Bias", ctypes.c_void_p),
    ]  # fmt: skip


def vision_linear_layers(tower):
    """The vision tower's linear layers whose weights the library repacks: each block's and the
    merger's (their weights stay as shipped, bfloat16, until then; the patch embedding is converted
    with the rest, as its weight sets the type mlx-vlm casts the pixels to)."""
    layers = []
    for block in tower.blocks:
        layers += [block.attn.qkv, block.attn.proj, block.mlp.linear_fc1, block.mlp.linear_fc2]
    return layers + [tower.merger.linear_fc1, tower.merger.linear_fc2]


class VisionEngine:
    """The vision tower from its patch embedding to its patch merger on the library (VisionTower.h).
    The linear layers' weights are repacked by the library (float32 or bfloat16, as they come); the
    norms and biases are read where they lie (this object keeps them). The position embeddings and
    rotary angles of an image depend only on its grid: they are computed once per grid, as mlx-vlm
    computes them, and kept (a few grids)."""

    KEPT_GRIDS = 8

    def __init__(self, kernels, tower):
        import mlx.core as mx
        import numpy as np

        self.kernels = kernels
        self.module = tower
        self.arrays = []
        self.grids = {}  # (frames, height, width): (position embeddings, cos, sin), numpy float32
        weights = []  # kept until the library has repacked them

        def array(a):
            if a.dtype != mx.float32:
                raise ValueError("a vision norm or bias that is not float32")
            mx.eval(a)
            view = np.asarray(a)
            if not view.flags.c_contiguous:
                raise ValueError("a vision weight that is not contiguous")
            self.arrays.append((a, view))
            return view.ctypes.data

        def weight(a):
            if a.dtype not in (mx.float32, mx.bfloat16):
                raise ValueError("a vision weight that is neither float32 nor bfloat16")
            mx.eval(a)
            view = np.ascontiguousarray(np.asarray(a.view(mx.uint16) if a.dtype == mx.bfloat16 else a))
            weights.append(view)
            return Weight(view.ctypes.data, 1 if a.dtype == mx.bfloat16 else 0)

        merger = tower.merger
        if tower.deepstack_visual_indexes or merger.use_postshuffle_norm:
            raise ValueError("a vision tower with deep-stack features")
        self.hidden = tower.config.hidden_size
        self.merge = tower.spatial_merge_size**2
        self.out = merger.linear_fc2.weight.shape[0]
        patch = tower.patch_embed
        # mlx-vlm's Conv3d reads a patch's values as (frame, row, column, channel); the processor gives
        # them as (channel, frame, row, column): the weight's columns are put in the processor's order.
        patch_weight = patch.proj.weight  # [hidden, frames, rows, columns, channels]
        patch_weight = patch_weight.transpose(0, 4, 1, 2, 3).reshape(patch_weight.shape[0], -1)
        self.patch_values = patch_weight.shape[1]
        library = kernels.library
        self.handle = library.orvalen_bridge_vision_tower_new(
            self.hidden, tower.config.num_heads, merger.norm.eps, self.merge, weight(patch_weight),
            array(patch.proj.bias), self.patch_values, array(merger.norm.weight), array(merger.norm.bias),
            weight(merger.linear_fc1.weight), array(merger.linear_fc1.bias), merger.linear_fc1.weight.shape[0],
            weight(merger.linear_fc2.weight), array(merger.linear_fc2.bias), self.out,
        )  # fmt: skip
        if not self.handle:
            raise MemoryError("the vision tower")
        for block in tower.blocks:
            attention, mlp = block.attn, block.mlp
            description = VisionBlock(
                norm1Scale=array(block.norm1.weight), norm1Shift=array(block.norm1.bias),
                qkvWeight=weight(attention.qkv.weight), qkvBias=array(attention.qkv.bias),
                projWeight=weight(attention.proj.weight), projBias=array(attention.proj.bias),
                norm2Scale=array(block.norm2.weight), norm2Shift=array(block.norm2.bias),
                fc1Weight=weight(mlp.linear_fc1.weight), fc1Bias=array(mlp.linear_fc1.bias),
                fc1Out=mlp.linear_fc1.weight.shape[0], fc2Weight=weight(mlp.linear_fc2.weight),
                fc2Bias=array(mlp.linear_fc2.bias),
            )  # fmt: skip
            _check(
                library.orvalen_bridge_vision_tower_add_block(self.handle, ctypes.byref(description)),
                "vision block",
            )
            weights.clear()
        if not library.orvalen_bridge_vision_tower_is_complete(self.handle):
            raise ValueError("the vision tower's layers do not fit together")

    def __del__(self):
        if getattr(self, "handle", None):
            self.kernels.library.orvalen_bridge_vision_tower_free(self.handle)

    def grid(self, frames, height, width):
        """The position embeddings [patches, hidden] and the rotary angles' cos and sin [patches, head]
        of an image of that grid, as mlx-vlm computes them (its fast_pos_embed_interpolate and
        rot_pos_emb), kept for the next image of the grid."""
        import mlx.core as mx
        import numpy as np

        key = (frames, height, width)
        found = self.grids.pop(key, None)
        if found is None:
            grid = mx.array([key])
            positions = self.module.fast_pos_embed_interpolate(grid).astype(mx.float32)
            rotary = self.module.rot_pos_emb(grid)
            angles = mx.concatenate([rotary, rotary], axis=-1)
            cos, sin = mx.cos(angles), mx.sin(angles)
            mx.eval(positions, cos, sin)
            found = tuple(
                np.ascontiguousarray(np.asarray(a), dtype=np.float32) for a in (positions, cos, sin)
            )
            if len(self.grids) >= self.KEPT_GRIDS:
                self.grids.pop(next(iter(self.grids)))
        self.grids[key] = found  # the most recent last
        return found

    def forward(self, pixels, grids):
        """The merged image features [patches / merge, out] of the images' patches [patches, values]
        (as the processor gives them) and grids [(frames, height, width)]."""
        import mlx.core as mx
        import numpy as np

        self.kernels.use_threads(self.kernels.threads)
        parts = [self.grid(*grid) for grid in grids]
        positions, cos, sin = (np.concatenate([part[i] for part in parts]) if len(parts) > 1 else parts[0][i]
                               for i in range(3))  # fmt: skip
        counts = np.ascontiguousarray(
            [frames * height * width for frames, height, width in grids], dtype=np.int32
        )
        mx.eval(pixels)
        x = np.ascontiguousarray(np.asarray(pixels.astype(mx.float32)), dtype=np.float32)
        patches = x.shape[0]
        if x.shape[1] != self.patch_values or patches != positions.shape[0]:
            raise ValueError("patches that are not the vision tower's")
        out = np.empty((patches // self.merge, self.out), dtype=np.float32)
        _check(
            self.kernels.library.orvalen_bridge_vision_forward(
                self.handle,
                x.ctypes.data,
                positions.ctypes.data,
                patches,
                cos.ctypes.data,
                sin.ctypes.data,
                counts.ctypes.data,
                counts.size,
                out.ctypes.data,
            ),
            "vision tower",
        )
        return mx.array(out)


# --- preparing the model ---------------------------------------------------------------------------


class Prepared:
    """What prepare() made of a model for the replacements: its language model's and vision tower's
    engines (or None), and its 4-bit embedding's packed matrix. Once prepared, mlx's own copies of what
    the library repacked are released (`released`): the model then runs on the library only."""

    def __init__(self, text=None, vision=None, embedding=None):
        self.text = text
        self.vision = vision
        self.embedding = embedding  # (the embedding module, PackedMatrix) or None
        self.released = False


class ReleasedWeights(RuntimeError):
    """mlx-vlm's own code was asked to run a layer whose weights were handed to the library."""

    def __init__(self, what):
        super().__init__(
            f"mlx-vlm's own {what} cannot run: its weights were handed to the bridge's kernel library"
        )


RELEASED_NAMES = ("weight", "scales", "biases")


def release_weights(layers):
    """Replaces the weights (and the scales and biases of 4-bit layers) of `layers` with empty arrays,
    so that mlx's copies of what the library repacked are freed. A layer's float bias stays: the library
    reads it where it lies."""
    import mlx.core as mx
    from mlx import nn

    for layer in layers:
        names = (
            RELEASED_NAMES if isinstance(layer, (nn.QuantizedLinear, nn.QuantizedEmbedding)) else ("weight",)
        )
        layer.update({name: mx.zeros((0,), dtype=layer[name].dtype) for name in names if name in layer})


def language_layers(text_model):
    """The language model's 4-bit layers that the library repacks (TextEngine), and its embedding."""
    layers = [text_model.embed_tokens]
    for layer in text_model.layers:
        attention = layer.linear_attn if layer.is_linear else layer.self_attn
        names = ("in_proj_qkv", "in_proj_z", "in_proj_b", "in_proj_a", "out_proj") if layer.is_linear else (
            "q_proj", "k_proj", "v_proj", "o_proj")  # fmt: skip
        layers += [getattr(attention, name) for name in names]
        layers += [layer.mlp.gate_proj, layer.mlp.up_proj, layer.mlp.down_proj]
    return layers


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
    prepared = Prepared(
        text=TextEngine(kernels, text),
        vision=VisionEngine(kernels, tower),
        embedding=(embedding, PackedMatrix(kernels, Quantized(embedding))),
    )
    release_weights(language_layers(text) + vision_linear_layers(tower))
    prepared.released = True
    return prepared


# --- the replacements (cpu_backend.py's table) -----------------------------------------------------


def vision_model_call(original, context):
    """The vision tower's call on the library, from the patch embedding to the merger; the position
    embeddings and the rotary angles as mlx-vlm computes them, once per grid."""

    def call(self, hidden_states, grid_thw, **kwargs):
        engine = context.prepared.vision
        if engine is None or engine.module is not self or kwargs:
            if context.prepared.released:
                raise ReleasedWeights("vision tower")
            return original(self, hidden_states, grid_thw, **kwargs)
        grids = [(int(frames), int(height), int(width)) for frames, height, width in grid_thw.tolist()]
        return engine.forward(hidden_states.reshape(hidden_states.shape[0], -1), grids), []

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
            if context.prepared.released:
                raise ReleasedWeights("language model (batched, padded or masked)")
            return original(
                self,
                inputs,
                inputs_embeds=inputs_embeds,
                mask=mask,
                cache=cache,
                position_ids=position_ids,
                capture_layer_ids=capture_layer_ids,
                hidden_sink=hidden_sink,
            )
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
    """A 4-bit embedding's rows in float32, the type every layer after it computes in: the tied
    embedding's from its packed matrix on the library (as mlx's dequantize gives them, widened)."""
    import mlx.core as mx
    import numpy as np

    def call(self, x):
        embedding = context.prepared.embedding
        if embedding is None:
            return original(self, x)
        if embedding[0] is not self:
            return original(self, x).astype(mx.float32)
        mx.eval(x)
        rows = np.ascontiguousarray(np.asarray(x.astype(mx.int32)).reshape(-1))
        return context.kernels.packed_rows(embedding[1], rows).reshape(*x.shape, -1)

    return call


LOGITS_AT_LEAST = 4096  # values of one row from which log-sum-exp runs on the library


def logsumexp_of_logits(original, context):
    """mx.logsumexp of one float32 row of logits (a generated token's, over the vocabulary) on the
    library, whose exp runs eight at a time on every compute thread; mlx computes one exp at a time
    on one thread (about 2.5 ms for the model's 248,320 logits). Anything else is mlx's own."""
    import mlx.core as mx
    import numpy as np

    def logsumexp(a, axis=None, keepdims=False, **kwargs):
        row = (
            not kwargs
            and isinstance(a, mx.array)
            and a.dtype == mx.float32
            and a.ndim >= 1
            and axis in (-1, a.ndim - 1)
            and a.size == a.shape[-1] >= LOGITS_AT_LEAST
        )
        if not row:
            return original(a, axis=axis, keepdims=keepdims, **kwargs)
        mx.eval(a)
        values = np.ascontiguousarray(np.asarray(a).reshape(-1))
        total = context.kernels.log_sum_exp(values)
        return mx.array(total, dtype=mx.float32).reshape((1,) * a.ndim if keepdims else (1,) * (a.ndim - 1))

    return logsumexp


def embedding_as_linear(original, context):
    """The tied embedding as the output layer: its packed matrix's int8 product."""

    def as_linear(self, x):
        embedding = context.prepared.embedding
        if embedding is None or embedding[0] is not self:
            return original(self, x)
        return context.kernels.packed_product(x, embedding[1])

    return as_linear
