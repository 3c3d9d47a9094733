#!/usr/bin/env python3
"""Writes a random-weight vision-language model folder of the shipped architecture (mlx-vlm's
"qwen3_5": a hybrid linear/full-attention language model with a ViT vision tower), offline.

  write_model.py FOLDER [--size tiny|0.8b] [--variant float32|shipped|checkpoint] [--seed 7]

The folder has what a converted model folder has: "config.json", "model.safetensors" in mlx-vlm's
own tensor layout, a byte-level BPE "tokenizer.json" built with `tokenizers` (every byte is a token,
no merges, plus the chat's special tokens), "tokenizer_config.json", "chat_template.jinja" and the
image processor settings of the real model ("preprocessor_config.json": 16-pixel patches, 2x2
merge, at most 16777216 pixels).

--size tiny (the default) has widths of 32 to 128 and four language layers (three linear-attention,
one full-attention): about 1.5 MB in float32 and 0.5 MB shipped, written in about two seconds. --size 0.8b has the
dimensions of the 0.8B model (hidden 1024, 24 layers, a 12-layer 768-wide vision tower, 248320
embedding rows, of which those past the tokenizer's are zero so that no reply names a token the
tokenizer lacks) for timing, not for tests.

--variant float32 keeps every weight in float32. --variant shipped is laid out as the shipped model
is: floating-point weights in bfloat16 (A_log stays float32) and the language model's linear and
embedding layers quantized to 4 bits in groups of 64; the vision tower is not quantized. --variant
checkpoint holds the same bfloat16 weights unquantized, laid out as the published checkpoint that
mlx-vlm converts from (Hugging Face's tensor names, PyTorch's convolution layouts, the language
model's RMS norm weights stored less one), for engines that convert from that layout
(bench/peer_engine.py).

The weights come from the model's own initialisers under a fixed seed: the replies are nonsense, and
tests check protocol facts only. Runs with the Python environment that has mlx-vlm; needs no
network. Exits 1 with a message on standard error when something fails.
"""

import argparse
import json
import pathlib
import sys

SPECIAL_TOKENS = [
    "<|endoftext|>",
    "<|im_start|>",
    "<|im_end|>",
    "<|vision_start|>",
    "<|vision_end|>",
    "<|image_pad|>",
    "<|video_pad|>",
    "<think>",
    "</think>",
]

# Images come first in a user turn, as mlx-vlm lays out this model's messages; the reply starts
# after an empty thinking block, as the real template does with thinking off.
CHAT_TEMPLATE = (
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message.role + '\\n' }}"
    "{% if message.content is string %}{{ message.content }}"
    "{% else %}{% for item in message.content %}"
    "{% if item.type == 'image' %}{{ '<|vision_start|><|image_pad|><|vision_end|>' }}"
    "{% elif item.type == 'text' %}{{ item.text }}{% endif %}"
    "{% endfor %}{% endif %}"
    "{{ '<|im_end|>\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n<think>\\n\\n</think>\\n\\n' }}{% endif %}"
)

# The tokenizer's vocabulary: 256 byte tokens, the special tokens, then fillers up to a multiple of
# 64 (so the quantized embedding has whole groups).
TOKENIZER_SIZE = 320

SIZES = {
    "tiny": {
        "vocab_size": TOKENIZER_SIZE,
        "text": {
            "hidden_size": 64,
            "intermediate_size": 128,
            "num_hidden_layers": 4,
            "num_attention_heads": 2,
            "num_key_value_heads": 1,
            "head_dim": 64,
            "linear_num_key_heads": 2,
            "linear_num_value_heads": 2,
            "linear_key_head_dim": 32,
            "linear_value_head_dim": 32,
            "mrope_section": [3, 3, 2],  # 64 * 0.25 rotary dimensions, in pairs
        },
        "vision": {"depth": 1, "hidden_size": 32, "intermediate_size": 64, "num_heads": 1},
    },
    "0.8b": {
        "vocab_size": 248320,
        "text": {
            "hidden_size": 1024,
            "intermediate_size": 3584,
            "num_hidden_layers": 24,
            "num_attention_heads": 8,
            "num_key_value_heads": 2,
            "head_dim": 256,
            "linear_num_key_heads": 16,
            "linear_num_value_heads": 16,
            "linear_key_head_dim": 128,
            "linear_value_head_dim": 128,
            "mrope_section": [11, 11, 10],
        },
        "vision": {"depth": 12, "hidden_size": 768, "intermediate_size": 3072, "num_heads": 12},
    },
}


