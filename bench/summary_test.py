"""Tests of the run summary (goal checks, the run table, the comparison of two runs).

  python3 -m unittest bench/summary_test.py"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import summary  # noqa: E402


def fig(bench, figure, value, unit, baseline=None, goal=None):
    return {
        "bench": bench,
        "figure": figure,
        "label": figure,
        "value": value,
        "unit": unit,
        "baseline": baseline,
        "ratio": value / baseline if baseline else None,
        "goal": goal,
    }


class GoalTest(unittest.TestCase):
    def test_goal_checks(self):
        cases = [
            # value, unit, baseline, goal, expected
            (15.9, "ms", None, "<= 16 ms", True),
            (16.0, "ms", None, "<= 16 ms", True),
            (16.1, "ms", None, "<= 16 ms", False),
            (16.0, "ms", None, "< 16 ms", False),
            (1900, "ms", None, "<= 2 s", True),  # units convert
            (2100, "ms", None, "<= 2 s", False),
            (1.9, "s", None, "≤ 2000 ms", True),
            (40, "MB/s", None, ">= 30 MB/s", True),
            (12, "MB", None, "<= 16 MiB", True),
            (60, "MB/s", 100, ">= 0.5 x baseline", True),
            (40, "MB/s", 100, ">= 0.5 x baseline", False),
            (50, "MB/s", 100, ">= 0.5 x baseline", True),
            (130, "ms", 100, "<= 1.2 x baseline", False),
            (110, "ms", 100, "<= 1.2×baseline", True),
            (3, "x", None, "<= 2 x", False),  # a ratio figure against a plain number
            (10, "ms", None, "<= 2 MB", None),  # units that do not convert
            (10, "ms", None, "fast enough", None),  # not a simple goal
            (10, "ms", None, None, None),
            (10, "ms", None, "", None),
            (10, "ms", None, ">= 0.5 x baseline", None),  # no baseline measured
            (10, "ms", 0, ">= 0.5 x baseline", None),
            (float("nan"), "ms", None, "<= 16 ms", None),
        ]
        for value, unit, baseline, goal, expected in cases:
            with self.subTest(value=value, unit=unit, baseline=baseline, goal=goal):
                self.assertIs(summary.goal_met(fig("b", "f", value, unit, baseline, goal)), expected)

    def test_parse_goal(self):
        self.assertIsNone(summary.parse_goal("about 16 ms"))
        self.assertIsNone(summary.parse_goal("<= ms"))
        self.assertIsNone(summary.parse_goal(1.2))
        g = summary.parse_goal(" >= 0.5 X baseline ")
        self.assertEqual((g.op, g.limit, g.relative), (">=", 0.5, True))
        g = summary.parse_goal("< 1e3 ms")
        self.assertEqual((g.op, g.limit, g.unit, g.relative), ("<", 1000.0, "ms", False))


class RunTest(unittest.TestCase):
    def test_collect_writes_json_and_text_and_marks_failures(self):
        with tempfile.TemporaryDirectory() as tmp:
            figures = os.path.join(tmp, "figures.jsonl")
            runs = os.path.join(tmp, "runs.txt")
            with open(figures, "w") as f:
                f.write(json.dumps(fig("http", "download", 60, "MB/s", 100, ">= 0.5 x baseline")) + "\n")
                f.write("not json\n")
                f.write(json.dumps(fig("http", "upload", 2.5, "s", None, "<= 2 s")) + "\n")
                f.write(json.dumps(fig("host", "rss", 300, "MB")) + "\n")
            with open(runs, "w") as f:
                f.write("host 0 12.5\nhttp 0 30.0\ncalls 1 4.0\n")
            out_json, out_txt = os.path.join(tmp, "run.json"), os.path.join(tmp, "run.txt")
            result = subprocess.run(
                [
                    sys.executable,
                    summary.__file__,
                    "collect",
                    figures,
                    runs,
                    out_json,
                    out_txt,
                    "--commit",
                    "abc123",
                    "--date",
                    "2026-01-01T00:00:00Z",
                    "--nproc",
                    "2",
                    "--load-before",
                    "1.5 1.0 0.5",
                    "--load-after",
                    "2 1 1",
                ],
                capture_output=True,
                text=True,
                check=True,
            )
            with open(out_json) as f:
                run = json.load(f)
            self.assertEqual([f["goal_met"] for f in run["figures"]], [True, False, None])
            self.assertEqual(run["load_before"], [1.5, 1.0, 0.5])
            self.assertEqual([b["status"] for b in run["benches"]], [0, 0, 1])
            with open(out_txt) as f:
                text = f.read()
            self.assertEqual(result.stdout, text)
            self.assertIn("FAILED: calls", text)
            self.assertIn("goals: 1 met, 1 not met, 1 not checked", text)
            rows = {line.split()[1]: line for line in text.splitlines() if line.startswith(("http ", "host "))}
            self.assertRegex(rows["download"], r"60 MB/s\s+100\s+0\.60 x\s+>= 0\.5 x baseline \(met\)")
            self.assertRegex(rows["upload"], r"2\.50 s\s+<= 2 s \(NOT MET\)")
            self.assertRegex(rows["rss"], r"300 MB$")


class CompareTest(unittest.TestCase):
    def test_side_by_side_with_change(self):
        a = {
            "date": "A",
            "commit": "1",
            "figures": [
                fig("http", "download", 50, "MB/s"),
                fig("host", "start", 800, "ms"),
                fig("host", "gone", 5, "ms"),
                fig("calls", "frame", 0, "ms"),
            ],
        }
        b = {
            "date": "B",
            "commit": "2",
            "figures": [
                fig("host", "start", 1.0, "s"),  # other unit: converted to A's
                fig("http", "download", 75, "MB/s"),
                fig("calls", "frame", 0, "ms"),
                fig("host", "new", 7, "ms"),
            ],
        }
        lines = summary.compare_table(a, b).splitlines()
        rows = {tuple(line.split()[:2]): line.split()[2:] for line in lines[2:]}
        self.assertEqual(rows[("http", "download")], ["50", "75", "MB/s", "+50.0", "%"])
        self.assertEqual(rows[("host", "start")], ["800", "1000", "ms", "+25.0", "%"])
        self.assertEqual(rows[("host", "gone")], ["5", "—", "ms"])
        self.assertEqual(rows[("host", "new")], ["—", "7", "ms"])
        self.assertEqual(rows[("calls", "frame")], ["0", "0", "ms", "+0.0", "%"])
        # A's order first, then what only B has.
        self.assertEqual([line.split()[1] for line in lines[2:]], ["download", "start", "gone", "frame", "new"])


if __name__ == "__main__":
    unittest.main()
