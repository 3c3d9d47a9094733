"""Tests of the bridge's kernel library (cpu_kernels.py and libOrvalenBridgeKernels.so, built with the
recorder) against mlx's own results, and of how the bridge loads it. The comparisons run
check_cpu_paths.py in the bridge's Python environment (.deps/bridge-venv, built by scripts/setup),
one child process per test, with the library of this checkout's build (scripts/test names its own).

Tolerances, as relative RMS deviations from mlx's result (rms(actual - expected) / rms(expected)):
the int8 product rounds each activation to a 127th of its group's largest value, an error of about
0.3 % of a value (measured 0.4 to 0.6 % on these shapes), allowed 2 %; in two parts about 250 times
less, and mlx's dequantized weights differ from the s · q + b the product multiplies by bfloat16's
rounding (measured 5e-4 altogether), allowed 2e-3. The language model carries its
layers' roundings through them: on random hidden states 0.4 to 0.9 % of the tiny model's hidden
states, allowed 3 %; on a real prompt its four random layers carry them to 2 to 5 % of its logits
(measured 2.1 to 4.6 %), allowed 10 %. A layer that read the wrong weights or rows would move them by
their own size. The vision tower computes in float32 as mlx does, its sums in another order and exp from
a polynomial: measured 4e-7, allowed 1e-5; on avx512-bf16 its products round their activations to
bfloat16 (at most 2^-8 of each, as the model computes in bfloat16 as shipped) and its attention both
factors of its two products (2^-7 of each term): measured 2.7e-3 (2.6e-3 with float32 attention),
allowed 1e-2. The embedding lookup is mlx's own, widened: bitwise.

Every comparison runs once on each set of code paths below (ORVALEN_BRIDGE_TEST_KERNEL_PATHS), so
that each of the library's paths is held against mlx's results; a set whose path this processor
lacks is skipped, saying so.
"""

import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "testing" / "vlm_model"))
import real_bridge
from test_cpu_paths import run_helper as run_check

INT8_TOLERANCE = 2e-2
TWO_PART_TOLERANCE = 2e-3
LANGUAGE_MODEL_TOLERANCE = 3e-2
REPLY_LOGITS_TOLERANCE = 0.1
VISION_TOLERANCE = 1e-5
BFLOAT16_VISION_TOLERANCE = 1e-2
# The path sets the comparisons run on, each with the kernel and path it is there for (None: avx2,
# which every x86-64 processor of the last decade has).
PATH_SETS = {
    "avx2": ("avx2", None),
    "avx-vnni": ("avx2,avx-vnni", ("int8 products", "avx-vnni")),
    "avx512": ("avx2,avx512", ("vision products", "avx512")),
    "widest": ("", ("int8 products", "avx512-vnni")),  # and avx512-bf16 for the vision products and attention
}
LIBRARY_ENTRIES = [
    "vision tower", "language model", "4-bit embedding rows in float32", "output layer on int8 activations",
    "log-sum-exp of the logits", "images prepared side by side", "image features into the prompt at once",
    "phase times",
]  # fmt: skip
# Against float64: the library's sums are float32 in runs of 64, then float64 (measured 2.5e-8); mlx's
# own is 1.6e-5 off on the same row.
LOG_SUM_EXP_TOLERANCE = 1e-6


def run_helper(*arguments, variables=None):
    if real_bridge.kernels_library() is None:
        pytest.fail("no build of the bridge's kernel library: scripts/test builds one")
    return run_check(*arguments, variables=variables)


@pytest.fixture(scope="module")
def tiny_model():
    folder = Path(tempfile.mkdtemp(prefix="obq", dir="/tmp"))
    real_bridge.write("write_model.py", folder / "model", "--variant", "shipped")
    real_bridge.write("write_frame.py", folder / "frame.jpg", 640, 400)
    real_bridge.write("write_frame.py", folder / "small.jpg", 320, 192, "--seed", 2)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def path_of(result, kernel):
    """The path the library's report says `kernel` took."""
    for line in result["paths"]:
        if line.startswith(f"{kernel}: "):
            return line.removeprefix(f"{kernel}: ").split(" ")[0]
    return None


