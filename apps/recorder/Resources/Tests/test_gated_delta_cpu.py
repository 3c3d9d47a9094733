"""Tests of the chunked gated delta rule (gated_delta_cpu.py) against mlx-vlm's token loop, the
recurrence it replaces for prompts on the CPU, on random inputs. The comparison runs in the bridge's
Python environment (.deps/bridge-venv, built by scripts/setup): compare_gated_delta.py, once for the
whole table, in a child process.

Tolerance: errors are the largest difference over the largest magnitude of the loop's result, for
outputs and the final state. Both paths compute in float32 (unit roundoff u = 6e-8), in different
orders: the loop one dot product over the keys per token, the chunked path products over the keys
and over the chunk's tokens and a triangular solve over them. Summing n float32 terms is exact to
about n u of their magnitudes, so (key width 128 + chunk 32) u = 1e-5 bounds one such stage, and the
recurrence does not amplify errors from token to token (gates at most 1, keys of unit length, beta
at most 1: each step contracts the state). Measured errors are 1e-7 to 4e-7; summing the log-gates
in float32 instead of float64 gives 2e-4 to 5e-4 wherever a gate is exactly 0, which fails. In
bfloat16 the output is rounded to 8 bits in both paths, so there two roundings (2^-7) are allowed.
"""

import json
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "testing" / "vlm_model"))
import real_bridge

HELPER = Path(__file__).resolve().parent / "compare_gated_delta.py"
FLOAT32_TOLERANCE = 1e-5
BFLOAT16_TOLERANCE = 2**-7

SMALL = {"heads": 4, "key_heads": 2, "key_width": 32, "value_width": 16}  # two value heads per key head
MODEL = {"heads": 16, "key_heads": 16, "key_width": 128, "value_width": 128}  # the shipped layers
CASES = {
    # name: (tokens, widths, gates, zero_gates, with_state, with_mask, dtype)
    "one token": (1, SMALL, "scalar", 0.0, False, False, "float32"),
    "one token, vector gates, state and mask": (1, SMALL, "vector", 0.0, True, True, "float32"),
    "45 tokens: a chunk and a part": (45, SMALL, "scalar", 0.05, True, True, "float32"),
    "45 tokens, vector gates": (45, SMALL, "vector", 0.05, False, False, "float32"),
    "64 tokens: whole chunks": (64, SMALL, "scalar", 0.0, True, False, "float32"),
    "many gates of exactly 0": (200, SMALL, "scalar", 0.3, True, False, "float32"),
    "3000 tokens": (3000, SMALL, "scalar", 0.02, False, False, "float32"),
    "3000 tokens, state and mask": (3000, SMALL, "scalar", 0.02, True, True, "float32"),
    "3000 tokens, vector gates, state and mask": (3000, SMALL, "vector", 0.02, True, True, "float32"),
    "the model's widths": (300, MODEL, "scalar", 0.02, True, False, "float32"),
    "the model as shipped, in bfloat16": (100, SMALL, "scalar", 0.02, True, True, "bfloat16"),
}


def run_helper(*arguments, stdin=""):
    if not real_bridge.PYTHON.exists():
        pytest.fail(f"{real_bridge.PYTHON} is missing: scripts/setup builds the bridge's test environment")
    finished = subprocess.run(
        [str(real_bridge.PYTHON), str(HELPER), *arguments],
        input=stdin,
        env=real_bridge.environment(),
        capture_output=True,
        check=False,
        text=True,
        timeout=600,
    )
    assert finished.returncode == 0, finished.stderr
    return [json.loads(line) for line in finished.stdout.splitlines()]


@pytest.fixture(scope="module")
def comparisons():
    cases = []
    for seed, (tokens, widths, gates, zero_gates, with_state, with_mask, dtype) in enumerate(CASES.values()):
        cases.append(
            dict(
                widths,
                tokens=tokens,
                gates=gates,
                zero_gates=zero_gates,
                with_state=with_state,
                with_mask=with_mask,
                dtype=dtype,
                seed=seed,
            )
        )
    results = run_helper(stdin=json.dumps(cases))
    assert len(results) == len(cases)
    return dict(zip(CASES, results))


@pytest.mark.parametrize("name", CASES)
def test_the_chunked_prompt_gives_the_token_loops_outputs_and_state(comparisons, name):
    tokens, widths, _, _, _, with_mask, dtype = CASES[name]
    result = comparisons[name]
    tolerance = FLOAT32_TOLERANCE if dtype == "float32" else BFLOAT16_TOLERANCE
    assert result["output_shape"] == [1, tokens, widths["heads"], widths["value_width"]]
    assert result["output_dtype"] == f"mlx.core.{dtype}"
    assert result["state_dtype"] == "mlx.core.float32"
    assert result["output_error"] <= tolerance, result
    assert result["state_error"] <= FLOAT32_TOLERANCE, result
    if with_mask:
        assert result["masked_outputs_max"] == 0.0


def test_routing_sends_prompts_to_the_chunked_path_and_single_tokens_to_the_loop():
    (result,) = run_helper("--routing")
    assert result["installed"] == ["linear-attention prompts in chunks"]
    assert result["restore_puts_mlx_vlms_own_back"]
    assert result["prompt_runs_chunked"]
    assert result["one_token_runs_the_loop"]
    assert result["update_runs_chunked"]
