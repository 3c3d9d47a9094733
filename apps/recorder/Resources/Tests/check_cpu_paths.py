"""Runs the bridge's CPU paths (cpu_streams.py, openblas_threads.py, and with gated_delta_cpu.py the
whole model; the bridge's kernels, cpu_kernels.py and the library ORVALEN_BRIDGE_KERNELS_LIBRARY
names) against mlx and mlx-vlm as they are, for test_cpu_paths.py and test_cpu_kernels.py. Needs mlx
and mlx-vlm, so it runs in the bridge's Python environment (.deps/bridge-venv), not in the test
runner's. Prints one JSON object.

  check_cpu_paths.py --steps               each split step against the unsplit one, on small inputs
  check_cpu_paths.py --blas                OpenBLAS's thread count around one_thread() and while
                                           decoding
  check_cpu_paths.py --idle                how long OpenBLAS's idle pool stays runnable after a
                                           product
  check_cpu_paths.py --model FOLDER IMAGE  a few tokens' logits with and without the CPU paths
  check_cpu_paths.py --kernels             each step of the bridge's kernels against mlx's, on small
                                           shapes
  check_cpu_paths.py --kernel-model FOLDER IMAGE
                                           a few tokens' logits of a 4-bit model, widened to float32
                                           without the kernels and kept 4-bit with them
"""

import json
import os
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the shipped resources folder clean
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import openblas_threads  # noqa: E402

openblas_threads.spin_briefly()  # before mlx loads OpenBLAS, as the bridge does

import mlx.core as mx  # noqa: E402
import mlx.nn as nn  # noqa: E402

import cpu_kernels  # noqa: E402
import cpu_streams  # noqa: E402

STREAMS = 3
KERNEL_THREADS = 3
IDLE_WINDOW_S = 0.3  # longer than the default spin (2^28 cycles, about 0.1 s), short for a test


def normal(*shape):
    return mx.random.normal(shape)


def step_cases():
    """name: (step, inputs). Sizes are small; the test lowers the split threshold to 1 so that every
    step is cut, and shapes that do not divide evenly by the streams are on purpose. Each step looks
    up the function it calls when it runs, so that it meets what install() put there."""
    from mlx_vlm.models.qwen3_5 import language
    from mlx_vlm.models.qwen3_vl import vision

    def attention(**options):
        return lambda q, k, v: mx.fast.scaled_dot_product_attention(q, k, v, scale=0.25, **options)

    convolution = nn.Conv1d(10, 10, 4, groups=10, bias=True)
    gelu = nn.GELU(approx="tanh")
    return {
        "attention, one key head per query head": (
            attention(), (normal(1, 5, 7, 16), normal(1, 5, 9, 16), normal(1, 5, 9, 16))
        ),
        "attention, four query heads per key head, causal": (
            attention(mask="causal"), (normal(1, 8, 6, 16), normal(1, 2, 6, 16), normal(1, 2, 6, 16))
        ),
        "attention, two query heads per key head, a mask per head": (
            attention(mask=mx.random.uniform(shape=(1, 6, 5, 7)) < 0.7),
            (normal(1, 6, 5, 8), normal(1, 3, 7, 8), normal(1, 3, 7, 8)),
        ),
        "attention, a mask for all heads": (
            attention(mask=mx.random.uniform(shape=(5, 7)) < 0.7),
            (normal(1, 4, 5, 8), normal(1, 4, 7, 8), normal(1, 4, 7, 8)),
        ),
        "GELU": (gelu, (normal(11, 6),)),
        "SwiGLU": (lambda gate, x: language.swiglu(gate, x), (normal(1, 10, 6), normal(1, 10, 6))),
        "vision rotary embedding": (
            lambda tensor, frequencies: vision.apply_rotary_pos_emb_vision(tensor, frequencies),
            (normal(1, 1, 13, 3, 8), normal(13, 4)),
        ),
        "depthwise convolution": (convolution, (normal(1, 17, 10),)),
    }