@pytest.fixture(scope="module", params=sorted(PATH_SETS))
def layers(tiny_model, request):
    allowed, wanted = PATH_SETS[request.param]
    result = run_helper("--kernels", tiny_model / "model", tiny_model / "frame.jpg", tiny_model / "small.jpg",
                        tiny_model / "frame.jpg", variables={"ORVALEN_BRIDGE_TEST_KERNEL_PATHS": allowed})  # fmt: skip
    if wanted is not None and path_of(result, wanted[0]) != wanted[1]:
        pytest.skip(
            f"this processor lacks {wanted[1]}: the {wanted[0]} were not compared with mlx on that path"
            f" ({'; '.join(result['paths'])})"
        )
    return result


def test_the_library_entries_of_the_back_end_are_installed(layers):
    assert layers["installed"] == LIBRARY_ENTRIES


@pytest.mark.parametrize(
    "name, tolerance",
    [
        ("int8 product, one row", INT8_TOLERANCE),
        ("int8 product, nine rows, groups of 32", INT8_TOLERANCE),
        ("int8 product, features not a multiple of eight", INT8_TOLERANCE),
        ("int8 product in two parts, one row", TWO_PART_TOLERANCE),
        ("int8 product in two parts, five rows", TWO_PART_TOLERANCE),
        ("language model, a prompt's first chunk", LANGUAGE_MODEL_TOLERANCE),
        ("language model, its second chunk", LANGUAGE_MODEL_TOLERANCE),
        ("language model, a token", LANGUAGE_MODEL_TOLERANCE),
        ("language model, the next token", LANGUAGE_MODEL_TOLERANCE),
        ("language model, a third token", LANGUAGE_MODEL_TOLERANCE),
        ("output layer", LANGUAGE_MODEL_TOLERANCE),
        ("vision tower, images of two sizes", VISION_TOLERANCE),
    ],
)
def test_a_step_on_the_library_agrees_with_mlx_within_its_tolerance(layers, name, tolerance):
    if name.startswith("vision") and path_of(layers, "vision products") == "avx512-bf16":
        tolerance = BFLOAT16_VISION_TOLERANCE
    result = layers[name]
    assert result["same_shape"] and result["same_type"], result
    assert result["error"] <= tolerance, result
    assert not result["bitwise"] or name.startswith("vision"), "the library's step was not used"


def test_the_embedding_lookup_is_mlxs_own_in_float32(layers):
    result = layers["embedding lookup"]
    assert result["same_shape"] and result["same_type"] and result["bitwise"], result


def test_the_logits_log_sum_exp_runs_on_the_library_within_float_rounding_and_the_rest_is_mlxs(layers):
    result = layers["log-sum-exp"]
    assert (
        result["vocabulary row"]["same_shape"]
        and result["vocabulary row, against float64"] <= LOG_SUM_EXP_TOLERANCE
    )
    assert not result["vocabulary row"]["bitwise"], "mlx's own log-sum-exp ran"
    for name in ("a short row", "two rows", "bfloat16", "every value"):
        assert result[name]["bitwise"], (name, result)


def test_once_prepared_the_model_runs_on_the_library_alone_and_says_so_elsewhere(layers):
    assert layers["stock path after the release"] == (
        "mlx-vlm's own language model (batched, padded or masked) cannot run: its weights were handed to the"
        " bridge's kernel library"
    )


@pytest.mark.slow
def test_the_tiny_4_bit_model_replies_on_the_library_with_logits_near_mlxs(tiny_model):
    result = run_helper("--kernel-model", tiny_model / "model", tiny_model / "frame.jpg")
    assert result["installed"] >= 5
    assert result["steps"] >= 1
    assert result["first_step_error"] <= REPLY_LOGITS_TOLERANCE, result


# --- loading the library ---------------------------------------------------------------------------

LOAD_HELPER = """
import json, os, sys
sys.path.insert(0, sys.argv[1])
import cpu_kernels
try:
    kernels = cpu_kernels.Kernels(2, path=sys.argv[2])
    print(json.dumps({"loaded": True}))
except cpu_kernels.Unavailable as error:
    print(json.dumps({"loaded": False, "reason": str(error)}))
"""


