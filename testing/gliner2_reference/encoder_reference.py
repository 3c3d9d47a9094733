"""An independent forward pass of the DeBERTa-v3 encoder in float64, written from its formulas.

Straightforward on purpose: the whole relative table, the bucket matrix computed anew per layer, the
c2p and p2c terms gathered exactly as described (no shortcuts), so that an optimised implementation
can be checked against it. Only the bucket function runs in float32, because the model defines it so
(its rounding decides which bucket a long distance falls into).
"""

import math

import numpy as np

LAYER_NORM_EPS = 1e-7
POSITION_BUCKETS = 256
MAX_POSITION = 512


def log_bucket_position(length, buckets=POSITION_BUCKETS, max_position=MAX_POSITION):
    """[length, length] int32: the bucket of i - j for query i and key j."""
    positions = np.arange(length, dtype=np.int32)
    rel = positions[:, None] - positions[None, :]
    mid = np.int32(buckets // 2)
    sign = np.sign(rel)
    magnitude = np.where((rel < mid) & (rel > -mid), mid - 1, np.abs(rel)).astype(np.int32)
    # The scale and the per-distance logarithm go through the same float32 routine, so that the
    # distance max_position - 1 gives a ratio of exactly 1, as in any float32 implementation.
    ratios = np.concatenate(
        [
            [np.float32(max_position - 1) / np.float32(mid)],
            (magnitude.astype(np.float32) / np.float32(mid)).ravel(),
        ]
    ).astype(np.float32)
    logs = np.log(ratios)
    scale = logs[0]
    log_position = (
        np.ceil(logs[1:].reshape(magnitude.shape) / scale * np.float32(mid - 1)) + np.float32(mid)
    ).astype(np.float32)
    bucket = np.where(magnitude <= mid, rel.astype(np.float32), log_position * sign.astype(np.float32))
    return bucket.astype(np.int32)


def _erf_taylor_table(step=1.0 / 64, limit=6.0, terms=8):
    """erf and its scaled derivatives f^(n)(x0) / n! on a grid: f^(n)(x) = (-1)^(n-1) 2/sqrt(pi)
    H_(n-1)(x) e^(-x^2), with H the physicists' Hermite polynomials."""
    grid = np.arange(-round(limit / step), round(limit / step) + 1) * step
    values = np.array([math.erf(point) for point in grid])
    gaussian = 2.0 / math.sqrt(math.pi) * np.exp(-grid * grid)
    hermite_before, hermite = np.zeros_like(grid), np.ones_like(grid)
    coefficients = []
    for n in range(1, terms + 1):
        coefficients.append((-1.0) ** (n - 1) * hermite * gaussian / math.factorial(n))
        hermite_before, hermite = hermite, 2.0 * grid * hermite - 2.0 * (n - 1) * hermite_before
    return step, limit, values, coefficients


_ERF_TABLE = _erf_taylor_table()


def erf(x):
    """erf in float64 to about 1e-15: the Taylor series of degree 8 around the nearest point of a
    1/64 grid on which math.erf gives the values (beyond |x| = 6, erf is ±1 in double precision)."""
    step, limit, values, coefficients = _ERF_TABLE
    z = np.clip(np.asarray(x, dtype=np.float64), -limit, limit)
    nearest = np.rint((z + limit) / step).astype(np.int64)
    offset = z - (nearest * step - limit)
    result = np.zeros_like(z)
    for coefficient in reversed(coefficients):
        result = (result + coefficient[nearest]) * offset
    return result + values[nearest]


def gelu(x):
    return 0.5 * x * (1.0 + erf(x / np.sqrt(2.0)))


def layer_norm(x, weight, bias, eps=LAYER_NORM_EPS):
    mean = x.mean(axis=-1, keepdims=True)
    variance = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(variance + eps) * weight + bias


def linear(x, weights, name):
    return x @ weights[name + ".weight"].T + weights[name + ".bias"]


def softmax(scores):
    shifted = scores - scores.max(axis=-1, keepdims=True)
    exponentials = np.exp(shifted)
    return exponentials / exponentials.sum(axis=-1, keepdims=True)


def attention(hidden, table, additive_mask, weights, prefix, heads):
    batch, length, width = hidden.shape
    head_width = width // heads
    rows = table.shape[0]
    scale = np.sqrt(head_width * 3.0)  # both relative terms present

    def split(x):  # [B, L, H] -> [B, n, L, d]
        return x.reshape(batch, length, heads, head_width).transpose(0, 2, 1, 3)

    query = split(linear(hidden, weights, prefix + "query_proj"))
    key = split(linear(hidden, weights, prefix + "key_proj"))
    value = split(linear(hidden, weights, prefix + "value_proj"))
    rel = log_bucket_position(length).astype(np.int64)

    scores = query @ (key / scale).transpose(0, 1, 3, 2)

    # c2p: [b, h, i, j] = C[b, h, i, clip(rel[i, j] + k)] with C = Q · keyProj(R)ᵀ
    position_key = (
        linear(table, weights, prefix + "key_proj").reshape(rows, heads, head_width).transpose(1, 0, 2)
    )
    c = query @ position_key.transpose(0, 2, 1)  # einsum("bhsd,hpd->bhsp", Q, PK)
    c2p = np.clip(rel + POSITION_BUCKETS, 0, rows - 1)
    scores = scores + np.take_along_axis(c, np.broadcast_to(c2p, c.shape[:2] + c2p.shape), axis=-1) / scale

    # p2c: [b, h, i, j] = D[b, h, j, clip(k - rel[j, i])] with D = K · queryProj(R)ᵀ
    position_query = (
        linear(table, weights, prefix + "query_proj").reshape(rows, heads, head_width).transpose(1, 0, 2)
    )
    d = key @ position_query.transpose(0, 2, 1)  # einsum("bhsd,hpd->bhsp", K, PQ)
    p2c = np.clip(POSITION_BUCKETS - rel, 0, rows - 1)
    gathered = np.take_along_axis(d, np.broadcast_to(p2c, d.shape[:2] + p2c.shape), axis=-1)
    scores = scores + gathered.transpose(0, 1, 3, 2) / scale

    if additive_mask is not None:
        scores = scores + additive_mask
    context = softmax(scores) @ value
    return context.transpose(0, 2, 1, 3).reshape(batch, length, width)


def forward(weights, ids, mask, heads=12):
    """All hidden states [layers + 1, B, L, H] for ids [B, L] and an optional 0/1 mask [B, L]."""
    weights = {name: np.asarray(tensor, dtype=np.float64) for name, tensor in weights.items()}
    hidden = weights["encoder.embeddings.word_embeddings.weight"][np.asarray(ids)]
    hidden = layer_norm(
        hidden, weights["encoder.embeddings.LayerNorm.weight"], weights["encoder.embeddings.LayerNorm.bias"]
    )
    additive_mask = None
    if mask is not None:
        additive_mask = (1.0 - np.asarray(mask, dtype=np.float64))[:, None, None, :] * -10000.0
    table = layer_norm(
        weights["encoder.encoder.rel_embeddings.weight"],
        weights["encoder.encoder.LayerNorm.weight"],
        weights["encoder.encoder.LayerNorm.bias"],
    )
    states = [hidden]
    layer = 0
    while f"encoder.encoder.layer.{layer}.output.dense.weight" in weights:
        prefix = f"encoder.encoder.layer.{layer}."
        attended = linear(
            attention(hidden, table, additive_mask, weights, prefix + "attention.self.", heads),
            weights,
            prefix + "attention.output.dense",
        )
        after_attention = layer_norm(
            hidden + attended,
            weights[prefix + "attention.output.LayerNorm.weight"],
            weights[prefix + "attention.output.LayerNorm.bias"],
        )
        widened = gelu(linear(after_attention, weights, prefix + "intermediate.dense"))
        hidden = layer_norm(
            after_attention + linear(widened, weights, prefix + "output.dense"),
            weights[prefix + "output.LayerNorm.weight"],
            weights[prefix + "output.LayerNorm.bias"],
        )
        states.append(hidden)
        layer += 1
    return np.stack(states)
