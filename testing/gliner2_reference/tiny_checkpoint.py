"""A tiny GLiNER2 model folder with random weights, for tests.

It has the real layout: "config.json", "tokenizer.json" and "model.safetensors" with the encoder's
exact tensor names ("encoder.embeddings.word_embeddings.weight", "encoder.encoder.layer.{i}..." and
so on). Only the widths are small: the hidden size defaults to 48 (a multiple of the 12 heads, so each
head is 4 wide); the 12 layers, 12 heads, 3072-wide feed-forward layer and 512 relative-table rows are
those of the real model, which fixes them.

The weights are scaled so that attention is far from uniform (query and key projections a little
larger than 1/sqrt(fan-in)): a wrong relative-position term then moves the output well beyond any
rounding tolerance.
"""

import json

import numpy as np

import safetensors_numpy

LAYERS = 12
HEADS = 12
INTERMEDIATE = 3072
RELATIVE_ROWS = 512

# The fifteen named tokens of the tokenizer, as special added tokens with the smallest ids.
NAMED_TOKENS = ["[PAD]", "[CLS]", "[SEP]", "[UNK]", "[MASK]", "[SEP_STRUCT]", "[SEP_TEXT]", "[P]", "[C]",
                "[E]", "[R]", "[L]", "[EXAMPLE]", "[OUTPUT]", "[DESCRIPTION]"]

METASPACE = "\u2581"

# Whole words the tiny vocabulary knows, as "▁word" pieces; everything else splits into letters.
WORDS = ["the", "a", "in", "of", "to", "and", "is", "on", "with", "for", "user", "code", "file", "editing",
         "reading", "writing", "debugging", "software", "tool", "application", "company", "website",
         "programming", "language", "framework", "platform", "person", "location", "event", "python",
         "swift", "rust", "terminal", "browser", "github", "slack", "meeting", "test", "error", "api"]


def encoder_tensor_shapes(hidden, vocab):
    """Every encoder tensor name with its shape, as the checkpoint stores them."""
    shapes = {
        "encoder.embeddings.word_embeddings.weight": (vocab, hidden),
        "encoder.embeddings.LayerNorm.weight": (hidden,),
        "encoder.embeddings.LayerNorm.bias": (hidden,),
        "encoder.encoder.rel_embeddings.weight": (RELATIVE_ROWS, hidden),
        "encoder.encoder.LayerNorm.weight": (hidden,),
        "encoder.encoder.LayerNorm.bias": (hidden,),
    }
    for i in range(LAYERS):
        layer = f"encoder.encoder.layer.{i}."
        for projection in ("query_proj", "key_proj", "value_proj"):
            shapes[layer + f"attention.self.{projection}.weight"] = (hidden, hidden)
            shapes[layer + f"attention.self.{projection}.bias"] = (hidden,)
        shapes[layer + "attention.output.dense.weight"] = (hidden, hidden)
        shapes[layer + "attention.output.dense.bias"] = (hidden,)
        shapes[layer + "intermediate.dense.weight"] = (INTERMEDIATE, hidden)
        shapes[layer + "intermediate.dense.bias"] = (INTERMEDIATE,)
        shapes[layer + "output.dense.weight"] = (hidden, INTERMEDIATE)
        shapes[layer + "output.dense.bias"] = (hidden,)
        for norm in ("attention.output.LayerNorm", "output.LayerNorm"):
            shapes[layer + norm + ".weight"] = (hidden,)
            shapes[layer + norm + ".bias"] = (hidden,)
    return shapes


def _random_tensor(rng, name, shape):
    if name.endswith("LayerNorm.weight"):
        return 1.0 + 0.1 * rng.standard_normal(shape)
    if name.endswith("LayerNorm.bias"):
        return 0.1 * rng.standard_normal(shape)
    if name.endswith("embeddings.weight"):
        return rng.standard_normal(shape)
    fan_in = shape[1] if len(shape) == 2 else shape[0]
    gain = 2.0 if ("query_proj" in name or "key_proj" in name) else 1.0
    return gain * rng.standard_normal(shape) / np.sqrt(fan_in)


def encoder_weights(hidden, vocab, seed):
    rng = np.random.default_rng(seed)
    return {name: _random_tensor(rng, name, shape).astype(np.float32)
            for name, shape in sorted(encoder_tensor_shapes(hidden, vocab).items())}


def config(hidden, vocab):
    return {"model_name": "microsoft/deberta-v3-base", "max_width": 8, "counting_layer": "count_lstm_v2",
            "token_pooling": "first", "hidden_size": hidden, "vocab_size": vocab}


def tokenizer():
    """A unigram tokenizer: the named tokens, the metaspace, letters, digits, punctuation and WORDS."""
    pieces = [(token, 0.0) for token in NAMED_TOKENS]
    pieces.append((METASPACE, -2.0))
    characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;!?-'()/_"
    pieces += [(character, -8.0) for character in characters]
    pieces += [(METASPACE + character, -7.0) for character in characters]
    pieces += [(METASPACE + word, -3.0 - 0.01 * rank) for rank, word in enumerate(WORDS)]
    added = [{"id": index, "content": token, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for index, token in enumerate(NAMED_TOKENS)]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "Metaspace", "replacement": METASPACE, "prepend_scheme": "always"},
        "post_processor": None,
        "decoder": {"type": "Metaspace", "replacement": METASPACE, "prepend_scheme": "always"},
        "model": {"type": "Unigram", "unk_id": NAMED_TOKENS.index("[UNK]"),
                  "vocab": [[piece, score] for piece, score in pieces]},
    }


def write(folder, hidden, vocab, seed):
    """Writes config.json, tokenizer.json and model.safetensors into an existing folder."""
    token_count = len(tokenizer()["model"]["vocab"])
    if vocab <= token_count:
        raise ValueError(f"vocab size {vocab} must exceed the tokenizer's {token_count} ids")
    if hidden % HEADS:
        raise ValueError(f"hidden size {hidden} is not a multiple of {HEADS}")
    with open(folder / "config.json", "w", encoding="utf-8") as file:
        json.dump(config(hidden, vocab), file, indent=2)
    with open(folder / "tokenizer.json", "w", encoding="utf-8") as file:
        json.dump(tokenizer(), file, ensure_ascii=False, indent=1)
    safetensors_numpy.write(folder / "model.safetensors", encoder_weights(hidden, vocab, seed))
