"""Runs the chunked gated delta rule (gated_delta_cpu.py) and mlx-vlm's token loop on the same random
inputs, for test_gated_delta_cpu.py. Needs mlx and mlx-vlm, so it runs in the bridge's Python
environment (.deps/bridge-venv), not in the test runner's.

  compare_gated_delta.py < cases.json     prints one JSON object per case, in order
  compare_gated_delta.py --routing        prints what the fallbacks ran with the back end's entries for
                                          them installed (cpu_backend.py), as one JSON object

A case names its inputs: tokens, heads, key_heads, key_width, value_width, "gates" ("scalar" or
"vector"), zero_gates (the share of gates that are exactly 0), with_state, with_mask, dtype and seed.
The inputs look like the model's: queries and keys of unit length (the query scaled by the key
width's inverse square root), beta in (0, 1), gates in [0, 1].
"""

import json
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keep the shipped resources folder clean
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import mlx.core as mx  # noqa: E402
from mlx_vlm.models.qwen3_5 import gated_delta as mlx_vlm_gated_delta  # noqa: E402

import cpu_backend  # noqa: E402
import gated_delta_cpu  # noqa: E402

token_loop = mlx_vlm_gated_delta.gated_delta_ops


def inputs(case):
    mx.random.seed(case["seed"])
    tokens, heads, key_heads = case["tokens"], case["heads"], case["key_heads"]
    key_width, value_width = case["key_width"], case["value_width"]
    dtype = getattr(mx, case.get("dtype", "float32"))

    def unit(x):
        return x / mx.linalg.norm(x, axis=-1, keepdims=True)

    q = unit(mx.random.normal((1, tokens, key_heads, key_width))) * key_width**-0.5
    k = unit(mx.random.normal((1, tokens, key_heads, key_width)))
    v = mx.random.normal((1, tokens, heads, value_width))
    gate_shape = (1, tokens, heads) + ((key_width,) if case["gates"] == "vector" else ())
    # As the model makes them, exp(-exp(A) * softplus(x)), with a spread that reaches near 0 and 1.
    g = mx.exp(-mx.exp(mx.random.normal(gate_shape)) * mx.random.uniform(0.0, 3.0, gate_shape))
    g = mx.where(mx.random.uniform(shape=gate_shape) < case["zero_gates"], 0.0, g)
    beta = mx.sigmoid(mx.random.normal((1, tokens, heads)))
    state = mx.random.normal((1, heads, value_width, key_width)) if case["with_state"] else None
    mask = None
    if case["with_mask"]:  # a quarter of the tokens masked, never the first (a one-token case counts it)
        mask = (mx.random.uniform(shape=(1, tokens)) < 0.75) | (mx.arange(tokens) == 0)
    return q.astype(dtype), k.astype(dtype), v.astype(dtype), g, beta, state, mask


def relative_error(expected, actual):
    expected, actual = expected.astype(mx.float32), actual.astype(mx.float32)
    scale = mx.abs(expected).max().item()
    return mx.abs(expected - actual).max().item() / (scale if scale > 0 else 1.0)


def compare(case):
    q, k, v, g, beta, state, mask = inputs(case)
    expected_y, expected_state = token_loop(q, k, v, g, beta, state, mask)
    y, final_state = gated_delta_cpu.chunked_gated_delta(q, k, v, g, beta, state, mask)
    counted = mx.ones((1, case["tokens"]), dtype=mx.bool_) if mask is None else mask
    # The loop's output for a masked token is a by-product nothing reads; the chunked path gives 0.
    masked_outputs = mx.where(counted[..., None, None], 0.0, y)
    return {
        "output_shape": list(y.shape),
        "output_dtype": str(y.dtype),
        "state_dtype": str(final_state.dtype),
        "output_error": relative_error(mx.where(counted[..., None, None], expected_y, 0.0), y),
        "state_error": relative_error(expected_state, final_state),
        "masked_outputs_max": mx.abs(masked_outputs).max().item(),
    }


def routing():
    """Which implementation each entry point runs once routed: decides by exact equality."""
    case = {
        "tokens": 40, "heads": 4, "key_heads": 2, "key_width": 32, "value_width": 16,
        "gates": "scalar", "zero_gates": 0.0, "with_state": True, "with_mask": False, "seed": 5,
    }  # fmt: skip
    q, k, v, g, beta, state, _ = inputs(case)
    a, b = mx.random.normal(beta.shape), mx.random.normal(beta.shape)
    A_log, dt_bias = mx.random.normal((case["heads"],)), mx.random.normal((case["heads"],))
    module = mlx_vlm_gated_delta
    originals = (module.gated_delta_ops, module.gated_delta_chunked)
    only = {"linear-attention prompts in chunks"}
    cpu_backend.install(cpu_backend.Context(), cpu_backend.PYTHON, only=only)
    installed = cpu_backend.install(cpu_backend.Context(), cpu_backend.PYTHON, only=only)  # a second time

    def same(left, right):
        return all(mx.array_equal(x, y).item() for x, y in zip(left, right))

    chunked = gated_delta_cpu.chunked_gated_delta(q, k, v, g, beta, state)
    one_token = [x[:, :1] for x in (q, k, v, g, beta)]
    g_update, beta_update = module._compute_g_beta(A_log, a, b, dt_bias)
    result = {
        "installed": installed,
        "prompt_runs_chunked": same(module.gated_delta_ops(q, k, v, g, beta, state), chunked),
        "one_token_runs_the_loop": same(
            module.gated_delta_ops(*one_token, state), token_loop(*one_token, state)
        ),
        "update_runs_chunked": same(
            module.gated_delta_update(q, k, v, a, b, A_log, dt_bias, state),
            gated_delta_cpu.chunked_gated_delta(q, k, v, g_update, beta_update, state),
        ),
    }
    cpu_backend.restore()
    result["restore_puts_mlx_vlms_own_back"] = originals == (
        module.gated_delta_ops,
        module.gated_delta_chunked,
    )
    return result


def main():
    if sys.argv[1:] == ["--routing"]:
        print(json.dumps(routing()))
        return 0
    for case in json.load(sys.stdin):
        print(json.dumps(compare(case)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