def load_in_child(path):
    """What loading the library at path gives, in a child of the bridge's environment: its exit
    status (a signal's as a negative number) and the JSON it printed."""
    finished = subprocess.run(
        [str(real_bridge.PYTHON), "-c", LOAD_HELPER, str(Path(__file__).resolve().parents[1]), str(path)],
        capture_output=True,
        check=False,
        text=True,
        timeout=120,
        env=real_bridge.environment(),
    )
    import json

    return (
        finished.returncode,
        json.loads(finished.stdout) if finished.stdout.strip() else None,
        finished.stderr,
    )


def cut_library(folder, keep):
    library = real_bridge.kernels_library()
    data = library.read_bytes()
    target = folder / "libOrvalenBridgeKernels.so"
    target.write_bytes(data[: keep(len(data))])
    return target


def loadable_segment_end(data):
    """Where the last segment the loader maps from the file ends."""
    (program_offset,) = struct.unpack_from("<Q", data, 32)
    size, count = struct.unpack_from("<HH", data, 54)
    end = 0
    for index in range(count):
        kind, _, offset, _, _, file_size, _, _ = struct.unpack_from(
            "<IIQQQQQQ", data, program_offset + index * size
        )
        if kind == 1:
            end = max(end, offset + file_size)
    return end


@pytest.fixture
def scratch():
    folder = Path(tempfile.mkdtemp(prefix="obl", dir="/tmp"))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize(
    "cut, reason",
    [
        (lambda size: size // 2, "shorter than its ELF headers say"),
        (lambda size: size - 64, "shorter than its ELF headers say"),
        (lambda size: 100, "shorter than its ELF headers say"),
        (lambda size: 10, "shorter than an ELF header"),
    ],
    ids=["half", "all but its last bytes", "its first hundred bytes", "ten bytes"],
)
def test_a_cut_library_is_refused_with_the_reason_before_it_is_mapped(scratch, cut, reason):
    if real_bridge.kernels_library() is None:
        pytest.fail("no build of the bridge's kernel library: scripts/test builds one")
    status, result, errors = load_in_child(cut_library(scratch, cut))
    assert status == 0, f"the process ended with {status} (a signal if negative): {errors}"
    assert result == {"loaded": False, "reason": result["reason"]}
    assert reason in result["reason"]


def test_a_library_cut_inside_a_loaded_segment_is_refused(scratch):
    if real_bridge.kernels_library() is None:
        pytest.fail("no build of the bridge's kernel library: scripts/test builds one")
    data = real_bridge.kernels_library().read_bytes()
    end = loadable_segment_end(data)
    status, result, errors = load_in_child(cut_library(scratch, lambda size: end - 4096))
    assert status == 0, f"the process ended with {status} (a signal if negative): {errors}"
    assert not result["loaded"] and "cut off" in result["reason"], result


def test_a_library_without_the_version_function_is_refused_with_the_reason(scratch):
    other = scratch / "libother.so"
    source = scratch / "other.c"
    source.write_text("int answer(void) { return 42; }\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(other), str(source)], check=True)
    status, result, errors = load_in_child(other)
    assert status == 0, errors
    assert result == {
        "loaded": False,
        "reason": f"{other} has no orvalen_bridge_kernels_version: not the bridge's kernel library",
    }


@pytest.mark.parametrize(
    "write, reason",
    [
        (None, "is missing"),
        (lambda path: path.write_bytes(b""), "shorter than an ELF header"),
        (lambda path: path.write_text("not a library\n" * 10), "not an ELF file"),
        (lambda path: path.mkdir(), "not a regular file"),
    ],
    ids=["missing", "empty", "text", "a folder"],
)
def test_other_unusable_files_are_refused_with_the_reason(scratch, write, reason):
    path = scratch / "libOrvalenBridgeKernels.so"
    if write is not None:
        write(path)
    status, result, errors = load_in_child(path)
    assert status == 0, errors
    assert not result["loaded"] and reason in result["reason"], result
