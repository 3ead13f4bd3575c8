// One figure of a benchmark, for the run summary that scripts/bench writes. Each bench prints its
// own readable lines; when QIR_BENCH_JSON names a file, it also appends every figure there as one
// JSON object per line.
import { appendFileSync } from 'node:fs';

export interface Figure {
  /** The bench this figure belongs to (the file name in bench/). */
  bench: string;
  /** Short stable id, e.g. "open-1000.p50"; two runs are compared by bench + figure. */
  figure: string;
  /** What it measures, readable. */
  label: string;
  value: number;
  unit: string;
  /** The same figure measured on the baseline in the same run, when there is one. */
  baseline?: number | null;
  /** The goal, readable ("<= 16 ms", "<= 1.2 x baseline"), when there is one. */
  goal?: string | null;
}

export function reportFigure(figure: Figure): void {
  const file = process.env.QIR_BENCH_JSON;
  if (!file) return;
  const baseline = figure.baseline ?? null;
  const ratio = baseline ? figure.value / baseline : null;
  appendFileSync(file, JSON.stringify({ ...figure, baseline, ratio, goal: figure.goal ?? null }) + '\n');
}
