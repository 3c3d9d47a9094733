"""The gated delta rule's prompt on the CPU, as matrix products over chunks of tokens.

Three of every four language layers of the shipped model are linear-attention layers whose state is
carried by the gated delta rule. Per head, with a state S of shape [Dv, Dk], token t does

    S = S * g_t                                   (g_t a number, or a [Dk] vector along the keys)
    S = S + beta_t * (v_t - S k_t) k_t^T
    y_t = S q_t

mlx-vlm runs this on the CPU either token by token (`gated_delta_ops`: about fifty thousand small
single-threaded steps for a five-frame prompt) or through a chunked form of its own that clips gates
below 1e-6 and so does not compute the same recurrence. `chunked_gated_delta` computes the recurrence
itself over chunks of C tokens. Within a chunk, with S0 the state before it, Gamma_i the running sum
of log-gates up to token i of the chunk and decay(i, j) = exp(Gamma_i - Gamma_j) the product of the
gates after token j up to token i,

    S_i = S0 * exp(Gamma_i) + sum_{j <= i} d_j (k_j * decay(i, j))^T        d_j: a [Dv] vector per token
    (I + A) d = beta * (v - S0 (exp(Gamma) * k))    A[j, m] = beta_j k_j . (k_m * decay(j, m)), m < j

so the chunk's d comes from one unit lower-triangular solve, and its outputs and the state after it
from matrix products; only the hand-over of the state from chunk to chunk is sequential. With vector
gates the decays differ along the keys and the products k_j . (k_m * decay(j, m)) are computed as
sums over the keys instead of one matrix product.

Precision: everything is float32 except the running sums of log-gates, which are float64. A gate of
exactly 0 (the model's exp(-exp(A) * softplus(x)) underflows for large x) has no logarithm; it stands
for LOG_GATE_FLOOR, whose exponential is 0 in float32 as the loop's product is. Within a chunk every
later running sum then carries that large number, and float32 would keep about 1e-3 of each later
gate's logarithm only (errors near 2e-4 in the outputs); float64 keeps them exactly enough.

Masked tokens (padding of a batch) leave the state as it was, as in the loop; their outputs are 0, as
mlx's GPU kernel gives them (the loop's output there is a by-product that nothing reads).

OpenBLAS does the products. They are small (32 x 128 against 128 x 128), and at that size OpenBLAS's
pool of threads costs more than it brings (the hand-over from chunk to chunk took 1.8 to 4 s for 2,787
tokens on six threads of a busy machine, 0.2 s on one), so the routed path runs them on one thread.
"""

import openblas_threads

CHUNK_TOKENS = 32  # measured best for 16 heads of 128: 64 makes the solve slower, 16 the hand-over
LOG_GATE_FLOOR = -1.0e4  # stands for log(0): exp() of it, and of any sum with it, is 0 in float32
VECTOR_GATE_BLOCK_BYTES = 64 << 20  # with vector gates, the chunks whose decays are computed at once


def prompts_in_chunks(original, context):
    """A CPU fallback of the gated delta rule (mlx-vlm's gated_delta_ops or gated_delta_chunked, a
    replacement in the back end's table, cpu_backend.py) that runs prompts of more than one token
    through chunked_gated_delta; one-token steps (decoding) stay as they were."""

    def fallback(q, k, v, g, beta, state=None, mask=None, *more, **named):
        # Further arguments ask for what only the original gives (the states after each token, for
        # speculative decoding, or another chunk size).
        if q.shape[1] > 1 and all(x is None for x in (*more, *named.values())):
            return _on_one_blas_thread(q, k, v, g, beta, state, mask)
        return original(q, k, v, g, beta, state, mask, *more, **named)

    return fallback


def _on_one_blas_thread(*arguments):
    """chunked_gated_delta, evaluated with OpenBLAS on one thread. What feeds it (the layer's
    projections, large products) is evaluated first, on every thread."""
    import mlx.core as mx

    try:
        mx.eval([argument for argument in arguments if argument is not None])
    except ValueError as error:  # inside compile or vmap, where nothing may be evaluated
        if "transformations" not in str(error):
            raise
        return chunked_gated_delta(*arguments)
    with openblas_threads.one_thread():
        y, state = chunked_gated_delta(*arguments)
        mx.eval(y, state)
    return y, state


