#!/usr/bin/env python3
"""Tests of scripts/check-docs on a small checkout made for each case: what it accepts and what it
names. Run by scripts/test after check-docs itself; python3 scripts/tests/check_docs_test.py."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK_DOCS = pathlib.Path(__file__).resolve().parent.parent / "check-docs"

# A checkout with one setting, one source folder with a port and its two adapters, and a README
# and a developer guide (with the map of the tree) that name them all.
FIXTURE = {
    "README.md": (
        "Read `docs/DEVELOPING.md`; set `ORVALEN_SHADE` (see `scripts/run`).\n"
        "Not ours: `~/.orvalen/.env`, `<build>/bin`, `share/orvalen/mlx_bridge.py`, `.deps/runtime/`.\n"
    ),
    "docs/DEVELOPING.md": (
        "# Developing\n"
        "## The map\n"
        "```text\n"
        "apps/recorder/Sources/   the recorder:\n"
        "  Capture/                 capture\n"
        "  Platform/                adapters\n"
        "scripts/  docs/          set-up and checks; this file\n"
        "```\n"
        "`Capture/PHash`'s distance, `Platform/ScreenCapture.xcb.adapter`, `Capture/`,\n"
        "`apps/recorder/Sources/Platform/*.adapter.h`.\n"
        "```sh\nscripts/not-checked-in-a-code-block\n```\n"
    ),
    "scripts/run": "#!/bin/sh\n",
    "apps/recorder/Sources/Capture/PHash.h": 'int shade = getenv("ORVALEN_SHADE");\n',
    "apps/recorder/Sources/Capture/ScreenCapture.port.h": (
        "// Implemented by XcbScreenCapture and Platform/ScreenCapture.portal.adapter.\n"
    ),
    "apps/recorder/Sources/Platform/ScreenCapture.xcb.adapter.h": (
        "class XcbScreenCapture final : public capture::ScreenCapture {};\n"
    ),
    "apps/recorder/Sources/Platform/ScreenCapture.portal.adapter.h": (
        "class PortalScreenCapture final : public capture::ScreenCapture {};\n"
    ),
}


class CheckDocsTest(unittest.TestCase):
    def run_on(self, changes):
        """check-docs' exit status and error lines on the fixture with `changes` (None removes a file)."""
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name, text in {**FIXTURE, **changes}.items():
                if text is not None:
                    (root / name).parent.mkdir(parents=True, exist_ok=True)
                    (root / name).write_text(text)
            run = subprocess.run(
                [sys.executable, str(CHECK_DOCS), "--root", str(root)],
                capture_output=True,
                text=True,
                check=False,
            )
            return run.returncode, run.stderr.splitlines()

    def test_accepts_a_checkout_whose_docs_name_what_exists(self):
        self.assertEqual(self.run_on({}), (0, []))

    def test_a_line_of_the_map_may_go_on_under_its_text(self):
        guide = FIXTURE["docs/DEVELOPING.md"]
        cases = [
            ("under the text", "                           and its pauses\n", (0, [])),
            ("deeper than the text", "                               and its pauses\n", (0, [])),
            (
                "less deep than the text",
                "                    and its pauses\n",
                (
                    1,
                    [
                        (
                            "check-docs: docs/DEVELOPING.md:6: a line of the map must start with the folders "
                            "it names, each ending in /"
                        )
                    ],
                ),
            ),
        ]
        for name, going_on, expected in cases:
            with self.subTest(name):
                changed = guide.replace(
                    "  Capture/                 capture\n", "  Capture/                 capture\n" + going_on
                )
                self.assertEqual(self.run_on({"docs/DEVELOPING.md": changed}), expected)

    def test_names_each_fault_with_its_file_and_line(self):
        cases = [
            (
                "a path that is gone",
                {"scripts/run": None, "scripts/setup": "#!/bin/sh\n"},
                "check-docs: README.md:1: `scripts/run` does not exist in the tree",
            ),
            (
                "a source file that is gone",
                {"apps/recorder/Sources/Platform/ScreenCapture.xcb.adapter.h": None},
                "check-docs: docs/DEVELOPING.md:9: `Platform/ScreenCapture.xcb.adapter` does not exist in the tree",
            ),
            (
                "a glob that matches nothing",
                {"docs/DEVELOPING.md": FIXTURE["docs/DEVELOPING.md"] + "`apps/recorder/Sources/Store/*.h`\n"},
                "check-docs: docs/DEVELOPING.md:14: `apps/recorder/Sources/Store/*.h` does not exist in the tree",
            ),
            (
                "a setting no code reads",
                {"apps/recorder/Sources/Capture/PHash.h": "int shade;\n"},
                "check-docs: README.md:1: ORVALEN_SHADE is used nowhere in the code",
            ),
            (
                "a port that leaves out an adapter",
                {
                    "apps/recorder/Sources/Capture/ScreenCapture.port.h": "// Implemented by XcbScreenCapture.\n"
                },
                (
                    "check-docs: apps/recorder/Sources/Capture/ScreenCapture.port.h: does not name its adapter "
                    "ScreenCapture.portal.adapter or PortalScreenCapture"
                ),
            ),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.run_on(changes), (1, [expected]))

    def test_holds_the_map_of_the_tree_to_the_tree(self):
        guide = FIXTURE["docs/DEVELOPING.md"]
        capture = "apps/recorder/Sources/Capture/"
        cases = [
            (
                "a folder renamed in the map",
                {"docs/DEVELOPING.md": guide.replace("  Capture/ ", "  Capturing/")},
                [
                    "docs/DEVELOPING.md:5: the map names `apps/recorder/Sources/Capturing/`, which does not exist in the tree",
                    "docs/DEVELOPING.md:4: the map lists the folders of `apps/recorder/Sources/` but leaves out `Capture/`",
                ],
            ),
            (
                "a folder renamed in the tree",
                {
                    capture + "PHash.h": None,
                    capture + "ScreenCapture.port.h": None,
                    "apps/recorder/Sources/Grab/PHash.h": FIXTURE[capture + "PHash.h"],
                    "docs/DEVELOPING.md": guide.replace("`Capture/PHash`'s", "`Grab/PHash`'s").replace(
                        "`Capture/`", "`Grab/`"
                    ),
                },
                [
                    "docs/DEVELOPING.md:4: the map lists the folders of `apps/recorder/Sources/` but leaves out `Grab/`",
                    "docs/DEVELOPING.md:5: the map names `apps/recorder/Sources/Capture/`, which does not exist in the tree",
                ],
            ),
            (
                "the second folder of a line",
                {"docs/DEVELOPING.md": guide.replace("scripts/  docs/ ", "scripts/  doc/  ")},
                ["docs/DEVELOPING.md:7: the map names `doc/`, which does not exist in the tree"],
            ),
            (
                "a line that names no folder",
                {"docs/DEVELOPING.md": guide.replace("  Platform/ ", "  Platform  ")},
                [
                    "docs/DEVELOPING.md:6: a line of the map must start with the folders it names, each ending in /",
                    "docs/DEVELOPING.md:4: the map lists the folders of `apps/recorder/Sources/` but leaves out `Platform/`",
                ],
            ),
            (
                "a guide without the map's tree",
                {"docs/DEVELOPING.md": guide.replace("```text", "```sh")},
                ['docs/DEVELOPING.md: the map\'s tree (a ```text block under "## The map") is missing'],
            ),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                status, errors = self.run_on(changes)
                self.assertEqual(
                    (status, sorted(errors)), (1, sorted("check-docs: " + error for error in expected))
                )


if __name__ == "__main__":
    unittest.main()
