"""One figure of a benchmark, for the run summary that scripts/bench writes. Each bench prints its
own readable lines; when QIR_BENCH_JSON names a file, it also appends every figure there as one
JSON object per line (fields as in report.ts)."""
import json
import os


def report_figure(bench, figure, label, value, unit, baseline=None, goal=None):
    path = os.environ.get("QIR_BENCH_JSON")
    if not path:
        return
    ratio = value / baseline if baseline else None
    with open(path, "a") as f:
        f.write(
            json.dumps(
                {
                    "bench": bench,
                    "figure": figure,
                    "label": label,
                    "value": value,
                    "unit": unit,
                    "baseline": baseline,
                    "ratio": ratio,
                    "goal": goal,
                }
            )
            + "\n"
        )
