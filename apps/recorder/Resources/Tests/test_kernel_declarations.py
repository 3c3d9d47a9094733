"""The kernel library's C interface (Sources/BridgeKernels/BridgeKernels.h) is the one source of its
declarations: cpu_kernels.py's ctypes declarations (_declare), its structures and its version must
say what the header says. Changing a function's arguments or result, a structure's fields or the
version in the header fails here until the Python side follows.

The header's C types map to ctypes as the library is called: int, float and double to c_int,
c_float and c_double; char pointers to c_char_p; a pointer to one of the header's structures to a
pointer to the structure of the same name without "Orvalen"; that structure by value to itself; any
other pointer to c_void_p (or a pointer to its scalar). A function that returns int needs no
restype (ctypes' default); one that returns a pointer must say so; a function Python never calls
need not be declared."""

import ctypes
import re
import sys
from pathlib import Path

import pytest

RESOURCES = Path(__file__).resolve().parents[1]
HEADER = RESOURCES.parent / "Sources" / "BridgeKernels" / "BridgeKernels.h"
sys.path.insert(0, str(RESOURCES))
import cpu_kernels  # noqa: E402

SCALARS = {"int": ctypes.c_int, "float": ctypes.c_float, "double": ctypes.c_double}


def without_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def header_structures(text):
    """Each structure's name and its fields, (type, name) in order."""
    structures = {}
    for name, body in re.findall(r"struct\s+(\w+)\s*\{(.*?)\};", text, re.DOTALL):
        fields = []
        for declaration in body.split(";"):
            declaration = " ".join(declaration.split())
            if declaration:
                kind, field = declaration.rsplit(" ", 1)
                fields.append((kind, field))
        structures[name] = fields
    return structures


def header_functions(text):
    """Each function's name, its result's C type and its parameters' C types."""
    functions = {}
    for result, name, parameters in re.findall(r"([\w:*\s]+?)\s*\b(orvalen_\w+)\s*\(([^)]*)\)\s*;", text):
        kinds = []
        for parameter in parameters.split(","):
            parameter = " ".join(parameter.split())
            if parameter:
                kinds.append(parameter.rsplit(" ", 1)[0] if " " in parameter else parameter)
        functions[name] = (" ".join(result.split()), kinds)
    return functions


def accepted(kind):
    """The ctypes types that stand for a C type."""
    kind = kind.replace("const ", "").replace(" *", "*").strip()
    if kind in SCALARS:
        return [SCALARS[kind]]
    if kind == "char*":
        return [ctypes.c_char_p]
    if kind.startswith("Orvalen"):
        structure = getattr(cpu_kernels, kind.removeprefix("Orvalen").rstrip("*"))
        return [ctypes.POINTER(structure)] if kind.endswith("*") else [structure]
    assert kind.endswith("*"), f"no ctypes type for the C type {kind!r}"
    pointee = kind[:-1]
    return [ctypes.c_void_p] + ([ctypes.POINTER(SCALARS[pointee])] if pointee in SCALARS else [])


class RecordingLibrary:
    """Stands for the loaded library: keeps what _declare sets on each function."""

    class Function:
        def __init__(self):
            self.argtypes = None
            self.restype = ctypes.c_int  # ctypes' default

    def __init__(self):
        self.functions = {}

    def __getattr__(self, name):
        return self.functions.setdefault(name, RecordingLibrary.Function())


def declared():
    library = RecordingLibrary()
    cpu_kernels._declare(library)
    return library.functions


def called_functions():
    """The library's functions that cpu_kernels.py calls (library.<name>)."""
    source = (RESOURCES / "cpu_kernels.py").read_text()
    return set(re.findall(r"\.(orvalen_bridge_\w+)\b", source))


def check_function(name, result, parameters, function):
    faults = []
    if function.argtypes is None:
        if parameters:
            faults.append(f"{name} is called without its parameters declared")
    elif len(function.argtypes) != len(parameters):
        faults.append(
            f"{name} takes {len(parameters)} parameters in the header, {len(function.argtypes)} in Python"
        )
    else:
        for index, (kind, argtype) in enumerate(zip(parameters, function.argtypes)):
            if argtype not in accepted(kind):
                faults.append(
                    f"{name}'s parameter {index + 1} is {kind} in the header, {argtype.__name__} in Python"
                )
    wanted = (
        [ctypes.c_int] if result == "int" else [ctypes.c_int, None] if result == "void" else accepted(result)
    )
    if function.restype not in wanted:
        faults.append(
            f"{name} returns {result} in the header, {getattr(function.restype, '__name__', None)} in Python"
        )
    return faults


