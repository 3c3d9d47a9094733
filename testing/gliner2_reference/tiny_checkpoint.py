"""A tiny GLiNER2 model folder with random weights, for tests.

It has the real layout: "config.json", "tokenizer.json" and either "model.safetensors" (single-file
layout) or "gliner2_weights.safetensors" with the heads and "encoder_weights.safetensors" with the
encoder (two-file layout). Tensor names are exact: the encoder's ("encoder.embeddings.word_embeddings
.weight", "encoder.encoder.layer.{i}..." and so on) and the heads' in the training checkpoint's own
layout ("span_rep.span_rep_layer.project_start.0.weight", "count_embed.gru.weight_ih_l0",
"count_pred.2.bias" ...), which the runtime renames on loading. Only the widths are small: the hidden
size defaults to 48 (a multiple of the 12 heads, so each head is 4 wide); the 12 layers, 12 heads,
3072-wide feed-forward layer, 512 relative-table rows, the count transformer's width 128 and the 20
count classes are those of the real model, which fixes them.

The weights are scaled so that attention is far from uniform (query and key projections a little
larger than 1/sqrt(fan-in)): a wrong relative-position term then moves the output well beyond any
rounding tolerance. The count predictor favours PREDICTED_COUNT by a wide margin whatever the text,
and the last layers of the span and count heads are scaled up, so that span scores lie far from 0.5:
float32 and float64 then cannot disagree about which spans pass a threshold.
"""

import json

import numpy as np

import encoder_reference
import heads_reference
import safetensors_numpy
from encoder_reference import linear as linear_layer

LAYERS = 12
HEADS = 12
INTERMEDIATE = 3072
RELATIVE_ROWS = 512
TRANSFORMER_WIDTH = 128
MAX_COUNT = 20
# The count the crafted count predictor picks, and the bias that makes it win.
PREDICTED_COUNT = 2
COUNT_BIAS = 8.0
# The scale of the span head's and the count head's last layers: span logits of about ±10, far from 0
# and still small enough that float32 rounding moves a score by well under 1e-4. Whole extractions use
# a smaller span gain (EXTRACTION_SPAN_GAIN): at 10 many long spans score 1 - 1e-8 and more, which
# float32 rounds to 1.0, so overlapping candidates would tie and the choice between them would rest on
# rounding; at 3 their confidences stay apart while scores still keep clear of the threshold.
SPAN_GAIN = 10.0
EXTRACTION_SPAN_GAIN = 3.0
COUNT_GAIN = 3.0

# The fifteen named tokens of the tokenizer, as special added tokens with the smallest ids.
NAMED_TOKENS = ["[PAD]", "[CLS]", "[SEP]", "[UNK]", "[MASK]", "[SEP_STRUCT]", "[SEP_TEXT]", "[P]", "[C]",
                "[E]", "[R]", "[L]", "[EXAMPLE]", "[OUTPUT]", "[DESCRIPTION]"]  # fmt: skip

METASPACE = "\u2581"

# Whole words the tiny vocabulary knows, as "▁word" pieces; everything else splits into letters.
WORDS = ["the", "a", "in", "of", "to", "and", "is", "on", "with", "for", "user", "code", "file",
         "editing", "reading", "writing", "debugging", "software", "tool", "application",
         "company", "website", "programming", "language", "framework", "platform", "person",
         "location", "event", "python", "swift", "rust", "terminal", "browser", "github", "slack",
         "meeting", "test", "error", "api"]  # fmt: skip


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
    return {
        name: _random_tensor(rng, name, shape).astype(np.float32)
        for name, shape in sorted(encoder_tensor_shapes(hidden, vocab).items())
    }