def chunked_gated_delta(q, k, v, g, beta, state=None, mask=None, chunk=CHUNK_TOKENS):
    """The gated delta rule over a whole prompt; the arguments and results of mlx-vlm's
    gated_delta_ops.

      q, k   [B, T, Hk, Dk]   (Hv a multiple of Hk; each key head serves Hv / Hk value heads)
      v      [B, T, Hv, Dv]
      g      [B, T, Hv] or [B, T, Hv, Dk], in [0, 1]
      beta   [B, T, Hv]
      state  [B, Hv, Dv, Dk] or None (zeros)
      mask   [B, T] booleans or None (every token counts)

    Returns y [B, T, Hv, Dv] in q's type and the state after the last token in float32."""
    import mlx.core as mx

    batch, tokens, key_heads, key_width = q.shape
    heads, value_width = v.shape[-2:]
    output_type = q.dtype
    if state is None:
        state = mx.zeros((batch, heads, value_width, key_width), dtype=mx.float32)
    if tokens == 0:
        return mx.zeros((batch, 0, heads, value_width), dtype=output_type), state.astype(mx.float32)
    if heads > key_heads:
        q = mx.repeat(q, heads // key_heads, -2)
        k = mx.repeat(k, heads // key_heads, -2)
    vector_gates = g.ndim == 4
    log_gates = mx.maximum(mx.log(g.astype(mx.float64)), LOG_GATE_FLOOR)
    beta = beta.astype(mx.float32)
    if mask is not None:  # a masked token is a step that changes nothing: gate 1, beta 0
        keep = mask[..., None, None] if vector_gates else mask[..., None]
        log_gates = mx.where(keep, log_gates, 0.0)
        beta = mx.where(mask[..., None], beta, 0.0)

    # [B, T, H, D] -> [chunks, B, H, C, D], padded with tokens that change nothing. Chunks first: the
    # hand-over below takes one chunk at a time, and a whole one is contiguous.
    chunks = -(-tokens // chunk)
    padding = chunks * chunk - tokens

    def by_chunk(x, width=None):
        if padding:
            x = mx.pad(x, [(0, 0), (0, padding)] + [(0, 0)] * (x.ndim - 2))
        shape = (batch, chunks, chunk, heads) + (() if width is None else (width,))
        order = (1, 0, 3, 2) + (() if width is None else (4,))
        return mx.contiguous(x.reshape(shape).transpose(order))

    q = by_chunk(q.astype(mx.float32), key_width)
    k = by_chunk(k.astype(mx.float32), key_width)
    v = by_chunk(v.astype(mx.float32), value_width)
    beta = by_chunk(beta)[..., None]  # [N, B, H, C, 1]
    running = mx.cumsum(by_chunk(log_gates, key_width if vector_gates else None), axis=3)
    if not vector_gates:
        running = running[..., None]  # [N, B, H, C, 1]: the same decay for every key

    lower = mx.tril(mx.ones((chunk, chunk), dtype=mx.bool_))
    if vector_gates:
        keys_decayed, queries_decayed = _vector_gate_products(q, k, running, lower)
    else:
        keys_decayed, queries_decayed = _scalar_gate_products(q, k, running, lower)
    strictly_lower = mx.tril(mx.ones((chunk, chunk), dtype=mx.bool_), -1)
    unit_lower = mx.eye(chunk, dtype=mx.float32) + mx.where(strictly_lower, beta * keys_decayed, 0.0)

    # (I + A) d = U - W S0^T: U and W come out of one solve, as one block of columns.
    from_start = mx.exp(running.astype(mx.float32))  # [N, B, H, C, 1 or Dk]: decay since the chunk began
    solved = mx.linalg.solve_triangular(
        unit_lower, mx.concatenate([beta * v, beta * from_start * k], axis=-1), upper=False, stream=mx.cpu
    )
    values_solved, keys_solved = solved[..., :value_width], solved[..., value_width:]
    # y = S0 (decay * q) + M d = (decay * q - M W) S0^T + M U
    queries_through_state = from_start * q - queries_decayed @ keys_solved
    outputs_within = queries_decayed @ values_solved
    to_end = mx.exp((running[..., -1:, :] - running).astype(mx.float32))  # decay from token to chunk end
    keys_to_end = to_end * k
    chunk_decay = from_start[..., -1:, :]  # [N, B, H, 1, 1 or Dk]: along the keys

    state = state.astype(mx.float32)
    outputs = []
    for index in range(chunks):
        transposed = state.swapaxes(-1, -2)  # [B, H, Dk, Dv]
        outputs.append(outputs_within[index] + queries_through_state[index] @ transposed)
        updates = values_solved[index] - keys_solved[index] @ transposed  # d: [B, H, C, Dv]
        state = state * chunk_decay[index] + updates.swapaxes(-1, -2) @ keys_to_end[index]

    y = mx.stack(outputs)  # [N, B, H, C, Dv]
    y = y.transpose(1, 0, 3, 2, 4).reshape(batch, chunks * chunk, heads, value_width)[:, :tokens]
    if mask is not None:
        y = mx.where(mask[..., None, None], y, 0.0)
    return y.astype(output_type), state


def _scalar_gate_products(q, k, running, lower):
    """k_j . (k_m * decay(j, m)) and q_i . (k_j * decay(i, j)) within each chunk, for j <= i, when a
    token's gate is one number: plain products scaled by the decay."""
    import mlx.core as mx

    differences = running - running.swapaxes(-1, -2)  # [N, B, H, C, C], float64
    decay = mx.exp(mx.where(lower, differences, -mx.inf).astype(mx.float32))
    return decay * (k @ k.swapaxes(-1, -2)), decay * (q @ k.swapaxes(-1, -2))


def _vector_gate_products(q, k, running, lower):
    """The same products when the gates are vectors along the keys: the decay differs per key, so each
    product is a sum over the keys of three factors, in blocks of chunks whose [C, C, Dk] decays take
    about VECTOR_GATE_BLOCK_BYTES (mlx frees each block's decays once its sums are computed)."""
    import mlx.core as mx

    chunks, batch, heads, chunk, key_width = k.shape
    per_chunk = batch * heads * chunk * chunk * key_width * 8
    block = max(1, VECTOR_GATE_BLOCK_BYTES // per_chunk)
    keys, queries = [], []
    for first in range(0, chunks, block):
        part = slice(first, first + block)
        r = running[part]
        differences = r[..., :, None, :] - r[..., None, :, :]  # [n, B, H, C, C, Dk], float64
        decay = mx.exp(mx.where(lower[..., None], differences, -mx.inf).astype(mx.float32))
        later = k[part][..., None, :, :] * decay  # k_j * decay(i, j) at [i, j]
        keys.append((k[part][..., :, None, :] * later).sum(-1))
        queries.append((q[part][..., :, None, :] * later).sum(-1))
    return mx.concatenate(keys), mx.concatenate(queries)
