// The windowed dialog list: only the rows in and near the visible part of the list are in the
// document; spacers stand in for the rest with the heights the rows had when they were last drawn
// (the row height the style gives for rows never drawn). A few rows outside the window stay drawn
// when they must (the open dialog's row, the row with the keyboard focus), between spacers.
//
// Offsets are in pixels from the top of the first row. The rows sit in a flex column with a fixed gap
// between them; a spacer standing in for rows takes their heights and the gaps between them, and the
// column puts the gaps on either side of it as it would around the rows.

import { rowAt } from '../rowSearch';
import { createSignal } from '../store';

export { rowAt };

/** The gap between rows in the list (`.ws-rows`). */
export const ROW_GAP_PX = 4;

/**
 * The height of a row as the style draws it (its minimum height, which holds for both densities:
 * compact rows are narrower inside, not lower). Rows with more marks than fit are taller; they are
 * measured once drawn.
 */
export const ROW_HEIGHT_PX: Readonly<Record<'normal' | 'compact', number>> = { normal: 92, compact: 92 };

/** A list of at most this many rows is drawn whole. */
export const WHOLE_LIST_ROWS = 60;

/** Until the list has been laid out (or while it is hidden), assume a visible part this high. */
export const FALLBACK_VIEWPORT_PX = 800;

export interface ListLayout {
  keys: readonly string[];
  /** Offset of each row's top. */
  tops: readonly number[];
  heights: readonly number[];
  /** From the top of the first row to the bottom of the last. */
  total: number;
  index: ReadonlyMap<string, number>;
}

/** Rows `start` to `end - 1` are drawn after a spacer `before` high (none when 0). */
export interface ListRun {
  start: number;
  end: number;
  before: number;
}

export interface ListPlan {
  runs: readonly ListRun[];
  /** The spacer after the last drawn row. */
  after: number;
}

/** The rows around the visible part: `start` to `end - 1`. */
export interface ListRange {
  start: number;
  end: number;
}

export const EMPTY_PLAN: ListPlan = { runs: [], after: 0 };

export function listLayout(keys: readonly string[], measured: ReadonlyMap<string, number>, estimate: number): ListLayout {
  const tops: number[] = new Array(keys.length);
  const heights: number[] = new Array(keys.length);
  const index = new Map<string, number>();
  let y = 0;
  for (let i = 0; i < keys.length; i += 1) {
    const height = measured.get(keys[i]) ?? estimate;
    tops[i] = y;
    heights[i] = height;
    index.set(keys[i], i);
    y += height + ROW_GAP_PX;
  }
  return { keys, tops, heights, total: keys.length === 0 ? 0 : y - ROW_GAP_PX, index };
}

/**
 * The rows within `margin` above and below a visible part `viewport` high starting at `scrollTop`
 * (clamped to the list: the browser clamps an offset left past the end of a list that shrank). A
 * short list is drawn whole. A `current` range that still reaches a third of the margin beyond both
 * edges, and is not far larger than needed, is kept, so a slow scroll redraws only every few rows.
 */
export function windowRange(layout: ListLayout, scrollTop: number, viewport: number, margin: number, current?: ListRange): ListRange {
  const count = layout.keys.length;
  if (count === 0) return { start: 0, end: 0 };
  if (count <= WHOLE_LIST_ROWS) return { start: 0, end: count };
  const top = Math.max(0, Math.min(scrollTop, layout.total - viewport));
  const bottom = top + viewport;
  if (current && current.start < current.end && current.end <= count) {
    const slack = margin / 3;
    const last = current.end - 1;
    const from = layout.tops[current.start];
    const to = layout.tops[last] + layout.heights[last];
    const coversTop = current.start === 0 || from <= top - slack;
    const coversBottom = last === count - 1 || to >= bottom + slack;
    const tooMuch = to - from > viewport + 3 * margin;
    if (coversTop && coversBottom && !tooMuch) return { start: current.start, end: current.end };
  }
  return { start: rowAt(layout, top - margin), end: rowAt(layout, bottom + margin) + 1 };
}

/** Height of a spacer standing in for rows `from` to `to - 1`. */
function spacer(layout: ListLayout, from: number, to: number): number {
  if (to <= from) return 0;
  const end = to < layout.keys.length ? layout.tops[to] - ROW_GAP_PX : layout.total;
  return end - layout.tops[from];
}

/** The drawn runs for a window `range` plus the rows `keep` (indices; those out of the list are ignored). */
export function planRows(layout: ListLayout, range: ListRange, keep: readonly number[] = []): ListPlan {
  const count = layout.keys.length;
  const extra = keep.filter((i) => i >= 0 && i < count && (i < range.start || i >= range.end));
  const spans: [number, number][] = extra.map((i) => [i, i + 1]);
  if (range.end > range.start) spans.push([range.start, range.end]);
  spans.sort((a, b) => a[0] - b[0]);
  const runs: ListRun[] = [];
  let at = 0;
  for (const [start, end] of spans) {
    const previous = runs[runs.length - 1];
    if (previous && start <= previous.end) {
      previous.end = Math.max(previous.end, end);
    } else {
      runs.push({ start, end, before: spacer(layout, at, start) });
    }
    at = runs[runs.length - 1].end;
  }
  return { runs, after: spacer(layout, at, count) };
}

/**
 * The offset that brings row `index` wholly into a visible part `viewport` high now at `scrollTop`
 * with the least movement (its top at the top when it is taller than the visible part); null when it
 * is in view already or there is no such row. `head` is the space above the first row.
 */
