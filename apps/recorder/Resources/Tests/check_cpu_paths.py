"""Runs the bridge's CPU back end (cpu_backend.py's entries: cpu_streams.py, openblas_threads.py,
with gated_delta_cpu.py the whole model; the kernel library's, cpu_kernels.py and the library
ORVALEN_BRIDGE_KERNELS_LIBRARY names) against mlx and mlx-vlm as they are, for test_cpu_paths.py and
test_cpu_kernels.py. Needs mlx and mlx-vlm, so it runs in the bridge's Python environment
(.deps/bridge-venv), not in the test runner's. Prints one JSON object.

  check_cpu_paths.py --steps               each split step against the unsplit one, on small inputs
  check_cpu_paths.py --blas                OpenBLAS's thread count around one_thread() and while
                                           decoding
  check_cpu_paths.py --idle                how long OpenBLAS's idle pool stays runnable after a
                                           product
  check_cpu_paths.py --images FOLDER IMAGE...
                                           the model's image processor on the images side by side
                                           (image_processing.py) against mlx-vlm's own, one after
                                           the other
  check_cpu_paths.py --model FOLDER IMAGE  a few tokens' logits with and without the CPU paths
  check_cpu_paths.py --kernels FOLDER IMAGE...
                                           each of the library's replacements against mlx's own
                                           result: the int8 product on small shapes, the tiny 4-bit
                                           model's language model and vision tower, on the code paths
                                           ORVALEN_BRIDGE_TEST_KERNEL_PATHS allows (the library's
                                           report of them under "paths")
  check_cpu_paths.py --kernel-model FOLDER IMAGE
                                           the tiny 4-bit model's logits over its reply, as stock
                                           mlx-vlm runs it and on the library
"""

import inspect
import json
import os
import sys
import time
from pathlib import Path

import numpy as np

sys.dont_write_bytecode = True  # keep the shipped resources folder clean
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import openblas_threads  # noqa: E402

openblas_threads.spin_briefly()  # before mlx loads OpenBLAS, as the bridge does

import mlx.core as mx  # noqa: E402
from mlx import nn  # noqa: E402

