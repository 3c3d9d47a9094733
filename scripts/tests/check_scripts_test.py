#!/usr/bin/env python3
"""Tests of scripts/check-lint and scripts/check-format on our Python and shell, each on a small git
checkout made for the case with the real configuration (ruff.toml, .shellcheckrc): which files they
look at and what they name. Run by scripts/test after the set-up, which installs the tools;
python3 scripts/tests/check_scripts_test.py."""

import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
CHECK_LINT = ROOT / "scripts" / "check-lint"
CHECK_FORMAT = ROOT / "scripts" / "check-format"

# A checkout with a Python module, a Python script without the suffix, a shell script (the scripts
# executable) and a text file, each clean and laid out as the configuration says.
FIXTURE = {
    "lib/shades.py": "def doubled(value):\n    return value * 2\n",
    "scripts/tool": "#!/usr/bin/env python3\nimport os\nimport sys\n\nsys.exit(os.EX_OK)\n",
    "scripts/run": '#!/usr/bin/env bash\nset -euo pipefail\nif [[ -n "${1:-}" ]]; then\n    echo "$1"\nfi\n',
    "notes.txt": "echo $1\nimport os\n",
}


class CheckScriptsTest(unittest.TestCase):
    def run_on(self, check, changes, *arguments, untracked=None):
        """(exit status, output, the checkout's files afterwards) of `check` on the fixture with
        `changes`, and `untracked` files written but never added to git."""
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name in ("ruff.toml", ".shellcheckrc", ".clang-format"):
                shutil.copy(ROOT / name, root / name)
            for name, text in {**FIXTURE, **changes}.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
                if name.startswith("scripts/"):
                    (root / name).chmod(0o755)
            subprocess.run(["git", "init", "-q", str(root)], check=True)
            subprocess.run(["git", "-C", str(root), "add", "."], check=True)
            for name, text in (untracked or {}).items():
                (root / name).write_text(text)
            run = subprocess.run(
                [str(check), "--root", str(root), *arguments], capture_output=True, text=True, check=False
            )
            files = {name: (root / name).read_text() for name in {**FIXTURE, **changes}}
            return run.returncode, run.stdout + run.stderr, files

    def test_pass_a_checkout_that_keeps_the_configuration(self):
        for check in (CHECK_LINT, CHECK_FORMAT):
            with self.subTest(check.name):
                status, output, _ = self.run_on(check, {}, untracked={"scratch.py": "import os\n"})
                self.assertEqual((status, output), (0, ""))

    def test_lint_names_each_finding_with_its_file_line_and_rule(self):
        cases = [
            (
                "an unused import in a script without the suffix",
                {"scripts/tool": "#!/usr/bin/env python3\nimport os\nimport sys\n\nsys.exit(0)\n"},
                "scripts/tool:2:8: F401 [*] `os` imported but unused",
            ),
            (
                "a comparison to None",
                {"lib/shades.py": "def doubled(value):\n    return value == None\n"},
                "lib/shades.py:2:21: E711 Comparison to `None` should be `cond is None`",
            ),
            (
                "an unquoted variable",
                {"scripts/run": "#!/usr/bin/env bash\necho $1\n"},
                "scripts/run:2:6: note: Double quote to prevent globbing and word splitting. [SC2086]",
            ),
            (
                "a test in single brackets",
                {"scripts/run": '#!/usr/bin/env bash\nif [ -n "${1:-}" ]; then\n    echo "$1"\nfi\n'},
                "scripts/run:2:4: note: Prefer [[ ]] over [ ] for tests in Bash/Ksh. [SC2292]",
            ),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                status, output, _ = self.run_on(CHECK_LINT, changes)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)

    def test_format_names_each_file_laid_out_otherwise_and_fix_lays_it_out(self):
        cases = [
            ("Python laid out otherwise", "lib/shades.py", "def doubled( value ):\n    return value*2\n"),
            (
                "imports out of order",
                "scripts/tool",
                "#!/usr/bin/env python3\nimport sys\nimport os\n\nsys.exit(os.EX_OK)\n",
            ),
            (
                "a shell script indented otherwise",
                "scripts/run",
                '#!/usr/bin/env bash\nset -euo pipefail\nif [[ -n "${1:-}" ]]; then\n  echo "$1"\nfi\n',
            ),
        ]
        for name, changed, text in cases:
            with self.subTest(name):
                status, output, _ = self.run_on(CHECK_FORMAT, {changed: text})
                self.assertEqual(status, 1, output)
                self.assertIn(changed, output)
                self.assertIn("scripts/check-format --fix formats them", output)
                status, output, files = self.run_on(CHECK_FORMAT, {changed: text}, "--fix")
                self.assertEqual((status, files[changed]), (0, FIXTURE[changed]), output)

    def test_format_names_exactly_the_cpp_files_laid_out_otherwise_among_many(self):
        # More files than one clang-format process takes, so that the two laid out otherwise fall in
        # different processes, among files that are laid out as .clang-format says.
        sources = {
            f"apps/Things/Thing{number:03}.cpp": f"int thing{number}() {{\n    return {number};\n}}\n"
            for number in range(60)
        }
        crooked = {
            "apps/Things/Thing007.cpp": "int  thing7( ) {return 7;}\n",
            "apps/Things/Thing053.cpp": "int thing53()\n{ return 53; }\n",
        }
        # C++ outside apps/, packages/, testing/, bench/ and fuzz/ is not ours and not checked.
        foreign = {"third_party/vendored.cpp": "int  vendored( ) {return 0;}\n"}
        changes = {**sources, **crooked, **foreign}
        status, output, _ = self.run_on(CHECK_FORMAT, changes)
        self.assertEqual(status, 1, output)
        named = sorted(
            line.rpartition(" ")[2]
            for line in output.splitlines()
            if "not formatted as .clang-format" in line
        )
        self.assertEqual(named, sorted(crooked))
        status, output, files = self.run_on(CHECK_FORMAT, changes, "--fix")
        self.assertEqual(status, 0, output)
        self.assertEqual({name: files[name] for name in crooked}, {name: sources[name] for name in crooked})
        self.assertEqual(files["third_party/vendored.cpp"], foreign["third_party/vendored.cpp"])

    def test_a_file_the_tools_cannot_read_fails_both(self):
        for check in (CHECK_LINT, CHECK_FORMAT):
            with self.subTest(check.name):
                status, output, _ = self.run_on(check, {"lib/shades.py": "def doubled(value:\n"})
                self.assertEqual(status, 1, output)
                self.assertIn("lib/shades.py", output)


if __name__ == "__main__":
    unittest.main()