export function revealOffset(layout: ListLayout, index: number, scrollTop: number, viewport: number, head = 0): number | null {
  if (index < 0 || index >= layout.keys.length || viewport <= 0) return null;
  const top = head + layout.tops[index];
  const bottom = top + layout.heights[index];
  if (top < scrollTop || bottom - top > viewport) return top === scrollTop ? null : top;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return null;
}

// ---------------------------------------------------------------------------------------------------
// The window of one list view. The view hands over its rows with `view()`, reports scrolls, sizes and
// measured heights, and draws the plan; subscribers hear when a report moves the drawn rows.

export interface ListWindowInput {
  keys: readonly string[];
  compact: boolean;
  /** Rows that stay drawn wherever the list is scrolled (keys not in the list are ignored). */
  keep: readonly string[];
}

export interface ListWindowView {
  layout: ListLayout;
  plan: ListPlan;
}

export interface ListWindow {
  getSnapshot(): number;
  subscribe(listener: () => void): () => void;
  /** The layout and drawn rows for these rows (the same answer until something changes). */
  view(input: ListWindowInput): ListWindowView;
  /** The visible part starts `scrollTop` below the top of the scrolled area and is `viewport` high (0: not laid out). */
  scrolled(scrollTop: number, viewport: number): void;
  /** The space above the first row inside the scrolled area (padding, status texts). */
  setHead(px: number): void;
  /** Heights of drawn rows by key; zero heights (not laid out) are ignored. */
  measured(heights: readonly (readonly [string, number])[]): void;
  /** The row with the keyboard focus, or null: it stays drawn with its neighbours. */
  focused(key: string | null): void;
  /** The scroll offset that brings a row wholly into view, or null when it is in view or not in the list. */
  revealTarget(key: string, scrollTop: number, viewport: number): number | null;
}

function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function samePlan(a: ListPlan, b: ListPlan): boolean {
  if (a.after !== b.after || a.runs.length !== b.runs.length) return false;
  return a.runs.every((run, i) => run.start === b.runs[i].start && run.end === b.runs[i].end && run.before === b.runs[i].before);
}

export function createListWindow(): ListWindow {
  const heights = new Map<string, number>();
  const changes = createSignal();
  let keys: readonly string[] = [];
  let compact = false;
  let keep: readonly string[] = [];
  let focus: string | null = null;
  let scrollTop = 0;
  let viewport = 0;
  let head = 0;
  let layout = listLayout([], heights, ROW_HEIGHT_PX.normal);
  let range: ListRange = { start: 0, end: 0 };
  let cached: ListWindowView = { layout, plan: EMPTY_PLAN };

  const area = () => (viewport > 0 ? viewport : FALLBACK_VIEWPORT_PX);

  /** Recomputes the drawn rows; true when they changed. */
  function place(): boolean {
    range = windowRange(layout, scrollTop - head, area(), area(), range);
    const kept: number[] = [];
    for (const key of keep) {
      const i = layout.index.get(key);
      if (i !== undefined) kept.push(i);
    }
    // The focused row and its neighbours, so that Tab and Shift+Tab go on from it along the list.
    const focusAt = focus === null ? undefined : layout.index.get(focus);
    if (focusAt !== undefined) kept.push(focusAt - 1, focusAt, focusAt + 1);
    const plan = planRows(layout, range, kept);
    if (cached.layout === layout && samePlan(plan, cached.plan)) return false;
    const moved = !samePlan(plan, cached.plan);
    cached = { layout, plan };
    return moved;
  }

  function relayout() {
    layout = listLayout(keys, heights, compact ? ROW_HEIGHT_PX.compact : ROW_HEIGHT_PX.normal);
  }

  return {
    getSnapshot: changes.getSnapshot,
    subscribe: changes.subscribe,
    view(input) {
      const keysChanged = !sameKeys(input.keys, keys);
      const densityChanged = input.compact !== compact;
      const keepChanged = !sameKeys(input.keep, keep);
      if (!keysChanged && !densityChanged && !keepChanged) return cached;
      // Heights drawn in the other density no longer hold.
      if (densityChanged) heights.clear();
      keys = input.keys;
      compact = input.compact;
      keep = input.keep;
      if (keysChanged || densityChanged) relayout();
      place();
      return cached;
    },
    scrolled(top, height) {
      if (Math.abs(top - scrollTop) < 0.5 && Math.abs(height - viewport) < 0.5) return;
      scrollTop = top;
      viewport = height;
      if (place()) changes.notify();
    },
    setHead(px) {
      if (Math.abs(px - head) < 0.5) return;
      head = px;
      if (place()) changes.notify();
    },
    measured(entries) {
      let changed = false;
      for (const [key, height] of entries) {
        if (!(height > 0) || !layout.index.has(key)) continue;
        const before = heights.get(key) ?? (compact ? ROW_HEIGHT_PX.compact : ROW_HEIGHT_PX.normal);
        if (Math.abs(before - height) < 0.5) continue;
        heights.set(key, height);
        changed = true;
      }
      if (!changed) return;
      relayout();
      if (place()) changes.notify();
    },
    focused(key) {
      if (key === focus) return;
      focus = key;
      if (place()) changes.notify();
    },
    revealTarget(key, top, height) {
      const i = layout.index.get(key);
      if (i === undefined) return null;
      return revealOffset(layout, i, top, height, head);
    },
  };
}
