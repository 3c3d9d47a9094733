"""The bridge's kernel library runs on every x86-64 processor: it is compiled for the baseline, and only
the functions of a code path (KernelPaths.h) carry that path's instructions, so that none of them runs
before the library has chosen the path from what the processor reports. This reads the library's own
disassembly (objdump, of binutils, which the compiler needs) and holds every function to that: a
function that uses AVX or AVX2 instructions (VEX encoded) names the path it belongs to (avx2, avx-vnni
or avx512 in its name, in any case); one that uses the 256-bit int8 dot products of AVX-VNNI names
avx-vnni or avx512; one that uses AVX-512 (512-bit or mask registers, EVEX-only registers, embedded
broadcasts) names avx512. Everything else, the dispatch that picks the paths among it, uses none of
them. A compiler that emitted a wide instruction into a dispatching function, or a helper named for no
path, fails here.
"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "testing" / "vlm_model"))
import real_bridge

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
AVX512 = re.compile(r"%zmm|%k[0-7]\b|%[xy]mm(1[6-9]|2[0-9]|3[01])\b|\{1to\d+\}")


def instruction_sets(disassembly):
    """The instruction sets each function of the disassembly uses beyond the baseline: a mapping from
    its (demangled) name to a subset of {"avx2", "avx-vnni", "avx512"}."""
    uses = {}
    function = None
    for line in disassembly.splitlines():
        start = FUNCTION.match(line)
        if start:
            function = start.group(1)
            continue
        if function is None or "\t" not in line:
            continue
        instruction = line.split("\t", 1)[1].strip()
        if not instruction:
            continue
        if AVX512.search(instruction):
            uses.setdefault(function, set()).add("avx512")
        elif instruction.startswith("{vex}"):
            uses.setdefault(function, set()).add("avx-vnni")
        elif instruction.split()[0].startswith("v"):
            uses.setdefault(function, set()).add("avx2")
    return uses


def misplaced(uses):
    """The functions whose instructions are not those of a path their name names."""
    wrong = []
    for function, sets in sorted(uses.items()):
        name = function.lower()
        if "avx512" in name:
            continue
        allowed = {"avx2", "avx-vnni"} if "avxvnni" in name else {"avx2"} if "avx2" in name else set()
        if not sets <= allowed:
            wrong.append(f"{function}: {', '.join(sorted(sets))}")
    return wrong


@pytest.fixture(scope="module")
def library_uses():
    library = real_bridge.kernels_library()
    if library is None:
        pytest.fail("no build of the bridge's kernel library: scripts/test builds one")
    objdump = shutil.which("objdump")
    if objdump is None:
        pytest.fail("objdump is missing: binutils comes with the compiler")
    disassembly = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", str(library)], capture_output=True,
                                 text=True, check=True).stdout  # fmt: skip
    return instruction_sets(disassembly)


def test_only_the_functions_of_a_path_use_its_instructions(library_uses):
    assert misplaced(library_uses) == []


def test_every_path_of_the_library_is_there(library_uses):
    names = " ".join(library_uses).lower()
    for path in ("avx2", "avxvnni", "avx512vnni", "avx512bf16"):
        assert path in names.replace("_", ""), f"no function of the {path} path in the library"
    assert any("avx512" in sets for sets in library_uses.values())


@pytest.mark.parametrize(
    "instruction, kind",
    [
        ("vfmadd231ps %zmm1,%zmm2,%zmm3", "avx512"),
        ("vpdpbusd (%rax){1to16},%zmm1,%zmm2", "avx512"),
        ("vmovaps %xmm17,%xmm1", "avx512"),
        ("kmovw %k1,%eax", "avx512"),
        ("{vex} vpdpbusd %ymm1,%ymm2,%ymm3", "avx-vnni"),
        ("vfmadd231ps %ymm1,%ymm2,%ymm3", "avx2"),
        ("vmovss (%rdi),%xmm0", "avx2"),
        ("movss (%rdi),%xmm0", None),
        ("addps %xmm1,%xmm0", None),
    ],
)
def test_the_reader_tells_the_instruction_sets_apart(instruction, kind):
    uses = instruction_sets(f"0000000000001000 <f()>:\n    1000:\t{instruction}\n")
    assert uses.get("f()") == ({kind} if kind else None)


def test_a_wide_instruction_in_a_function_named_for_another_path_is_misplaced():
    uses = {
        "dispatch(int)": {"avx2"},
        "tileAvx2<4, 1>(Tile const&)": {"avx2", "avx512"},
        "tileAvxVnni<4, 1>(Tile const&)": {"avx2", "avx-vnni"},
        "tileAvx512Vnni<8, 1>(Tile const&)": {"avx2", "avx512"},
        "helper(float)": set(),
    }
    assert misplaced(uses) == ["dispatch(int): avx2", "tileAvx2<4, 1>(Tile const&): avx2, avx512"]
