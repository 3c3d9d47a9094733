#!/usr/bin/env python3
"""Tests of scripts/sanitizer-runs on build folders of stand-in test programs: how many suites run at
once, and what is reported, in which order, when suites pass, fail or select no test. Run by
scripts/test after the set-up; python3 scripts/tests/sanitizer_runs_test.py."""

import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
SANITIZER_RUNS = ROOT / "scripts" / "sanitizer-runs"

# A stand-in test program: it notes how many programs run as it starts and ends, and a "Pair" program
# waits (up to 10 s) until another "Pair" program has started, failing if none has.
PROGRAM = """#!/usr/bin/env bash
state={state}
touch "$state/running.$$"
running() {{ find "$state" -name 'running.*' | wc -l; }}
running >>"$state/counts"
name="$(basename "$0")"
status=0
if [[ "$name" == Pair* ]]; then
    touch "$state/pair.$$"
    pairs() {{ find "$state" -name 'pair.*' | wc -l; }}
    for _ in $(seq 1000); do
        (($(pairs) >= 2)) && break
        sleep 0.01
    done
    if (($(pairs) < 2)); then echo "$name ran alone"; status=1; fi
fi
running >>"$state/counts"
rm "$state/running.$$"
case "$name" in
    Fail*) echo "$name: one test failed ($2)"; exit 1 ;;
    Empty*) echo "[  PASSED  ] 0 tests." ;;
    *) echo "[  PASSED  ] 1 test." ;;
esac
exit "$status"
"""


class SanitizerRunsTest(unittest.TestCase):
    def run_list(self, lines, jobs):
        """(exit status, output lines, most programs seen running at once) of the list's runs."""
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            state = root / "state"
            state.mkdir()
            for line in lines:
                sanitizer, program = line.split()[:2]
                path = root / f"build-{sanitizer}" / "bin" / program
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(PROGRAM.format(state=state))
                path.chmod(0o755)
            (root / "suites").write_text("# a comment\n\n" + "\n".join(lines) + "\n")
            run = subprocess.run(
                [str(SANITIZER_RUNS), str(root / "build"), str(jobs), str(root / "suites")],
                capture_output=True,
                text=True,
                check=False,
                timeout=60,
            )
            counts = [int(count) for count in (state / "counts").read_text().split()]
            return run.returncode, (run.stdout + run.stderr).splitlines(), max(counts)

    def test_suites_run_as_many_at_once_as_there_are_jobs_and_no_more(self):
        status, output, most = self.run_list(
            ["address PairTests", "thread PairTests Actor*", "address OneTests", "thread OneTests"], 2
        )
        self.assertEqual(status, 0, output)
        self.assertEqual(most, 2)
        self.assertEqual(
            output,
            [
                "== PairTests under address sanitizer (*): [  PASSED  ] 1 test.",
                "== PairTests under thread sanitizer (Actor*): [  PASSED  ] 1 test.",
                "== OneTests under address sanitizer (*): [  PASSED  ] 1 test.",
                "== OneTests under thread sanitizer (*): [  PASSED  ] 1 test.",
            ],
        )

    def test_one_job_runs_one_suite_at_a_time(self):
        status, output, most = self.run_list(["address OneTests", "thread OneTests", "address TwoTests"], 1)
        self.assertEqual(status, 0, output)
        self.assertEqual(most, 1)

    def test_every_failed_suite_and_every_filter_that_selects_nothing_is_named_in_the_lists_order(self):
        status, output, _ = self.run_list(
            [
                "thread FailTests Actor*",
                "address OneTests",
                "address EmptyTests Nothing*",
                "address FailTests",
            ],
            2,
        )
        self.assertEqual(status, 1)
        self.assertEqual(
            output,
            [
                "FailTests: one test failed (--gtest_filter=Actor*)",
                "== FailTests failed under the thread sanitizer (Actor*)",
                "== OneTests under address sanitizer (*): [  PASSED  ] 1 test.",
                "== EmptyTests under address sanitizer: the filter 'Nothing*' matched no test",
                "FailTests: one test failed (--gtest_filter=*)",
                "== FailTests failed under the address sanitizer (*)",
            ],
        )


if __name__ == "__main__":
    unittest.main()
