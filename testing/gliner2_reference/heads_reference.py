"""An independent float64 forward pass of the GLiNER2 heads, written from their formulas.

It reads the training checkpoint's own tensor names ("span_rep.span_rep_layer.project_start.0.weight",
"count_embed.gru.weight_ih_l0", "count_pred.2.bias" ...), so the runtime's renaming of those names is
checked too. Straightforward on purpose: explicit loops over spans and instance numbers, the GRU gates
as the training framework (PyTorch) defines them, the attention of the count transformer head by head.
"""

import numpy as np

from encoder_reference import layer_norm, linear, softmax

TRANSFORMER_WIDTH = 128
TRANSFORMER_HEADS = 4
TRANSFORMER_LAYERS = 2
MAX_COUNT = 20


def relu(x):
    return np.maximum(x, 0.0)


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def projection(x, weights, prefix):
    """Linear, ReLU, (Dropout: nothing in inference), Linear: the layers at positions 0 and 3."""
    return linear(relu(linear(x, weights, prefix + ".0")), weights, prefix + ".3")


def span_pairs(words, max_width):
    """(start, end) for every start word and width offset, start-major; (-1, -1) past the text."""
    pairs = []
    for start in range(words):
        for offset in range(max_width):
            end = start + offset
            pairs.append((start, end) if end < words else (-1, -1))
    return pairs


def span_representation(word_vectors, weights, max_width):
    """[N * W, H]: start vector of the first word and end vector of the last, joined, ReLU, projected."""
    starts = projection(word_vectors, weights, "span_rep.span_rep_layer.project_start")
    ends = projection(word_vectors, weights, "span_rep.span_rep_layer.project_end")
    rows = []
    for start, end in span_pairs(len(word_vectors), max_width):
        start, end = max(start, 0), max(end, 0)  # masked pairs are represented by (0, 0)
        joined = relu(np.concatenate([starts[start], ends[end]]))
        rows.append(projection(joined, weights, "span_rep.span_rep_layer.out_project"))
    return np.stack(rows)


def count_logits(prompt_vector, weights):
    return linear(relu(linear(prompt_vector, weights, "count_pred.0")), weights, "count_pred.2")


def gru(inputs, initial, weights, prefix):
    """inputs [T, N, I], initial [N, H] -> states [T, N, H], PyTorch's gate order and formulas."""
    w_ih, w_hh = weights[prefix + "weight_ih_l0"], weights[prefix + "weight_hh_l0"]
    b_ih, b_hh = weights[prefix + "bias_ih_l0"], weights[prefix + "bias_hh_l0"]
    hidden = w_hh.shape[1]
    state = initial
    states = []
    for step in inputs:
        gates_input = step @ w_ih.T + b_ih
        gates_hidden = state @ w_hh.T + b_hh
        reset = sigmoid(gates_input[:, :hidden] + gates_hidden[:, :hidden])
        update = sigmoid(gates_input[:, hidden : 2 * hidden] + gates_hidden[:, hidden : 2 * hidden])
        candidate = np.tanh(gates_input[:, 2 * hidden :] + reset * gates_hidden[:, 2 * hidden :])
        state = (1.0 - update) * candidate + update * state
        states.append(state)
    return np.stack(states)


def attention(x, weights, prefix):
    """Unmasked multi-head self-attention of one group x [S, d], with the fused in_proj arrays."""
    width = x.shape[1]
    head_width = width // TRANSFORMER_HEADS
    fused_weight, fused_bias = weights[prefix + "in_proj_weight"], weights[prefix + "in_proj_bias"]
    query = x @ fused_weight[:width].T + fused_bias[:width]
    key = x @ fused_weight[width : 2 * width].T + fused_bias[width : 2 * width]
    value = x @ fused_weight[2 * width :].T + fused_bias[2 * width :]
    heads = []
    for head in range(TRANSFORMER_HEADS):
        columns = slice(head * head_width, (head + 1) * head_width)
        scores = query[:, columns] @ key[:, columns].T / np.sqrt(head_width)
        heads.append(softmax(scores) @ value[:, columns])
    return linear(np.concatenate(heads, axis=1), weights, prefix + "out_proj")


def encoder_layer(x, weights, prefix):
    """Post-norm: norm1(x + attention), then norm2(x1 + linear2(relu(linear1(x1))))."""
    x1 = layer_norm(
        x + attention(x, weights, prefix + "self_attn."),
        weights[prefix + "norm1.weight"],
        weights[prefix + "norm1.bias"],
        eps=1e-5,
    )
    fed = linear(relu(linear(x1, weights, prefix + "linear1")), weights, prefix + "linear2")
    return layer_norm(x1 + fed, weights[prefix + "norm2.weight"], weights[prefix + "norm2.bias"], eps=1e-5)


def downscaled_transformer(groups, weights):
    """groups [n, M, H]: each group's fields attend to each other; the exit MLP takes (y, x)."""
    prefix = "count_embed.transformer."
    outputs = []
    for group in groups:
        y = linear(group, weights, prefix + "in_projector")
        for layer in range(TRANSFORMER_LAYERS):
            y = encoder_layer(y, weights, f"{prefix}transformer.layers.{layer}.")
        joined = np.concatenate([y, group], axis=1)
        exit_prefix = prefix + "out_projector."
        out = relu(linear(joined, weights, exit_prefix + "0"))
        out = relu(linear(out, weights, exit_prefix + "2"))
        outputs.append(linear(out, weights, exit_prefix + "4"))
    return np.stack(outputs)


def count_embedding(fields, count, weights):
    """CountLSTMv2: fields [M, H] and a count -> [min(count, 20), M, H]."""
    instances = min(count, MAX_COUNT)
    if instances <= 0:
        return np.zeros((0,) + fields.shape)
    positions = weights["count_embed.pos_embedding.weight"][:instances]
    inputs = np.repeat(positions[:, None, :], len(fields), axis=1)
    states = gru(inputs, fields, weights, "count_embed.gru.")
    return downscaled_transformer(states + fields[None], weights)


def count_lstm(fields, count, weights, prefix):
    """The earlier CountLSTM: the same recurrence, then projector(concat(states, fields))."""
    instances = min(count, MAX_COUNT)
    positions = weights[prefix + "posEmbedding.weight"][:instances]
    inputs = np.repeat(positions[:, None, :], len(fields), axis=1)
    states = gru(inputs, fields, weights, prefix + "gru.")
    joined = np.concatenate([states, np.repeat(fields[None], instances, axis=0)], axis=2)
    return linear(relu(linear(joined, weights, prefix + "projector.0")), weights, prefix + "projector.2")


def span_scores(span_rep, embeddings, max_width):
    """sigmoid(einsum("lkd,cpd->cplk")): [count, fields, words, widths]."""
    words = len(span_rep) // max_width
    spans = span_rep.reshape(words, max_width, -1)
    return sigmoid(np.einsum("lkd,cpd->cplk", spans, embeddings))