def token_ids():
    """The ids of the special tokens, after the 256 byte tokens."""
    return {token: 256 + index for index, token in enumerate(SPECIAL_TOKENS)}


def model_config(size):
    text = dict(SIZES[size]["text"])
    mrope_section = text.pop("mrope_section")
    ids = token_ids()
    layers = text["num_hidden_layers"]
    return {
        "architectures": ["Qwen3_5ForConditionalGeneration"],
        "model_type": "qwen3_5",
        "image_token_id": ids["<|image_pad|>"],
        "video_token_id": ids["<|video_pad|>"],
        "vision_start_token_id": ids["<|vision_start|>"],
        "vision_end_token_id": ids["<|vision_end|>"],
        "eos_token_id": ids["<|im_end|>"],
        "vocab_size": SIZES[size]["vocab_size"],
        "tie_word_embeddings": True,
        "text_config": {
            "model_type": "qwen3_5_text",
            **text,
            "vocab_size": SIZES[size]["vocab_size"],
            "linear_conv_kernel_dim": 4,
            "full_attention_interval": 4,
            "layer_types": [
                "full_attention" if (i + 1) % 4 == 0 else "linear_attention" for i in range(layers)
            ],
            "rms_norm_eps": 1e-6,
            "max_position_embeddings": 262144,
            "attn_output_gate": True,
            "tie_word_embeddings": True,
            "eos_token_id": ids["<|im_end|>"],
            "rope_parameters": {
                "rope_type": "default",
                "rope_theta": 10000000,
                "partial_rotary_factor": 0.25,
                "mrope_section": mrope_section,
                "mrope_interleaved": True,
            },
        },
        "vision_config": {
            "model_type": "qwen3_5",
            **SIZES[size]["vision"],
            "out_hidden_size": text["hidden_size"],
            "in_channels": 3,
            "patch_size": 16,
            "temporal_patch_size": 2,
            "spatial_merge_size": 2,
            "num_position_embeddings": 2304,
            "hidden_act": "gelu_pytorch_tanh",
            "deepstack_visual_indexes": [],
        },
    }


def write_tokenizer(folder):
    from tokenizers import Tokenizer, decoders, models, pre_tokenizers

    byte_symbols = pre_tokenizers.ByteLevel.alphabet()
    # The byte-level alphabet in byte order, so token id n is byte n.
    ordered = sorted(byte_symbols, key=byte_of_symbol)
    tokenizer = Tokenizer(models.BPE(vocab={symbol: i for i, symbol in enumerate(ordered)}, merges=[]))
    tokenizer.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False)
    tokenizer.decoder = decoders.ByteLevel()
    fillers = [f"<|filler_{i}|>" for i in range(TOKENIZER_SIZE - 256 - len(SPECIAL_TOKENS))]
    tokenizer.add_special_tokens(SPECIAL_TOKENS + fillers)
    tokenizer.save(str(folder / "tokenizer.json"))
    (folder / "tokenizer_config.json").write_text(
        json.dumps(
            {
                "tokenizer_class": "PreTrainedTokenizerFast",
                "eos_token": "<|im_end|>",
                "pad_token": "<|endoftext|>",
                "model_max_length": 262144,
            },
            indent=2,
        )
    )
    (folder / "chat_template.jinja").write_text(CHAT_TEMPLATE)


def byte_of_symbol(symbol):
    """The byte a ByteLevel alphabet symbol stands for (GPT-2's printable mapping)."""
    code = ord(symbol)
    printable = (
        list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    )
    if code in printable:
        return code
    others = [b for b in range(256) if b not in printable]
    return others[code - 256]


def write_processor_settings(folder):
    settings = {
        "image_processor_type": "Qwen2VLImageProcessorFast",
        "processor_class": "Qwen3VLProcessor",
        "size": {"longest_edge": 16777216, "shortest_edge": 65536},
        "patch_size": 16,
        "temporal_patch_size": 2,
        "merge_size": 2,
        "image_mean": [0.5, 0.5, 0.5],
        "image_std": [0.5, 0.5, 0.5],
    }
    (folder / "preprocessor_config.json").write_text(json.dumps(settings, indent=2))


