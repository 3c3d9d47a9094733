#!/usr/bin/env python3
"""How far the bridge kernel library's int8-activation products move the language model's 4-bit
layers, against how far the 4-bit weights themselves move them.

  .deps/bridge-venv/bin/python3 bench/bridge_numerics.py MODEL_FOLDER IMAGE... [--size 0.8b] [--seed 7]
                                                          [--rows 256]

The model folder is testing/vlm_model/write_model.py's random-weight model as shipped (--variant
shipped), written with --size and --seed: the bfloat16 weights it was quantized from are made again
from the same seed. The benchmark's request (the images with their frame labels and the batch
prompt) runs once through stock mlx-vlm on the model as the bridge converts it without the library
(converted to float32), and the input of every 4-bit layer is captured: up to --rows rows
of each call, spread over the prompt, and the rows of the first generated tokens. Then, per layer:

  int8     rms(int8-activation product - float32-activation product) / rms(float32-activation product),
           both with the shipped 4-bit weights (the library's product, in the number of int8 parts
           cpu_kernels.activation_parts() gives the layer, against mlx's)
  4-bit    rms(float32-activation product with the 4-bit weights - the same with the bfloat16
           weights) / rms(the bfloat16 product): what the shipped weights themselves bring

and the ratio int8 / 4-bit, which must stay at most 0.1 (the bridge's rule for rounding activations).
Prints one line per layer kind (the largest ratio of its layers, with its layer) and the largest
ratio of all. Runs in the bridge's Python environment; needs the kernel library
(ORVALEN_BRIDGE_KERNELS_LIBRARY or this checkout's build).
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "apps" / "recorder" / "Resources"))
sys.path.insert(0, str(ROOT / "testing" / "vlm_model"))

RATIO_LIMIT = 0.1


def bfloat16_weights(size, seed):
    """The model's weights in bfloat16 before they were quantized, made as write_model.py makes them."""
    from mlx.utils import tree_flatten

    import write_model

    return dict(tree_flatten(write_model.bfloat16_model(write_model.model_config(size), seed).parameters()))


def captured_inputs(folder, images, rows):
    """{layer name: [rows, inner] float32 inputs} of the model's 4-bit layers over one request."""
    import mlx.core as mx
    from mlx import nn
    from mlx_vlm import generate, load
    from mlx_vlm.prompt_utils import apply_chat_template

    import mlx_bridge
    import real_bridge

    model, processor = load(str(folder))
    layers = {
        name: module
        for name, module in model.named_modules()
        if isinstance(module, (nn.QuantizedLinear, nn.QuantizedEmbedding))
    }
    mlx_bridge.convert_for_cpu(model, 1 << 40)  # float32 activations and, fast on the CPU, float32 weights
    names = {id(module): name for name, module in model.named_modules() if name in layers}
    inputs = {}

    def keep(module, x):
        name = names.get(id(module))
        if name is None:
            return
        flat = x.reshape(-1, x.shape[-1]).astype(mx.float32)
        step = max(1, flat.shape[0] // rows)
        inputs.setdefault(name, []).append(flat[::step][:rows])

    linear_call, as_linear = nn.Linear.__call__, nn.Embedding.as_linear

    def linear(self, x):
        keep(self, x)
        return linear_call(self, x)

    def output(self, x):
        keep(self, x)
        return as_linear(self, x)

    nn.Linear.__call__, nn.Embedding.as_linear = linear, output
    try:
        params = real_bridge.frames_request(images, 16)
        _, texts = mlx_bridge.split_content(params["messages"])
        prompt = apply_chat_template(processor, model.config, "\n".join(texts), num_images=len(images))
        generate(model, processor, prompt, [str(image) for image in images], max_tokens=16, verbose=False)
    finally:
        nn.Linear.__call__, nn.Embedding.as_linear = linear_call, as_linear
    return layers, {name: mx.concatenate(parts)[: rows * 4] for name, parts in inputs.items()}


def deviations(layers, inputs, originals, kernels):
    """{layer name: (int8 deviation, 4-bit deviation)}."""
    import mlx.core as mx

    import cpu_kernels

    def relative(actual, expected):
        return (mx.sqrt(mx.mean((actual - expected) ** 2)) / mx.sqrt(mx.mean(expected**2))).item()

    result = {}
    for name, x in inputs.items():
        layer = layers[name]
        weight = mx.dequantize(
            layer["weight"], layer["scales"], layer["biases"], layer.group_size, layer.bits
        )
        four_bit = x @ weight.astype(mx.float32).T
        original = originals[f"{name}.weight"].astype(mx.float32)
        bfloat16 = x @ original.T
        packed = cpu_kernels.PackedMatrix(
            kernels, cpu_kernels.Quantized(layer), cpu_kernels.activation_parts(name)
        )
        int8 = kernels.packed_product(x, packed)
        result[name] = (relative(int8, four_bit), relative(four_bit, bfloat16))
    return result


def kind_of(name):
    parts = name.split(".")
    return parts[-1] if parts[-1] != "embed_tokens" else "output layer (tied embedding)"


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("folder", type=Path)
    parser.add_argument("images", nargs="+", type=Path)
    parser.add_argument("--size", default="0.8b")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--rows", type=int, default=256)
    arguments = parser.parse_args()

    import cpu_kernels

    kernels = cpu_kernels.Kernels()
    layers, inputs = captured_inputs(arguments.folder, arguments.images, arguments.rows)
    measured = deviations(layers, inputs, bfloat16_weights(arguments.size, arguments.seed), kernels)
    by_kind = {}
    for name, (int8, four_bit) in measured.items():
        by_kind.setdefault(kind_of(name), []).append((int8 / four_bit, int8, four_bit, name))
    worst = max(ratio for entries in by_kind.values() for ratio, *_ in entries)
    print(
        f"int8-activation products on {len(measured)} 4-bit layers, inputs of one request ({len(arguments.images)} images):"
    )
    for kind, entries in sorted(by_kind.items()):
        ratio, int8, four_bit, name = max(entries)
        medians = sorted(entries)[len(entries) // 2]
        print(
            f"  {kind} ({len(entries)} layers): largest ratio {ratio:.3f} (int8 {int8:.2e} / 4-bit {four_bit:.2e},"
            f" {name}); median ratio {medians[0]:.3f}"
        )
    verdict = "within" if worst <= RATIO_LIMIT else "OVER"
    print(f"largest ratio {worst:.3f}: {verdict} the limit of {RATIO_LIMIT}")
    return 0 if worst <= RATIO_LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