def head_tensor_shapes(hidden):
    """Every head tensor name, as the training checkpoint names it, with its shape."""
    wide = 4 * hidden
    d = TRANSFORMER_WIDTH
    shapes = {}

    def linear(name, inputs, outputs):
        shapes[name + ".weight"] = (outputs, inputs)
        shapes[name + ".bias"] = (outputs,)

    for projection in ("project_start", "project_end"):
        linear(f"span_rep.span_rep_layer.{projection}.0", hidden, wide)
        linear(f"span_rep.span_rep_layer.{projection}.3", wide, hidden)
    linear("span_rep.span_rep_layer.out_project.0", 2 * hidden, wide)
    linear("span_rep.span_rep_layer.out_project.3", wide, hidden)
    linear("classifier.0", hidden, 2 * hidden)
    linear("classifier.2", 2 * hidden, 1)
    linear("count_pred.0", hidden, 2 * hidden)
    linear("count_pred.2", 2 * hidden, MAX_COUNT)
    shapes["count_embed.pos_embedding.weight"] = (MAX_COUNT, hidden)
    shapes["count_embed.gru.weight_ih_l0"] = (3 * hidden, hidden)
    shapes["count_embed.gru.weight_hh_l0"] = (3 * hidden, hidden)
    shapes["count_embed.gru.bias_ih_l0"] = (3 * hidden,)
    shapes["count_embed.gru.bias_hh_l0"] = (3 * hidden,)
    linear("count_embed.transformer.in_projector", hidden, d)
    for layer in range(2):
        prefix = f"count_embed.transformer.transformer.layers.{layer}."
        shapes[prefix + "self_attn.in_proj_weight"] = (3 * d, d)
        shapes[prefix + "self_attn.in_proj_bias"] = (3 * d,)
        linear(prefix + "self_attn.out_proj", d, d)
        linear(prefix + "linear1", d, 2 * d)
        linear(prefix + "linear2", 2 * d, d)
        for norm in ("norm1", "norm2"):
            shapes[prefix + norm + ".weight"] = (d,)
            shapes[prefix + norm + ".bias"] = (d,)
    linear("count_embed.transformer.out_projector.0", d + hidden, hidden)
    linear("count_embed.transformer.out_projector.2", hidden, hidden)
    linear("count_embed.transformer.out_projector.4", hidden, hidden)
    return shapes


def _head_tensor(rng, name, shape, span_gain):
    if name.endswith(("norm1.weight", "norm2.weight")):
        return 1.0 + 0.1 * rng.standard_normal(shape)
    if name == "count_embed.pos_embedding.weight":
        return rng.standard_normal(shape)
    if name == "count_pred.2.weight":
        return 0.02 * rng.standard_normal(shape)
    if name == "count_pred.2.bias":
        bias = np.zeros(shape)
        bias[PREDICTED_COUNT] = COUNT_BIAS
        return bias
    fan_in = shape[1] if len(shape) == 2 else shape[0]
    tensor = rng.standard_normal(shape) / np.sqrt(fan_in)
    if name.startswith("span_rep.span_rep_layer.out_project.3."):
        tensor *= span_gain
    if name.startswith("count_embed.transformer.out_projector.4."):
        tensor *= COUNT_GAIN
    return tensor


def _center_span_vectors(weights, words, rng):
    """Sets the span head's last bias so that span vectors average to zero over the given word vectors
    (encoder outputs): the encoder's outputs for different tokens are much alike, so without it every
    span vector shares one large component and scores the same side of 0.5 for a field."""
    starts = heads_reference.projection(words, weights, "span_rep.span_rep_layer.project_start")
    ends = heads_reference.projection(words, weights, "span_rep.span_rep_layer.project_end")
    joined = heads_reference.relu(np.concatenate([starts, ends[rng.permutation(len(words))]], axis=1))
    inner = heads_reference.relu(linear_layer(joined, weights, "span_rep.span_rep_layer.out_project.0"))
    weight = weights["span_rep.span_rep_layer.out_project.3.weight"]
    weights["span_rep.span_rep_layer.out_project.3.bias"] = -(inner @ weight.T).mean(axis=0)