def initial_model(config, seed):
    """The model of `config` from its initialisers under `seed`, in float32."""
    import mlx.core as mx
    from mlx_vlm.models.qwen3_5 import Model, ModelConfig

    mx.random.seed(seed)
    model = Model(ModelConfig.from_dict(config))
    embedding = model.language_model.model.embed_tokens
    if embedding.weight.shape[0] > TOKENIZER_SIZE:  # tied: these rows are the output layer's too
        embedding.weight[TOKENIZER_SIZE:] = 0
    return model


def bfloat16_model(config, seed):
    """initial_model() with its floating-point weights in bfloat16 as the shipped model has them
    (A_log stays float32), nothing quantized."""
    import mlx.core as mx
    from mlx.utils import tree_map_with_path

    model = initial_model(config, seed)
    keep_float32 = model.cast_predicate

    def to_bfloat16(path, value):
        floating = mx.issubdtype(value.dtype, mx.floating)
        return value.astype(mx.bfloat16) if floating and keep_float32(path) else value

    model.update(tree_map_with_path(to_bfloat16, model.parameters()))
    return model


# The language model's norms whose weights the published checkpoint stores less one (mlx-vlm adds
# the one back when it converts); the gated norm of the linear-attention layers is stored as is.
OFFSET_NORMS = (".input_layernorm.weight", ".post_attention_layernorm.weight", "model.norm.weight",
                ".q_norm.weight", ".k_norm.weight")  # fmt: skip


def checkpoint_tensors(weights):
    """mlx-vlm's tensors of the model as the published checkpoint lays them out: mlx-vlm's
    sanitize() undone."""
    result = {}
    for name, value in weights.items():
        if name.startswith("vision_tower."):
            name = "model.visual." + name.removeprefix("vision_tower.")
        elif name.startswith("language_model.model."):
            name = "model.language_model." + name.removeprefix("language_model.model.")
        if name.endswith("conv1d.weight"):  # [channels, kernel, 1] to PyTorch's [channels, 1, kernel]
            value = value.moveaxis(2, 1)
        elif name.endswith("patch_embed.proj.weight"):  # channels last to PyTorch's channels first
            value = value.transpose(0, 4, 1, 2, 3)
        elif name.startswith("model.language_model.") and name.endswith(OFFSET_NORMS):
            value = value - 1
        result[name] = value
    return result


def write_weights(folder, config, variant, seed):
    import mlx.core as mx
    from mlx import nn
    from mlx.utils import tree_flatten

    model = initial_model(config, seed) if variant == "float32" else bfloat16_model(config, seed)
    if variant == "shipped":
        nn.quantize(
            model,
            group_size=64,
            bits=4,
            class_predicate=lambda path, module: (
                "vision_tower" not in path and hasattr(module, "to_quantized")
            ),
        )
        config["quantization"] = {"group_size": 64, "bits": 4, "mode": "affine"}
        config["quantization_config"] = dict(config["quantization"])
    weights = dict(tree_flatten(model.parameters()))
    if variant == "checkpoint":
        weights = checkpoint_tensors(weights)
    layout = "pt" if variant == "checkpoint" else "mlx"
    mx.save_safetensors(str(folder / "model.safetensors"), weights, metadata={"format": layout})


def write(folder, size="tiny", variant="float32", seed=7):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    config = model_config(size)
    write_weights(folder, config, variant, seed)  # adds the quantization entries
    (folder / "config.json").write_text(json.dumps(config, indent=2))
    write_tokenizer(folder)
    write_processor_settings(folder)
    return folder


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("folder")
    parser.add_argument("--size", choices=sorted(SIZES), default="tiny")
    parser.add_argument("--variant", choices=["float32", "shipped", "checkpoint"], default="float32")
    parser.add_argument("--seed", type=int, default=7)
    arguments = parser.parse_args()
    try:
        write(arguments.folder, arguments.size, arguments.variant, arguments.seed)
    except Exception as error:  # noqa: BLE001 (the caller gets the reason on standard error)
        print(f"write_model.py: {error!r}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