def check_steps():
    cpu_streams.SPLIT_MIN_ELEMENTS = 1
    mx.random.seed(3)
    cases = step_cases()
    cuts = []
    original_map = cpu_streams.Slicer.map

    def counting_map(self, step, ranges, slice_inputs):
        cuts.append(len(ranges))
        return original_map(self, step, ranges, slice_inputs)

    cpu_streams.Slicer.map = counting_map
    results = {}
    for name, (step, inputs) in cases.items():
        mx.eval(inputs)
        cpu_streams.uninstall()
        expected = step(*inputs)
        installed = cpu_streams.install(STREAMS)
        cuts.clear()
        actual = step(*inputs)
        scale = mx.abs(expected).max().item()
        results[name] = {
            "installed": installed,
            "slices": max(cuts, default=0),
            "same_shape": actual.shape == expected.shape,
            "bitwise": actual.shape == expected.shape and mx.array_equal(actual, expected).item(),
            "error": mx.abs(actual - expected).max().item() / scale if actual.shape == expected.shape else None,
        }
    cpu_streams.uninstall()
    return results


def check_blas():
    library = openblas_threads.loaded_library()
    if library is None:
        return {"found": False}
    before = library.openblas_get_num_threads()
    with openblas_threads.one_thread():
        inside = library.openblas_get_num_threads()
    try:
        with openblas_threads.one_thread():
            raise RuntimeError("leaves the block")
    except RuntimeError:
        pass
    after = library.openblas_get_num_threads()
    logits = mx.array([1.0, 2.0])
    with openblas_threads.fewer_threads_for_decoding(2) as options:
        (processor,) = options["logits_processors"]
        prompt = library.openblas_get_num_threads()
        unchanged = processor(mx.array([3]), logits) is logits
        decoding = library.openblas_get_num_threads()
    return {
        "found": True,
        "before": before,
        "inside": inside,
        "after": after,
        "during_prompt": prompt,
        "decoding": decoding,
        "after_decoding": library.openblas_get_num_threads(),
        "logits_unchanged": unchanged,
    }


def runnable_seconds():
    """How long this process's threads have been runnable, on a core or waiting for one, in all
    (the kernel's schedstat). A spinning thread is runnable all the time, however busy the machine;
    a sleeping one is not."""
    total_ns = 0
    for thread in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{thread}/schedstat") as schedstat:
                on_core_ns, waiting_ns, _ = schedstat.read().split()
        except FileNotFoundError:  # the thread ended
            continue
        total_ns += int(on_core_ns) + int(waiting_ns)
    return total_ns / 1e9


def check_idle():
    """The longest time this process's threads were runnable in a window of IDLE_WINDOW_S right
    after a product on the whole OpenBLAS pool, over three tries: the pool's spin."""
    library = openblas_threads.loaded_library()
    if library is None:
        return {"found": False}
    matrix = mx.random.normal((512, 512))
    mx.eval(matrix)
    windows = []
    for _ in range(3):
        mx.eval(matrix @ matrix)
        before = runnable_seconds()
        time.sleep(IDLE_WINDOW_S)
        windows.append(runnable_seconds() - before)
    return {"found": True, "threads": library.openblas_get_num_threads(), "idle_runnable_s": max(windows)}


def greedy_logits(backend, image, max_tokens=6):
    """The text and each step's logits of the backend's greedy reply to one image."""
    import mlx_bridge

    content = [{"type": "image", "imagePath": image}, {"type": "text", "text": "Describe."}]
    images, texts = mlx_bridge.split_content([{"role": "user", "content": content}])
    prompt = backend.apply_chat_template(backend.processor, backend.model.config, texts[0], num_images=1)
    logits = []

    def keep(tokens, step_logits):
        logits.append(step_logits)
        return step_logits

    with backend.decoding() as options:
        processors = [keep, *options.get("logits_processors", [])]
        result = backend.generate_function(
            backend.model, backend.processor, prompt, images, max_tokens=max_tokens, verbose=False,
            logits_processors=processors,
        )  # fmt: skip
    mx.eval(logits)
    return result.text, logits


