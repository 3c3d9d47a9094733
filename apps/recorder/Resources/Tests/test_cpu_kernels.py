"""Tests of the bridge's kernels (cpu_kernels.py and libOrvalenBridgeKernels.so, built with the
recorder) against mlx's own results. They run check_cpu_paths.py in the bridge's Python environment
(.deps/bridge-venv, built by scripts/setup), one child process per test, with the library of this
checkout's build (scripts/test names its own).

Tolerances: a one-row product from 4-bit weights sums in another order than mlx's float32 product,
about 1e-7 of the largest output at these sizes (4e-7 measured on the model's largest layer, 248,320
by 1,024), allowed 1e-6; a product of more rows must be bitwise the widened model's, since it
multiplies the same float32 weights as nn.Linear does. The attention's exp is a polynomial within 2
ulp and its sums run in blocks: 1e-6 of the largest output measured, 1e-5 allowed. GELU's tanh comes
from that exp, within 2e-7 absolute: 2e-8 of the largest output measured, 1e-6 allowed. The tiny model's
logits may differ by those roundings carried through its layers (measured 1e-6 of the largest), allowed
1e-4, as for the other CPU paths; a kernel that read the wrong weights or patches changes them by
their own size.
"""

import shutil
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "testing" / "vlm_model"))
import real_bridge  # noqa: E402
from test_cpu_paths import run_helper as run_check  # noqa: E402

ONE_ROW_TOLERANCE = 1e-6
ATTENTION_TOLERANCE = 1e-5
GELU_TOLERANCE = 1e-6
LOGITS_TOLERANCE = 1e-4


def run_helper(*arguments):
    if real_bridge.kernels_library() is None:
        pytest.fail("no build of the bridge's kernel library: scripts/test builds one")
    return run_check(*arguments)


@pytest.fixture(scope="module")
def layers():
    return run_helper("--kernels")


def test_both_steps_are_installed(layers):
    assert layers["installed"] == ["vision attention", "GELU", "causal attention", "4-bit products"]


@pytest.mark.parametrize(
    "name, tolerance",
    [
        ("linear, 1 row", ONE_ROW_TOLERANCE),
        ("linear, 3 rows", ONE_ROW_TOLERANCE),
        ("linear with a bias, 1 row", ONE_ROW_TOLERANCE),
        ("linear with a bias, 3 rows", ONE_ROW_TOLERANCE),
        ("embedding as the output layer, 1 row", ONE_ROW_TOLERANCE),
        ("vision attention, images of 7, 7 and 11 patches", ATTENTION_TOLERANCE),
        ("GELU, tanh form", GELU_TOLERANCE),
        ("causal attention, a whole prompt", ATTENTION_TOLERANCE),
        ("causal attention, a chunk after cached keys", ATTENTION_TOLERANCE),
    ],
)
def test_a_kernel_agrees_with_mlx_within_float32_rounding(layers, name, tolerance):
    result = layers[name]
    assert result["same_shape"] and result["same_type"], result
    assert result["error"] <= tolerance, result


@pytest.mark.parametrize(
    "name",
    [
        "linear, 9 rows",
        "linear with a bias, 9 rows",
        "embedding lookup",
        "8-bit layer, left to mlx",
        "GELU, tanh form, small",
    ],
)
def test_a_step_the_kernels_do_not_take_gives_bitwise_the_widened_models_result(layers, name):
    result = layers[name]
    assert result["same_shape"] and result["same_type"], result
    assert result["bitwise"], result


@pytest.mark.slow
def test_the_tiny_4_bit_model_writes_the_same_tokens_kept_4_bit_as_widened():
    folder = Path(tempfile.mkdtemp(prefix="obq", dir="/tmp"))
    try:
        real_bridge.write("write_model.py", folder / "model", "--variant", "shipped")
        real_bridge.write("write_frame.py", folder / "frame.jpg", 640, 400)
        result = run_helper("--kernel-model", folder / "model", folder / "frame.jpg")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert result["kept"] == 32
    assert result["steps"] >= 2
    assert result["same_text"]
    assert result["error"] <= LOGITS_TOLERANCE, result