def head_weights(hidden, seed, encoder, span_gain=SPAN_GAIN):
    """The heads, centred on the encoder's outputs for a spread of ids (see _center_span_vectors)."""
    rng = np.random.default_rng(seed + 1)
    weights = {
        name: _head_tensor(rng, name, shape, span_gain)
        for name, shape in sorted(head_tensor_shapes(hidden).items())
    }
    vocab = encoder["encoder.embeddings.word_embeddings.weight"].shape[0]
    sample_ids = rng.integers(0, vocab, size=(4, 64))
    words = encoder_reference.forward(encoder, sample_ids, None)[-1].reshape(-1, hidden)
    _center_span_vectors(weights, words, rng)
    return {name: tensor.astype(np.float32) for name, tensor in weights.items()}


def config(hidden, vocab, token_pooling="first"):
    return {
        "model_name": "microsoft/deberta-v3-base",
        "max_width": 8,
        "counting_layer": "count_lstm_v2",
        "token_pooling": token_pooling,
        "hidden_size": hidden,
        "vocab_size": vocab,
    }


def tokenizer():
    """A unigram tokenizer: the named tokens, the metaspace, letters, digits, punctuation and WORDS."""
    pieces = [(token, 0.0) for token in NAMED_TOKENS]
    pieces.append((METASPACE, -2.0))
    characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;!?-'()/_"
    pieces += [(character, -8.0) for character in characters]
    pieces += [(METASPACE + character, -7.0) for character in characters]
    pieces += [(METASPACE + word, -3.0 - 0.01 * rank) for rank, word in enumerate(WORDS)]
    added = [
        {
            "id": index,
            "content": token,
            "single_word": False,
            "lstrip": False,
            "rstrip": False,
            "normalized": False,
            "special": True,
        }
        for index, token in enumerate(NAMED_TOKENS)
    ]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "Metaspace", "replacement": METASPACE, "prepend_scheme": "always"},
        "post_processor": None,
        "decoder": {"type": "Metaspace", "replacement": METASPACE, "prepend_scheme": "always"},
        "model": {
            "type": "Unigram",
            "unk_id": NAMED_TOKENS.index("[UNK]"),
            "vocab": [[piece, score] for piece, score in pieces],
        },
    }


def write(folder, hidden, vocab, seed, layout="single", span_gain=SPAN_GAIN, token_pooling="first"):
    """Writes config.json, tokenizer.json and the weights into an existing folder: model.safetensors
    for the "single" layout, gliner2_weights.safetensors and encoder_weights.safetensors for "two-file"."""
    token_count = len(tokenizer()["model"]["vocab"])
    if vocab <= token_count:
        raise ValueError(f"vocab size {vocab} must exceed the tokenizer's {token_count} ids")
    if hidden % HEADS:
        raise ValueError(f"hidden size {hidden} is not a multiple of {HEADS}")
    with open(folder / "config.json", "w", encoding="utf-8") as file:
        json.dump(config(hidden, vocab, token_pooling), file, indent=2)
    with open(folder / "tokenizer.json", "w", encoding="utf-8") as file:
        json.dump(tokenizer(), file, ensure_ascii=False, indent=1)
    encoder = encoder_weights(hidden, vocab, seed)
    heads = head_weights(hidden, seed, encoder, span_gain)
    if layout == "single":
        safetensors_numpy.write(folder / "model.safetensors", {**encoder, **heads})
    else:
        safetensors_numpy.write(folder / "gliner2_weights.safetensors", heads)
        safetensors_numpy.write(folder / "encoder_weights.safetensors", encoder)


def read(folder):
    """Every tensor of the model folder, whichever layout it has."""
    if (folder / "model.safetensors").exists():
        return safetensors_numpy.read(folder / "model.safetensors")
    return {
        **safetensors_numpy.read(folder / "gliner2_weights.safetensors"),
        **safetensors_numpy.read(folder / "encoder_weights.safetensors"),
    }
