"""Spreads the model's heaviest element-wise steps over several mlx CPU streams.

mlx's CPU backend runs the operations of one stream one after another on one thread, and its
element-wise kernels are scalar (an exp takes about 20 ns here). Most of a prompt's time outside the
matrix products goes to a few such steps: the softmax of attention (in the vision tower, over every
pair of an image's 2,040 patches, in each of 12 heads and 12 layers), the activations of the
feed-forward layers (GELU, SiLU), the vision tower's rotary embedding and the linear-attention
layers' depthwise convolution. The back end's table (cpu_backend.py) makes those steps cut their work into slices, one per
core, run each slice on a CPU stream of its own (each stream has its own thread) and join the
results.

Slices are cut only where the work is independent: attention heads, rows of an activation, tokens of
the rotary embedding and of a depthwise convolution. Each slice runs the same kernel on the same
numbers as the whole would, so the results are those of the unsplit step, bitwise but for two
things. The heads' products in attention run on one OpenBLAS thread per stream (sharing the pool, six
streams took the vision tower's attention 4.7 s a layer, on one thread each 2.7 s, against 7.4 s
unsplit), and OpenBLAS blocks a long sum differently on one thread than on
its pool, as it does on machines with other core counts: the outputs then differ by float32 rounding
(below 1e-6 of the largest). And the convolution is computed another way (depthwise_by_tokens).
Matrix products are never cut by rows, for the same reason: a row's sums depend on how the product
is blocked.

Steps smaller than SPLIT_MIN_ELEMENTS stay whole (decoding one token, small models): a slice costs a
stream switch, and the join a copy. The streams are thread-local (mlx streams belong to the thread
that uses them); a thread that ran the model releases its own with mx.clear_streams().
"""

import os

import openblas_threads

SPLIT_MIN_ELEMENTS = 1 << 20


