"""The bridge's CPU back end: everything it replaces in mlx and mlx-vlm to run the shipped model on the
CPU, in one table, installed at once and restored at once.

Each entry names the function it replaces (its module and its name there), the package and the
version of that package the replacement was written against, and which of the two ways of running
it belongs to:

  library   the bridge's kernel library (cpu_kernels.py, libOrvalenBridgeKernels.so) runs the model's
            forward passes: the vision tower's blocks, the language model's layers, the 4-bit
            products on int8 activations. mlx-vlm still loads the model, prepares the images and the
            prompt, computes positions and rotary angles, samples and detokenizes.
  python    without the library, the model widened to float32 runs as mlx-vlm runs it, its slowest
            steps spread over CPU streams (cpu_streams.py) and the linear-attention prompt as
            chunked products (gated_delta_cpu.py).
  both      the images of a request prepared side by side and their features put into the prompt at
            once (image_processing.py), and the processor time of a request's phases, reported in
            its statistics (phase_times.py).

The versions are checked once, when the back end is installed: if any package is not the version its
entries were written against, nothing is installed and the model runs as stock mlx-vlm, with one log
line saying why (a replacement relies on the internals of the function it takes the place of).
"""

import importlib
import importlib.metadata
import inspect
from collections.abc import Callable
from dataclasses import dataclass

MLX = "mlx"
MLX_VLM = "mlx-vlm"
LIBRARY = "library"
PYTHON = "python"
BOTH = "both"


@dataclass(frozen=True)
class Replacement:
    package: str  # the distribution that owns the function
    version: str  # the version of it this replacement was written against
    module: str
    name: str  # "function" or "Class.method" within the module
    way: str  # LIBRARY, PYTHON or BOTH
    maker: str  # "module.function" beside this file: maker(original, context) -> the replacement
    does: str  # what the replacement does, for the log

    @property
    def label(self):
        return f"{self.module}.{self.name}"


TABLE = (
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_vl.vision", "VisionModel.__call__", LIBRARY,
                "cpu_kernels.vision_model_call", "vision tower"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_5.language", "Qwen3_5Model.__call__", LIBRARY,
                "cpu_kernels.text_model_call", "language model"),
    Replacement(MLX, "0.32.4", "mlx.nn", "QuantizedEmbedding.__call__", LIBRARY,
                "cpu_kernels.embedding_call", "4-bit embedding rows in float32"),
    Replacement(MLX, "0.32.4", "mlx.nn", "QuantizedEmbedding.as_linear", LIBRARY,
                "cpu_kernels.embedding_as_linear", "output layer on int8 activations"),
    Replacement(MLX, "0.32.4", "mlx.core", "logsumexp", LIBRARY, "cpu_kernels.logsumexp_of_logits",
                "log-sum-exp of the logits"),
    Replacement(MLX, "0.32.4", "mlx.core.fast", "scaled_dot_product_attention", PYTHON,
                "cpu_streams.attention_by_heads", "attention by heads"),
    Replacement(MLX, "0.32.4", "mlx.nn", "GELU.__call__", PYTHON, "cpu_streams.activation_by_rows", "GELU by rows"),
    Replacement(MLX, "0.32.4", "mlx.nn", "Conv1d.__call__", PYTHON,
                "cpu_streams.depthwise_by_tokens", "depthwise convolution by tokens"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_5.language", "swiglu", PYTHON,
                "cpu_streams.gating_by_rows", "SwiGLU by rows"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_vl.vision", "apply_rotary_pos_emb_vision", PYTHON,
                "cpu_streams.rotary_by_tokens", "vision rotary embedding by tokens"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_5.gated_delta", "gated_delta_chunked", PYTHON,
                "gated_delta_cpu.prompts_in_chunks", "linear-attention prompts in chunks"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_5.gated_delta", "gated_delta_ops", PYTHON,
                "gated_delta_cpu.prompts_in_chunks", "linear-attention prompts in chunks"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_vl.processing_qwen3_vl", "Qwen3VLImageProcessor.__call__",
                BOTH, "image_processing.processor_call", "images prepared side by side"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_5.qwen3_5", "Model.merge_input_ids_with_image_features",
                BOTH, "image_processing.features_into_prompt", "image features into the prompt at once"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_5.qwen3_5", "Model.get_input_embeddings", BOTH,
                "phase_times.marks_vision", "phase times"),
    Replacement(MLX_VLM, "0.7.12", "mlx_vlm.models.qwen3_5.language", "LanguageModel.__call__", BOTH,
                "phase_times.marks_generation", "phase times"),
)  # fmt: skip


class Context:
    """What the makers need: the loaded library (cpu_kernels.Kernels) and what cpu_kernels.prepare()
    made of the model, for the library's entries; the CPU streams (cpu_streams.Slicer) for the python
    entries."""

    def __init__(self, kernels=None, prepared=None, slicer=None):
        self.kernels = kernels
        self.prepared = prepared
        self.slicer = slicer


_installed = []  # (owner, attribute, original) in the order they were replaced


def version_mismatch(table=TABLE, installed=None):
    """Why the table does not fit the installed packages (the first package whose version differs),
    or None. `installed` maps a package to its version (for tests); by default the environment's."""
    seen = {}
    for entry in table:
        if entry.package in seen:
            continue
        try:
            version = (
                installed[entry.package]
                if installed is not None
                else importlib.metadata.version(entry.package)
            )
        except (KeyError, importlib.metadata.PackageNotFoundError):
            version = None
        seen[entry.package] = version
        if version != entry.version:
            found = "not installed" if version is None else version
            return f"the CPU back end was written against {entry.package} {entry.version}, this is {found}"
    return None


def install(context, way, table=TABLE, only=None):
    """Replaces the entries of `way` (LIBRARY or PYTHON) and BOTH, or with `only` the entries whose
    `does` is in it; context is handed to each maker. Restores first. Returns the `does` of the
    entries installed, in table order, without repeats. The caller has checked the versions."""
    restore()
    done = []
    for entry in table:
        if only is not None and entry.does not in only:
            continue
        if only is None and entry.way not in (way, BOTH):
            continue
        owner, attribute = _owner(entry)
        original = getattr(owner, attribute)
        stored = inspect.getattr_static(owner, attribute)  # a static method as the class holds it
        replacement = _maker(entry)(original, context)
        if isinstance(stored, staticmethod):
            replacement = staticmethod(replacement)
        setattr(owner, attribute, replacement)
        _installed.append((owner, attribute, stored))
        if entry.does not in done:
            done.append(entry.does)
    return done


def restore():
    """Puts back every function install() replaced."""
    for owner, attribute, original in reversed(_installed):
        setattr(owner, attribute, original)
    _installed.clear()


def installed_count():
    return len(_installed)


def _owner(entry):
    module = importlib.import_module(entry.module)
    *path, attribute = entry.name.split(".")
    owner = module
    for part in path:
        owner = getattr(owner, part)
    return owner, attribute


def _maker(entry) -> Callable:
    module, _, function = entry.maker.rpartition(".")
    return getattr(importlib.import_module(module), function)