import cpu_backend  # noqa: E402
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
            attention(),
            (normal(1, 5, 7, 16), normal(1, 5, 9, 16), normal(1, 5, 9, 16)),
        ),
        "attention, four query heads per key head, causal": (
            attention(mask="causal"),
            (normal(1, 8, 6, 16), normal(1, 2, 6, 16), normal(1, 2, 6, 16)),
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
    streams = [entry.does for entry in cpu_backend.TABLE if entry.maker.startswith("cpu_streams.")]
    context = cpu_backend.Context(slicer=cpu_streams.Slicer(STREAMS))
    results = {}
    for name, (step, inputs) in cases.items():
        mx.eval(inputs)
        cpu_backend.restore()
        expected = step(*inputs)
        installed = cpu_backend.install(context, cpu_backend.PYTHON, only=set(streams))
        cuts.clear()
        actual = step(*inputs)
        scale = mx.abs(expected).max().item()
        results[name] = {
            "installed": installed,
            "slices": max(cuts, default=0),
            "same_shape": actual.shape == expected.shape,
            "bitwise": actual.shape == expected.shape and mx.array_equal(actual, expected).item(),
            "error": mx.abs(actual - expected).max().item() / scale
            if actual.shape == expected.shape
            else None,
        }
    cpu_backend.restore()
    return {"table": streams, **results}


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


def stock_backend(folder):
    """The bridge's backend with nothing of the back end installed: stock mlx-vlm on the model
    converted to float32."""
    import mlx_bridge

    use = mlx_bridge.use_cpu_backend
    mlx_bridge.use_cpu_backend = lambda model, memory: (
        mlx_bridge.convert_for_cpu(model, memory),
        mlx_bridge.no_options,
    )[1]
    try:
        return mlx_bridge.MlxVlmBackend(folder, 1 << 40)
    finally:
        mlx_bridge.use_cpu_backend = use


def check_model(folder, image):
    """Greedy tokens and their logits from the bridge's backend, first as stock mlx-vlm runs the
    model, then on the back end's python way (without the library: every step split, however
    small, and tokens generated on fewer OpenBLAS threads)."""
    import os

    import mlx_bridge

    expected_text, expected = greedy_logits(stock_backend(folder), image)
    cpu_backend.restore()
    cpu_streams.SPLIT_MIN_ELEMENTS = 1
    os.environ[cpu_kernels.LIBRARY_VARIABLE] = "/nonexistent/" + cpu_kernels.LIBRARY_NAME
    text, actual = greedy_logits(mlx_bridge.MlxVlmBackend(folder, 1 << 40), image)
    cpu_backend.restore()
    return compared_logits(text, actual, expected_text, expected)


def relative_rms(actual, expected):
    """rms(actual − expected) / rms(expected), the measure of the library's deviations."""
    return (mx.sqrt(mx.mean((actual - expected) ** 2)) / mx.sqrt(mx.mean(expected**2))).item()


def compared(actual, expected):
    same_shape = actual.shape == expected.shape
    return {
        "same_shape": same_shape,
        "same_type": actual.dtype == expected.dtype,
        "bitwise": same_shape and mx.array_equal(actual, expected).item(),
        "error": relative_rms(actual.astype(mx.float32), expected.astype(mx.float32)) if same_shape else None,
    }


def quantized_linear(inner, features, group_size=64):
    layer = nn.Linear(inner, features, bias=False)
    layer.update({name: value.astype(mx.bfloat16) for name, value in layer.parameters().items()})
    return nn.QuantizedLinear.from_linear(layer, group_size=group_size, bits=4)


def library_model(folder):
    """The tiny 4-bit model converted as the bridge converts it for the library (its 4-bit layers and
    the vision tower's linear layers as shipped), not yet prepared."""
    from mlx_vlm import load

    import mlx_bridge

    model, processor = load(folder)
    kept = cpu_kernels.vision_linear_layers(model.vision_tower)
    mlx_bridge.convert_for_cpu(model, 1 << 40, keep_quantized=True, keep_weights=kept)
    return model, processor


def log_sum_exp_cases(expected=None):
    """mx.logsumexp of a vocabulary's row of logits (the library's, once installed) and of what the
    library leaves to mlx, or, with `expected` (the same without the library), their comparisons."""
    logits = mx.random.normal((1, 248320), key=mx.random.key(4)) * 4
    cases = {
        "vocabulary row": mx.logsumexp(logits, axis=-1, keepdims=True),
        "a short row": mx.logsumexp(logits[:, :100], axis=-1, keepdims=True),
        "two rows": mx.logsumexp(logits.reshape(2, -1), axis=-1, keepdims=True),
        "bfloat16": mx.logsumexp(logits.astype(mx.bfloat16), axis=-1, keepdims=True),
        "every value": mx.logsumexp(logits),
    }
    mx.eval(cases)
    if expected is None:
        return cases
    results = {name: compared(value, expected[name]) for name, value in cases.items()}
    values = np.asarray(logits, dtype=np.float64)
    exact = values.max() + np.log(np.exp(values - values.max()).sum())  # mlx's own is 1.6e-5 off here
    results["vocabulary row, against float64"] = abs(cases["vocabulary row"].item() - exact) / abs(exact)
    return results


def stock_path_refusal(language, hidden):
    """What a call that the library does not take (a masked one) gives once mlx's copies of the
    weights are released: the error's text, or None when it ran."""
    try:
        mx.eval(language.model(None, inputs_embeds=hidden[:, :3], mask=mx.ones((3, 3), dtype=mx.bool_)))
    except cpu_kernels.ReleasedWeights as error:
        return str(error)
    return None


def check_kernels(kernels, folder, images):
    """Each of the library's replacements against what mlx and mlx-vlm give without it."""
    from mlx_vlm.models.cache import make_prompt_cache
    from mlx_vlm.prompt_utils import apply_chat_template
    from mlx_vlm.utils import prepare_inputs

    mx.random.seed(5)
    results = {}
    for name, (rows, inner, features, group_size, parts) in {
        "int8 product, one row": (1, 128, 40, 64, 1),
        "int8 product, nine rows, groups of 32": (9, 96, 24, 32, 1),
        "int8 product, features not a multiple of eight": (3, 128, 37, 64, 1),
        "int8 product in two parts, one row": (1, 128, 40, 64, 2),
        "int8 product in two parts, five rows": (5, 192, 24, 64, 2),
    }.items():
        layer = quantized_linear(inner, features, group_size)
        x = mx.random.normal((1, rows, inner))
        expected = layer(x)  # mlx's quantized product of float32 activations
        packed = cpu_kernels.PackedMatrix(kernels, cpu_kernels.Quantized(layer), parts)
        results[name] = compared(kernels.packed_product(x, packed), expected)

    model, processor = library_model(folder)
    language = model.language_model
    prompt = apply_chat_template(processor, model.config, "Describe.", num_images=len(images))
    inputs = prepare_inputs(processor, images=images, prompts=prompt)
    pixels, grid = inputs["pixel_values"].astype(mx.float32), inputs["image_grid_thw"]

    def run(installed):
        cpu_backend.restore()
        if installed:  # mlx's copies of what the library repacks are released here: stock mlx-vlm ran first
            context = cpu_backend.Context(kernels=kernels, prepared=cpu_kernels.prepare(model, kernels))
            results["installed"] = cpu_backend.install(context, cpu_backend.LIBRARY)
        features, _ = model.vision_tower(pixels, grid)
        tokens = language.model.embed_tokens(mx.array([[3, 0, 49, 7]]))
        hidden = mx.random.normal((1, 30, language.args.hidden_size), key=mx.random.key(9))
        cache = make_prompt_cache(language)
        outputs = []
        for first, count in (
            (0, 17),
            (17, 10),
            (27, 1),
            (28, 1),
            (29, 1),
        ):  # a prompt in two chunks, then tokens
            positions = mx.tile(mx.arange(first, first + count)[None, None], (3, 1, 1))
            outputs.append(language.model(None, inputs_embeds=hidden[:, first : first + count], cache=cache,
                                          position_ids=positions))  # fmt: skip
        logits = language.model.embed_tokens.as_linear(outputs[-1])
        mx.eval(features, tokens, outputs, logits)
        if installed:
            results["stock path after the release"] = stock_path_refusal(language, hidden)
            results["log-sum-exp"] = log_sum_exp_cases(expected_log_sum_exp)
        cpu_backend.restore()
        return features, tokens, outputs, logits

    expected_log_sum_exp = log_sum_exp_cases()
    expected = run(installed=False)
    actual = run(installed=True)
    results["vision tower, images of two sizes"] = compared(actual[0], expected[0])
    results["embedding lookup"] = compared(actual[1], expected[1].astype(mx.float32))
    for index, name in enumerate(("a prompt's first chunk", "its second chunk", "a token", "the next token",
                                  "a third token")):  # fmt: skip
        results[f"language model, {name}"] = compared(actual[2][index], expected[2][index])
    results["output layer"] = compared(actual[3], expected[3])
    results["paths"] = kernels.paths
    return results


def check_kernel_model(folder, image):
    """Greedy tokens and their logits from the bridge's backend: first as stock mlx-vlm runs the model
    converted to float32, then on the library, the 4-bit layers kept."""
    import mlx_bridge

    expected_text, expected = greedy_logits(stock_backend(folder), image)
    text, actual = greedy_logits(mlx_bridge.MlxVlmBackend(folder, 1 << 40), image)
    kept = sum(1 for _ in cpu_backend._installed)
    cpu_backend.restore()
    steps = min(len(actual), len(expected))
    first = compared(actual[0], expected[0])
    return {
        "steps": steps,
        "installed": kept,
        "same_text": text == expected_text,
        "first_step_error": first["error"],
    }


def merged():
    """mlx-vlm's merge of image features into a prompt's embeddings (as installed now): image and video
    tokens among others, through an instance, as get_input_embeddings calls it."""
    from mlx_vlm.models.qwen3_5.qwen3_5 import Model

    ids = mx.array([[1, 9, 9, 2, 10, 9, 3]])
    embeddings = mx.random.normal((1, 7, 6), key=mx.random.key(7))
    features = mx.random.normal((4, 6), key=mx.random.key(8))
    model = Model.__new__(Model)  # the method is static: no model is needed
    result = model.merge_input_ids_with_image_features(features, embeddings, ids, 9, 10)
    mx.eval(result)
    return result


def merge_refusal():
    """The message of a merge with one feature row too few (as installed now)."""
    from mlx_vlm.models.qwen3_5.qwen3_5 import Model

    try:
        merge = Model.merge_input_ids_with_image_features
        merge(mx.zeros((1, 6)), mx.zeros((1, 3, 6)), mx.array([[9, 9, 1]]), 9, 10)
    except ValueError as error:
        return str(error)
    return None


def check_images(folder, paths):
    """The processor's pixels and grids for the images, with image_processing.py's replacement
    installed and without, and for the first image alone (which the replacement leaves to mlx-vlm)."""
    from mlx_vlm import load
    from PIL import Image

    _, processor = load(folder)
    images = [Image.open(path).convert("RGB") for path in paths]
    entries = {entry.does for entry in cpu_backend.TABLE if entry.maker.startswith("image_processing.")}

    def prepared(imgs):
        result = processor.image_processor(imgs)
        return np.asarray(result["pixel_values"]), np.asarray(result["image_grid_thw"])

    cpu_backend.restore()
    expected, expected_alone = prepared(images), prepared(images[:1])
    expected_merge = merged()
    installed = cpu_backend.install(cpu_backend.Context(), None, only=entries)
    actual, actual_alone = prepared(images), prepared(images[:1])
    actual_merge, refusal = merged(), merge_refusal()
    cpu_backend.restore()
    from mlx_vlm.models.qwen3_5.qwen3_5 import Model

    merge = inspect.getattr_static(Model, "merge_input_ids_with_image_features")
    return {
        "installed": installed,
        "same merged embeddings": bool(mx.array_equal(expected_merge[0], actual_merge[0]).item()),
        "same mask": bool(mx.array_equal(expected_merge[1], actual_merge[1]).item()),
        "mismatch refused": refusal,
        "static again": isinstance(merge, staticmethod),
        "same pixels": expected[0].shape == actual[0].shape and bool(np.array_equal(expected[0], actual[0])),
        "same grids": bool(np.array_equal(expected[1], actual[1])),
        "one image the same": bool(np.array_equal(expected_alone[0], actual_alone[0])),
        "patches": int(actual[0].shape[0]),
    }


def main():
    if sys.argv[1:] == ["--steps"]:
        result = check_steps()
    elif sys.argv[1:] == ["--blas"]:
        result = check_blas()
    elif sys.argv[1:] == ["--idle"]:
        result = check_idle()
    elif len(sys.argv) >= 4 and sys.argv[1] == "--images":
        result = check_images(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 4 and sys.argv[1] == "--model":
        result = check_model(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "--kernels":
        result = check_kernels(cpu_kernels.Kernels(KERNEL_THREADS), sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 4 and sys.argv[1] == "--kernel-model":
        result = check_kernel_model(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