def declaration_faults(header_text, functions, called):
    text = without_comments(header_text)
    faults = []
    for name, (result, parameters) in header_functions(text).items():
        if name in called:
            faults += check_function(
                name, result, parameters, functions.get(name, RecordingLibrary.Function())
            )
    for name in sorted(called - set(header_functions(text))):
        faults.append(f"{name} is called but not in the header")
    for name, fields in header_structures(text).items():
        structure = getattr(cpu_kernels, name.removeprefix("Orvalen"), None)
        if structure is None:
            faults.append(f"the header's {name} has no structure in Python")
            continue
        python = [(field, kind) for field, kind in structure._fields_]
        if [field for field, _ in python] != [field for _, field in fields]:
            faults.append(
                f"{name}'s fields are {[f for _, f in fields]} in the header, {[f for f, _ in python]} in Python"
            )
            continue
        for (kind, field), (_, ctype) in zip(fields, python):
            if ctype not in accepted(kind):
                faults.append(f"{name}.{field} is {kind} in the header, {ctype.__name__} in Python")
    version = re.search(r"kOrvalenBridgeKernelsVersion\s*=\s*(\d+)", text)
    if not version or int(version.group(1)) != cpu_kernels.VERSION:
        faults.append(
            f"the header's version is {version and version.group(1)}, cpu_kernels.VERSION {cpu_kernels.VERSION}"
        )
    return faults


def test_the_python_declarations_say_what_the_header_says():
    assert declaration_faults(HEADER.read_text(), declared(), called_functions()) == []


def test_the_header_is_read_whole():
    text = without_comments(HEADER.read_text())
    functions = header_functions(text)
    assert functions["orvalen_bridge_vision_tower_new"][1][4] == "OrvalenWeight"
    assert len(functions["orvalen_bridge_vision_forward"][1]) == 9
    assert set(header_structures(text)) == {
        "OrvalenLinearAttentionLayer",
        "OrvalenAttentionLayer",
        "OrvalenWeight",
        "OrvalenVisionBlock",
    }
    assert called_functions() <= set(functions)


def changed(old, new):
    text = HEADER.read_text()
    assert old in text
    return text.replace(old, new, 1)


@pytest.mark.parametrize(
    ("name", "header", "fault"),
    [
        (
            "a parameter added",
            changed(
                "int orvalen_bridge_packed_product(const void* matrix, const float* x, int rows, float* out);",
                "int orvalen_bridge_packed_product(const void* matrix, const float* x, int rows, int columns, float* out);",
            ),
            "orvalen_bridge_packed_product takes 5 parameters in the header, 4 in Python",
        ),
        (
            "a parameter's type",
            changed(
                "void* orvalen_bridge_text_model_new(int hidden, float eps,",
                "void* orvalen_bridge_text_model_new(int hidden, double eps,",
            ),
            "orvalen_bridge_text_model_new's parameter 2 is double in the header, c_float in Python",
        ),
        (
            "a result",
            changed(
                "void* orvalen_bridge_text_state_new(const void* model);",
                "int orvalen_bridge_text_state_new(const void* model);",
            ),
            "orvalen_bridge_text_state_new returns int in the header, c_void_p in Python",
        ),
        (
            "a structure's field",
            changed("    int fc1Out;\n", "    int fc1Out;\n    int fc1In;\n"),
            "OrvalenVisionBlock's fields are",
        ),
        (
            "the version",
            changed("kOrvalenBridgeKernelsVersion = ", "kOrvalenBridgeKernelsVersion = 1"),
            "the header's version is",
        ),
    ],
)
def test_a_change_to_the_header_fails_until_python_follows(name, header, fault):
    faults = declaration_faults(header, declared(), called_functions())
    assert any(line.startswith(fault) for line in faults), faults