class Slicer:
    """Runs a step's independent slices on CPU streams of their own."""

    def __init__(self, count):
        import mlx.core as mx

        self.streams = [mx.new_thread_local_stream(mx.cpu) for _ in range(count)]

    def ranges(self, length):
        """[0, length) cut into up to one range per stream, of equal lengths but the last."""
        size = -(-length // len(self.streams))
        return [(start, min(length, start + size)) for start in range(0, length, size)]

    def map(self, step, ranges, slice_inputs):
        """step(*slice_inputs(start, end)) for each range, the ranges dealt out to the streams in turn."""
        import mlx.core as mx

        results = []
        for index, (start, end) in enumerate(ranges):
            with mx.stream(self.streams[index % len(self.streams)]):
                results.append(step(*slice_inputs(start, end)))
        return results

    def along(self, step, arrays, axis):
        """step over slices of `arrays` (same length along `axis`), joined along `axis`."""
        import mlx.core as mx

        def cut(start, end):
            index = (slice(None),) * (axis % arrays[0].ndim) + (slice(start, end),)
            return [array[index] for array in arrays]

        ranges = self.ranges(arrays[0].shape[axis])
        if len(ranges) < 2:
            return step(*arrays)
        return mx.concatenate(self.map(step, ranges, cut), axis=axis)


def core_count():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _large(*arrays):
    return sum(array.size for array in arrays) >= SPLIT_MIN_ELEMENTS


def attention_by_heads(original, context):
    """Attention of a prompt, by groups of query heads with the key and value heads they read."""
    import mlx.core as mx

    slicer = context.slicer

    def attention(queries, keys, values, *, scale, mask=None, **more):
        more = {name: value for name, value in more.items() if value is not None}  # sinks=None
        if queries.ndim != 4 or keys.ndim != 4:
            return original(queries, keys, values, scale=scale, mask=mask, **more)
        batch, heads, length, _ = queries.shape
        key_heads = keys.shape[1]
        per_key_head = heads // key_heads if key_heads and heads % key_heads == 0 else 0
        scores = batch * heads * length * keys.shape[2]
        mask_heads = mask.shape[-3] if isinstance(mask, mx.array) and mask.ndim >= 3 else 1
        splittable = per_key_head and mask_heads in (1, heads) and not more
        if length < 2 or scores < SPLIT_MIN_ELEMENTS or not splittable:
            return original(queries, keys, values, scale=scale, mask=mask, **more)
        # A group is either whole key heads' queries or part of one key head's queries.
        size = -(-heads // len(slicer.streams))
        if size >= per_key_head:
            size = -(-size // per_key_head) * per_key_head
        else:
            size = max(d for d in range(1, size + 1) if per_key_head % d == 0)
        ranges = [(start, min(heads, start + size)) for start in range(0, heads, size)]
        if len(ranges) < 2:
            return original(queries, keys, values, scale=scale, mask=mask)

        def cut(start, end):
            first, last = start // per_key_head, (end - 1) // per_key_head + 1
            group_mask = mask[..., start:end, :, :] if mask_heads == heads and heads > 1 else mask
            return queries[:, start:end], keys[:, first:last], values[:, first:last], group_mask

        def step(group_queries, group_keys, group_values, group_mask):
            return original(group_queries, group_keys, group_values, scale=scale, mask=group_mask)

        # The groups' products run side by side, one OpenBLAS thread each (sharing the pool, they
        # wait for each other). What feeds them is evaluated first, on the whole pool.
        try:
            mx.eval(queries, keys, values, *([mask] if isinstance(mask, mx.array) else []))
        except ValueError as error:  # inside compile or vmap, where nothing may be evaluated
            if "transformations" not in str(error):
                raise
            return mx.concatenate(slicer.map(step, ranges, cut), axis=1)
        with openblas_threads.one_thread():
            result = mx.concatenate(slicer.map(step, ranges, cut), axis=1)
            mx.eval(result)
        return result

    return attention


def activation_by_rows(original, context):
    """An activation module's call, by rows (the axis before the features)."""
    slicer = context.slicer

    def call(self, x):
        if x.ndim < 2 or not _large(x):
            return original(self, x)
        return slicer.along(lambda part: original(self, part), [x], axis=-2)

    return call


def gating_by_rows(original, context):
    """swiglu(gate, x) = silu(gate) * x, by rows."""
    slicer = context.slicer

    def swiglu(gate, x):
        if gate.ndim < 2 or gate.shape != x.shape or not _large(gate):
            return original(gate, x)
        return slicer.along(original, [gate, x], axis=-2)

    return swiglu


def depthwise_by_tokens(original, context):
    """A depthwise 1-D convolution (one filter per channel, stride 1, no padding: the linear-attention
    layers' causal convolution), as shifted multiply-adds, by tokens.

    mlx computes it as one OpenBLAS product per channel (6,144 of them, each reading its taps from
    rows 24 KB apart: about 1 s for 2,048 tokens); as multiply-adds it takes a fraction of that. The
    sums are the same but rounded in another order: OpenBLAS fuses each multiply with its add, mlx
    does not, so about a third of the outputs differ in their last bit."""
    import mlx.core as mx

    slicer = context.slicer

    def call(self, x):
        channels, taps, per_group = self.weight.shape
        plain = self.stride == 1 and self.padding == 0 and self.dilation == 1
        if self.groups != channels or per_group != 1 or x.ndim != 3 or x.shape[-1] != channels or not plain:
            return original(self, x)
        length = x.shape[1] - taps + 1
        if length < 1 or not _large(x):
            return original(self, x)
        weight = self.weight[:, :, 0].T  # [taps, channels]
        bias = self.get("bias")

        def cut(start, end):  # outputs start..end read inputs start..end + taps - 1
            return (x[:, start : end + taps - 1],)

        def step(part):
            outputs = part.shape[1] - taps + 1
            y = part[:, 0:outputs] * weight[0]
            for tap in range(1, taps):
                y = y + part[:, tap : tap + outputs] * weight[tap]
            return y if bias is None else y + bias

        return mx.concatenate(slicer.map(step, slicer.ranges(length), cut), axis=1)

    return call


def rotary_by_tokens(original, context):
    """The vision tower's rotary embedding of [..., tokens, heads, width] with [tokens, width / 2]
    frequencies, by tokens."""
    slicer = context.slicer

    import mlx.core as mx

    def rotary(tensor, frequencies):
        if tensor.ndim < 3 or tensor.shape[-3] != frequencies.shape[0] or not _large(tensor):
            return original(tensor, frequencies)
        tokens_axis = tensor.ndim - 3

        def cut(start, end):
            index = (slice(None),) * tokens_axis + (slice(start, end),)
            return tensor[index], frequencies[start:end]

        return mx.concatenate(slicer.map(original, slicer.ranges(tensor.shape[-3]), cut), axis=tokens_axis)

    return rotary
