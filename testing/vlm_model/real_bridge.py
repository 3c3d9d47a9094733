"""The model bridge's real path, for its tests and its benchmark: the pinned Python environment that
scripts/setup builds (.deps/bridge-venv), the model and frame writers beside this file, the bridge's
kernel library from a build of this checkout, and the shipped bridge script. Needs only the standard library, so that the test runner's own Python can use it.
"""

import json
import os
import select
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PYTHON = ROOT / ".deps" / "bridge-venv" / "bin" / "python3"
SCRIPT = ROOT / "apps" / "recorder" / "Resources" / "mlx_bridge.py"
WRITERS = Path(__file__).resolve().parent
KERNELS_VARIABLE = "ORVALEN_BRIDGE_KERNELS_LIBRARY"
KERNELS_NAME = "libOrvalenBridgeKernels.so"


def kernels_library():
    """The bridge's kernel library the script beside its sources uses (the staged script finds it
    beside itself): ORVALEN_BRIDGE_KERNELS_LIBRARY when set (scripts/test sets it to its build's),
    else the one in this checkout's scripts/run build, then its scripts/test build; None when there
    is none."""
    given = os.environ.get(KERNELS_VARIABLE)
    if given:
        return Path(given)
    for build in ("build", "build-tests"):
        candidate = ROOT / build / "share" / "orvalen" / KERNELS_NAME
        if candidate.is_file():
            return candidate
    return None


def environment(**variables):
    """The bridge's environment: ours without Python paths that would shadow its own packages;
    offline; naming the kernel library. A variable given as None is left out."""
    result = {name: value for name, value in os.environ.items() if name not in ("PYTHONPATH", "PYTHONHOME")}
    result.update(HF_HUB_OFFLINE="1", TQDM_DISABLE="1")
    library = kernels_library()
    if library is not None:
        result[KERNELS_VARIABLE] = str(library)
    result.update({name: value for name, value in variables.items() if value is not None})
    return result


def write(script, *arguments):
    """Runs write_model.py or write_frame.py; raises RuntimeError with its standard error."""
    finished = subprocess.run(
        [str(PYTHON), str(WRITERS / script), *map(str, arguments)],
        env=environment(),
        capture_output=True,
        check=False,
        text=True,
        timeout=600,
    )
    if finished.returncode != 0:
        raise RuntimeError(f"{script} failed: {finished.stderr}")


def launch(socket_folder, model, temporary_folder, log_path, script=SCRIPT, command_prefix=(), **variables):
    """Starts the bridge (`script`) on `model`, listening in `socket_folder`, its standard error in
    `log_path`; through `command_prefix` (a program and its arguments that runs the rest) if given."""
    with open(log_path, "wb") as log:
        return subprocess.Popen(
            [*map(str, command_prefix), str(PYTHON), str(script), "--mode", "vlm"],
            stdout=subprocess.PIPE,
            stderr=log,
            env=environment(
                ORVALEN_VLM_MODEL=str(model),
                ORVALEN_MLX_SOCKET_PATH=str(socket_path(socket_folder)),
                TMPDIR=str(temporary_folder),
                **variables,
            ),
        )


def socket_path(socket_folder):
    return Path(socket_folder) / "rec-vlm.sock"


def ready_line(process, timeout):
    """The bridge's ready line as an object, or None when it ended or stayed silent."""
    readable, _, _ = select.select([process.stdout], [], [], timeout)
    line = process.stdout.readline() if readable else b""
    return json.loads(line) if line else None


def frames_request(paths, max_tokens):
    """A frame batch's params as the recorder sends them."""
    content = []
    for number, path in enumerate(paths, start=1):
        content.append({"type": "text", "text": f"Frame {number} (timestamp: {1718000000 + number}s):"})
        content.append({"type": "image", "imagePath": str(path)})
    content.append({"type": "text", "text": "Describe each frame in one line."})
    return {"messages": [{"role": "user", "content": content}], "maxTokens": max_tokens}
