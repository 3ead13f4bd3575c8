"""Run summary for scripts/bench: gathers the figures the benchmarks appended (one JSON object per
line, see report.py), checks each figure's goal, writes the run as JSON and as a short text table,
and compares two such runs.

  python3 bench/summary.py collect FIGURES RUNS OUT_JSON OUT_TXT --load-before "1 5 15" ...
  python3 bench/summary.py compare A.json B.json

Goals are short texts: "<= 16 ms", "< 2 s", ">= 30 MB/s", "<= 1.2 x baseline",
">= 0.5 x baseline". A goal that does not parse, or whose unit does not fit the figure's, is shown but
not checked."""
import argparse
import json
import math
import os
import re
import sys

# Units that convert into one another, as factors to a common base.
_SCALES = {
    "s": ("time", 1.0),
    "ms": ("time", 1e-3),
    "us": ("time", 1e-6),
    "µs": ("time", 1e-6),
    "min": ("time", 60.0),
    "B": ("size", 1.0),
    "KB": ("size", 1e3),
    "MB": ("size", 1e6),
    "GB": ("size", 1e9),
    "KiB": ("size", 1024.0),
    "MiB": ("size", 1024.0**2),
    "GiB": ("size", 1024.0**3),
    "B/s": ("rate", 1.0),
    "KB/s": ("rate", 1e3),
    "MB/s": ("rate", 1e6),
    "GB/s": ("rate", 1e9),
    "MiB/s": ("rate", 1024.0**2),
}

_GOAL = re.compile(r"^\s*(<=|>=|<|>|≤|≥)\s*([0-9]*\.?[0-9]+(?:e[+-]?[0-9]+)?)\s*(.*?)\s*$", re.IGNORECASE)
_OPS = {"≤": "<=", "≥": ">="}


class Goal:
    """A parsed goal: value OP limit (in `unit`), or value OP factor x baseline when relative."""

    def __init__(self, op, limit, unit, relative):
        self.op, self.limit, self.unit, self.relative = op, limit, unit, relative

    def __repr__(self):
        return "Goal(%r, %r, %r, relative=%r)" % (self.op, self.limit, self.unit, self.relative)


def parse_goal(text):
    """The goal in a checkable form, or None when the text is not one of the simple forms."""
    if not isinstance(text, str) or not text:
        return None  # a bench that wrote a bare number has no checkable goal; the table still prints
    m = _GOAL.match(text)
    if not m:
        return None
    op = _OPS.get(m.group(1), m.group(1))
    limit = float(m.group(2))
    rest = m.group(3)
    rel = re.match(r"^[x×]\s*baseline$", rest, re.IGNORECASE)
    if rel:
        return Goal(op, limit, None, True)
    # Units outside the table ("%", "fps", "x") compare only with a figure of the same unit.
    if rest and rest not in _SCALES and not re.match(r"^[A-Za-z%]+$", rest):
        return None
    return Goal(op, limit, rest, False)


def _convert(value, unit_from, unit_to):
    """value in unit_from expressed in unit_to, or None when they do not convert."""
    if unit_from == unit_to:
        return value
    a, b = _SCALES.get(unit_from), _SCALES.get(unit_to)
    if not a or not b or a[0] != b[0]:
        return None
    return value * a[1] / b[1]


def _holds(op, left, right):
    return {"<=": left <= right, ">=": left >= right, "<": left < right, ">": left > right}[op]


def goal_met(figure):
    """True or False when the figure's goal can be checked, None when it cannot."""
    goal = parse_goal(figure.get("goal"))
    value = figure.get("value")
    if goal is None or not isinstance(value, (int, float)) or not math.isfinite(value):
        return None
    if goal.relative:
        baseline = figure.get("baseline")
        if not isinstance(baseline, (int, float)) or baseline <= 0:
            return None
        return _holds(goal.op, value / baseline, goal.limit)
    limit = _convert(goal.limit, goal.unit or "", figure.get("unit") or "")
    if limit is None:
        return None
    return _holds(goal.op, value, limit)


def fmt_number(value):
    if value is None:
        return "—"
    if not isinstance(value, (int, float)) or not math.isfinite(value):
        return str(value)
    magnitude = abs(value)
    if magnitude >= 100 or value == int(value):
        return "%.0f" % value
    if magnitude >= 10:
        return "%.1f" % value
    if magnitude >= 1:
        return "%.2f" % value
    return "%.3g" % value


def _table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()  # noqa: E731
    return "\n".join([line(header), line(["-" * w for w in widths])] + [line(r) for r in rows])


def _verdict(met):
    return "met" if met is True else "NOT MET" if met is False else ""


def summary_table(run):
    """The run's figures as a text table: bench, figure, value, baseline, ratio, goal."""
    rows = []
    for f in run["figures"]:
        unit = f.get("unit") or ""
        goal = f.get("goal") or ""
        verdict = _verdict(f.get("goal_met"))
        rows.append(
            [
                f.get("bench", ""),
                f.get("figure", ""),
                (fmt_number(f.get("value")) + " " + unit).strip(),
                fmt_number(f.get("baseline")) if f.get("baseline") is not None else "",
                ("%.2f x" % f["ratio"]) if isinstance(f.get("ratio"), (int, float)) else "",
                (goal + (" (" + verdict + ")" if verdict else "")).strip(),
            ]
        )
    return _table(["bench", "figure", "value", "baseline", "ratio", "goal"], rows)