def compared_logits(text, actual, expected_text, expected):
    scale = max(mx.abs(step).max().item() for step in expected)
    return {
        "steps": len(actual),
        "same_text": text == expected_text,
        "error": max(mx.abs(a - e).max().item() for a, e in zip(actual, expected)) / scale,
    }


def check_model(folder, image):
    """Greedy tokens and their logits from the bridge's backend, first as mlx-vlm runs the model,
    then with the CPU paths (every step split, however small, and tokens generated on fewer
    OpenBLAS threads)."""
    import mlx_bridge

    use_cpu_paths = mlx_bridge.use_cpu_paths
    mlx_bridge.use_cpu_paths = lambda kernels=None: mlx_bridge.no_options
    backend = mlx_bridge.MlxVlmBackend(folder, 1 << 40)
    expected_text, expected = greedy_logits(backend, image)
    cpu_streams.SPLIT_MIN_ELEMENTS = 1
    backend.decoding = use_cpu_paths()
    text, actual = greedy_logits(backend, image)
    return compared_logits(text, actual, expected_text, expected)


def compared(actual, expected):
    scale = mx.abs(expected).max().item()
    same_shape = actual.shape == expected.shape
    return {
        "same_shape": same_shape,
        "same_type": actual.dtype == expected.dtype,
        "bitwise": same_shape and mx.array_equal(actual, expected).item(),
        "error": mx.abs(actual - expected).max().item() / scale if same_shape else None,
    }


class Holder(nn.Module):
    """A model of one layer, for prepare()."""

    def __init__(self, layer):
        super().__init__()
        self.layer = layer


def quantized_linear(inner, features, bias, bits=4, group_size=64):
    layer = nn.Linear(inner, features, bias=bias)
    layer.update({name: value.astype(mx.bfloat16) for name, value in layer.parameters().items()})
    return nn.QuantizedLinear.from_linear(layer, group_size=group_size, bits=bits)


def widened_linear(layer):
    """What the bridge's widening makes of a quantized layer: nn.Linear with the float32 weight."""
    weight = mx.dequantize(layer["weight"], layer["scales"], layer["biases"], layer.group_size, layer.bits)
    plain = nn.Linear(weight.shape[1], weight.shape[0], bias="bias" in layer)
    plain.weight = weight.astype(mx.float32)
    if "bias" in layer:
        plain.bias = layer["bias"].astype(mx.float32)
    return plain


