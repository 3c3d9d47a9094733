"""Tests of the bridge's CPU paths without the kernel library (cpu_backend.py's python entries): the
steps cpu_streams.py spreads over CPU streams, OpenBLAS's thread count around
openblas_threads.one_thread() and while tokens are generated, its idle threads' short spin, and the
tiny model with every path on. They run
check_cpu_paths.py in the bridge's Python environment (.deps/bridge-venv, built by scripts/setup),
one child process per test.

A split step must give bitwise what the unsplit step gives (at these sizes OpenBLAS runs the heads'
products on one thread whether or not they are split); the depthwise convolution, computed as
multiply-adds instead of OpenBLAS's fused ones, within float32 rounding of its four-term sums (a few
units of 6e-8 of the largest value: 1e-6). The model's logits with every path on may differ from
mlx-vlm's by the rounding of the chunked linear attention and the convolution, carried through the
layers: measured 1e-6 of the largest logit, allowed 1e-4; a slice put in the wrong place changes them
by their own size.
"""

import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "testing" / "vlm_model"))
import real_bridge

sys.dont_write_bytecode = True  # keep the shipped resources folder clean
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import openblas_threads  # noqa: E402

HELPER = Path(__file__).resolve().parent / "check_cpu_paths.py"
STEPS = [
    "attention, one key head per query head",
    "attention, four query heads per key head, causal",
    "attention, two query heads per key head, a mask per head",
    "attention, a mask for all heads",
    "GELU",
    "SwiGLU",
    "vision rotary embedding",
]
CONVOLUTION_TOLERANCE = 1e-6
LOGITS_TOLERANCE = 1e-4
# An idle pool thread spins (runnable, on a core or waiting for one) for 2^25 cycles of the
# processor's time-stamp counter, 14 ms at this machine's 2.4 GHz, then sleeps: in the helper's 0.3 s
# window six threads were runnable 0.07 to 0.10 s in all, at a load of 37. OpenBLAS's default spin
# (2^28 cycles, 0.11 s) keeps them runnable 0.55 to 0.58 s there. The limit lies between, with room
# for a late wake-up on a busy machine.
IDLE_RUNNABLE_S_PER_THREAD = 0.04


def run_helper(*arguments, helper=HELPER, variables=None):
    """The JSON object `helper` prints, run with `arguments` in the bridge's Python environment (with
    `variables` added to it)."""
    if not real_bridge.PYTHON.exists():
        pytest.fail(f"{real_bridge.PYTHON} is missing: scripts/setup builds the bridge's test environment")
    finished = subprocess.run(
        [str(real_bridge.PYTHON), str(helper), *map(str, arguments)],
        env=real_bridge.environment(**(variables or {})),
        capture_output=True,
        check=False,
        text=True,
        timeout=600,
    )
    assert finished.returncode == 0, finished.stderr
    return json.loads(finished.stdout)


@pytest.fixture(scope="module")
def steps():
    return run_helper("--steps")


@pytest.mark.parametrize("name", STEPS)
def test_a_split_step_gives_bitwise_what_the_whole_step_gives(steps, name):
    result = steps[name]
    assert result["slices"] >= 2, "the step was not split"
    assert result["bitwise"], result


def test_the_depthwise_convolution_as_multiply_adds_agrees_within_float32_rounding(steps):
    result = steps["depthwise convolution"]
    assert result["slices"] >= 2, "the step was not split"
    assert result["same_shape"]
    assert result["error"] <= CONVOLUTION_TOLERANCE, result


def test_every_step_of_the_back_ends_table_is_installed(steps):
    assert steps["GELU"]["installed"] == steps["table"]
    assert len(steps["table"]) == 5


@pytest.mark.parametrize(
    "given, expected",
    [(None, str(openblas_threads.SPIN_CYCLES_LOG2)), ("30", "30")],
    ids=["unset: a short spin", "set: left as it is"],
)
def test_idle_openblas_threads_spin_briefly_unless_the_environment_says(monkeypatch, given, expected):
    if given is None:
        monkeypatch.delenv(openblas_threads.SPIN_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(openblas_threads.SPIN_VARIABLE, given)
    openblas_threads.spin_briefly()
    assert openblas_threads.os.environ[openblas_threads.SPIN_VARIABLE] == expected


def test_idle_openblas_threads_sleep_soon_after_a_product():
    result = run_helper("--idle")
    assert result["found"], "mlx does not run on OpenBLAS here: scripts/setup re-links it"
    assert result["threads"] >= 2, "needs two cores to have a pool that could spin"
    assert result["idle_runnable_s"] <= IDLE_RUNNABLE_S_PER_THREAD * result["threads"], result


def test_one_thread_sets_openblas_to_one_thread_and_gives_the_pool_back():
    result = run_helper("--blas")
    assert result["found"], "mlx does not run on OpenBLAS here: scripts/setup re-links it"
    assert result["before"] >= 1
    assert result["inside"] == 1
    assert result["after"] == result["before"]  # also after the block raised


def test_tokens_are_generated_on_fewer_openblas_threads_once_the_prompt_is_in():
    result = run_helper("--blas")
    assert result["before"] >= 2, "needs two cores to see the pool shrink"
    assert result["during_prompt"] == result["before"]
    assert result["decoding"] == 2
    assert result["after_decoding"] == result["before"]
    assert result["logits_unchanged"]


@pytest.mark.slow
def test_the_tiny_model_writes_the_same_tokens_with_every_cpu_path_on():
    folder = Path(tempfile.mkdtemp(prefix="obc", dir="/tmp"))
    try:
        real_bridge.write("write_model.py", folder / "model")
        real_bridge.write("write_frame.py", folder / "frame.jpg", 640, 400)
        result = run_helper("--model", folder / "model", folder / "frame.jpg")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert result["steps"] >= 2
    assert result["same_text"]
    assert result["error"] <= LOGITS_TOLERANCE, result


def test_the_images_of_a_request_are_prepared_side_by_side_and_put_into_the_prompt_as_mlx_vlm_does():
    folder = Path(tempfile.mkdtemp(prefix="obi", dir="/tmp"))
    try:
        real_bridge.write("write_model.py", folder / "model")
        sizes = [(640, 400, 1), (320, 192, 2), (640, 400, 3), (500, 300, 4)]  # two of one size, two others
        for width, height, seed in sizes:
            real_bridge.write("write_frame.py", folder / f"frame{seed}.jpg", width, height, "--seed", seed)
        result = run_helper(
            "--images", folder / "model", *(folder / f"frame{seed}.jpg" for *_, seed in sizes)
        )
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert result["installed"] == ["images prepared side by side", "image features into the prompt at once"]
    assert result["same pixels"] and result["same grids"] and result["one image the same"], result
    assert result["patches"] > 0
    assert result["same merged embeddings"] and result["same mask"], result
    assert result["mismatch refused"] == "Image features and image tokens do not match: tokens: 2, features 1"
    assert result["static again"], "restoring a static method left a plain function"