def run_text(run):
    """The short text summary of one run: facts, benches with their status, the figure table."""
    out = [
        "QIR Desktop benchmarks, %s, commit %s%s"
        % (run.get("date"), run.get("commit"), " (quick)" if run.get("quick") else "")
    ]
    out.append(
        "machine: %s cores, load average before %s, after %s"
        % (
            run.get("nproc"),
            " ".join(fmt_number(x) for x in run.get("load_before") or []),
            " ".join(fmt_number(x) for x in run.get("load_after") or []),
        )
    )
    benches = run.get("benches") or []
    if benches:
        out.append(
            "benches: "
            + ", ".join(
                "%s %s (%.0f s)"
                % (b["name"], "ok" if b["status"] == 0 else "FAILED, status %s" % b["status"], b.get("seconds") or 0)
                for b in benches
            )
        )
    failed = [b["name"] for b in benches if b["status"] != 0]
    goals = [f.get("goal_met") for f in run["figures"]]
    out.append("goals: %d met, %d not met, %d not checked" % (goals.count(True), goals.count(False), goals.count(None)))
    if failed:
        out.append("FAILED: " + ", ".join(failed))
    out.append("")
    out.append(summary_table(run) if run["figures"] else "(no figures)")
    return "\n".join(out) + "\n"


def read_figures(path):
    """The figure lines of a run; a line that does not parse is skipped with a note on stderr."""
    figures = []
    if not os.path.exists(path):
        return figures
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            try:
                figure = json.loads(line)
            except ValueError:
                print("summary: line %d of %s is not JSON, skipped" % (number, path), file=sys.stderr)
                continue
            figure["goal_met"] = goal_met(figure)
            figures.append(figure)
    return figures


def read_runs(path):
    """Bench outcomes, one "NAME STATUS SECONDS" line each."""
    benches = []
    if not os.path.exists(path):
        return benches
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                benches.append({"name": parts[0], "status": int(parts[1]), "seconds": float(parts[2])})
    return benches


def compare_table(a, b):
    """Two runs side by side, figure by figure (matched on bench + figure), with the change in %."""
    key = lambda f: (f.get("bench"), f.get("figure"))  # noqa: E731
    in_a = {key(f): f for f in a["figures"]}
    in_b = {key(f): f for f in b["figures"]}
    order = list(dict.fromkeys([key(f) for f in a["figures"]] + [key(f) for f in b["figures"]]))
    rows = []
    for k in order:
        fa, fb = in_a.get(k), in_b.get(k)
        unit = (fa or fb).get("unit") or ""
        va = fa.get("value") if fa else None
        vb = fb.get("value") if fb else None
        if fa and fb and fa.get("unit") != fb.get("unit"):
            converted = _convert(vb, fb.get("unit"), fa.get("unit")) if isinstance(vb, (int, float)) else None
            vb = converted
        if isinstance(va, (int, float)) and isinstance(vb, (int, float)) and va != 0:
            change = "%+.1f %%" % ((vb - va) / abs(va) * 100)
        elif va is not None and va == vb:
            change = "+0.0 %"
        else:
            change = ""
        rows.append([k[0], k[1], fmt_number(va) if fa else "—", fmt_number(vb) if fb else "—", unit, change])
    return _table(["bench", "figure", "A", "B", "unit", "change"], rows)


def compare_text(a, b):
    def head(name, run):
        return "%s: %s, commit %s, %s cores, load before %s%s" % (
            name,
            run.get("date"),
            run.get("commit"),
            run.get("nproc"),
            " ".join(fmt_number(x) for x in run.get("load_before") or []),
            " (quick)" if run.get("quick") else "",
        )

    return "\n".join([head("A", a), head("B", b), "", compare_table(a, b)]) + "\n"


def _load_triplet(text):
    try:
        return [float(x) for x in (text or "").split()[:3]]
    except ValueError:
        return []


def main(argv=None):
    parser = argparse.ArgumentParser(prog="summary.py")
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("collect")
    c.add_argument("figures")
    c.add_argument("runs")
    c.add_argument("out_json")
    c.add_argument("out_txt")
    c.add_argument("--date", default="")
    c.add_argument("--commit", default="")
    c.add_argument("--nproc", type=int, default=os.cpu_count())
    c.add_argument("--load-before", default="")
    c.add_argument("--load-after", default="")
    c.add_argument("--quick", action="store_true")
    k = sub.add_parser("compare")
    k.add_argument("a")
    k.add_argument("b")
    args = parser.parse_args(argv)

    if args.command == "compare":
        with open(args.a) as f:
            a = json.load(f)
        with open(args.b) as f:
            b = json.load(f)
        sys.stdout.write(compare_text(a, b))
        return 0

    run = {
        "date": args.date,
        "commit": args.commit,
        "nproc": args.nproc,
        "load_before": _load_triplet(args.load_before),
        "load_after": _load_triplet(args.load_after),
        "quick": args.quick,
        "benches": read_runs(args.runs),
        "figures": read_figures(args.figures),
    }
    with open(args.out_json, "w") as f:
        json.dump(run, f, indent=1, ensure_ascii=False)
        f.write("\n")
    text = run_text(run)
    with open(args.out_txt, "w") as f:
        f.write(text)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