def check_kernels(kernels):
    mx.random.seed(5)
    installed = cpu_kernels.install(kernels)
    results = {"installed": installed}
    layers = {
        "linear": quantized_linear(128, 40, bias=False),
        "linear with a bias": quantized_linear(96, 24, bias=True, group_size=32),
    }
    for name, layer in layers.items():
        widened = widened_linear(layer)
        cpu_kernels.prepare(Holder(layer))
        for rows in (1, 3, 9):
            x = mx.random.normal((1, rows, layer["weight"].shape[1] * 8))
            expected = widened(x)
            results[f"{name}, {rows} row{'s' if rows > 1 else ''}"] = compared(layer(x), expected)

    vocabulary = nn.Embedding(50, 128)
    vocabulary.weight = vocabulary.weight.astype(mx.bfloat16)
    embedding = nn.QuantizedEmbedding.from_embedding(vocabulary, group_size=64, bits=4)
    widened = mx.dequantize(embedding["weight"], embedding["scales"], embedding["biases"], 64, 4).astype(mx.float32)
    cpu_kernels.prepare(Holder(embedding))
    tokens = mx.array([[3, 0, 49, 7]])
    results["embedding lookup"] = compared(embedding(tokens), widened[tokens])
    hidden = mx.random.normal((1, 1, 128))
    results["embedding as the output layer, 1 row"] = compared(embedding.as_linear(hidden), hidden @ widened.T)

    eight_bit = quantized_linear(128, 16, bias=False, bits=8)
    cpu_kernels.prepare(Holder(eight_bit))
    x = mx.random.normal((1, 1, 128))
    expected = mx.quantized_matmul(
        x, eight_bit["weight"], eight_bit["scales"], eight_bit["biases"], transpose=True, group_size=64, bits=8
    )
    results["8-bit layer, left to mlx"] = compared(eight_bit(x), expected)

    for name, (heads, key_heads, length, key_length) in {
        "causal attention, a whole prompt": (4, 2, 40, 40),
        "causal attention, a chunk after cached keys": (6, 2, 24, 61),
    }.items():
        queries = mx.random.normal((1, heads, length, 16))
        keys, values = mx.random.normal((1, key_heads, key_length, 16)), mx.random.normal((1, key_heads, key_length, 16))
        mx.eval(queries, keys, values)
        cpu_kernels.uninstall()
        expected = mx.fast.scaled_dot_product_attention(queries, keys, values, scale=0.25, mask="causal")
        cpu_kernels.install(kernels)
        results[name] = compared(
            mx.fast.scaled_dot_product_attention(queries, keys, values, scale=0.25, mask="causal"), expected
        )

    gelu = nn.GELU(approx="tanh")
    large = mx.random.normal((300, 256)) * 3  # above cpu_kernels.GELU_MIN_ELEMENTS
    results["GELU, tanh form"] = compared(gelu(large), nn.gelu_approx(large))
    small = mx.random.normal((30, 16)) * 3
    results["GELU, tanh form, small"] = compared(gelu(small), nn.gelu_approx(small))

    from mlx_vlm.models.qwen3_vl import vision

    attention = vision.Attention(dim=48, num_heads=3)
    x = mx.random.normal((25, 48))
    rotary = vision.VisionRotaryEmbedding(16)(25)  # head width 16: 8 rotary frequencies per token
    bounds = mx.array([0, 7, 14, 25])  # two images of 7 patches, then one of 11
    cpu_kernels.uninstall()
    expected = attention(x, cu_seqlens=bounds, rotary_pos_emb=rotary)
    cpu_kernels.install(kernels)
    results["vision attention, images of 7, 7 and 11 patches"] = compared(
        attention(x, cu_seqlens=bounds, rotary_pos_emb=rotary), expected
    )
    return results


def check_kernel_model(folder, image):
    """Greedy tokens and their logits from the bridge's backend: first widened to float32 without
    the kernels, then kept 4-bit with them."""
    import os

    import mlx_bridge
    library = os.environ.get(cpu_kernels.LIBRARY_VARIABLE)
    os.environ[cpu_kernels.LIBRARY_VARIABLE] = "/nonexistent/" + cpu_kernels.LIBRARY_NAME
    expected_text, expected = greedy_logits(mlx_bridge.MlxVlmBackend(folder, 1 << 40), image)
    os.environ[cpu_kernels.LIBRARY_VARIABLE] = library
    text, actual = greedy_logits(mlx_bridge.MlxVlmBackend(folder, 1 << 40), image)
    return {"kept": len(cpu_kernels._prepared), **compared_logits(text, actual, expected_text, expected)}


def main():
    if sys.argv[1:] == ["--steps"]:
        result = check_steps()
    elif sys.argv[1:] == ["--blas"]:
        result = check_blas()
    elif sys.argv[1:] == ["--idle"]:
        result = check_idle()
    elif len(sys.argv) == 4 and sys.argv[1] == "--model":
        result = check_model(sys.argv[2], sys.argv[3])
    elif sys.argv[1:] == ["--kernels"]:
        result = check_kernels(cpu_kernels.Kernels(KERNEL_THREADS))
    elif len(sys.argv) == 4 and sys.argv[1] == "--kernel-model":
        result = check_kernel_model(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
