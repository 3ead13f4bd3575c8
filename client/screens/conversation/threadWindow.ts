// The windowed thread: only the rows near the visible area are in the document; two spacers stand
// in for the rest with the heights the rows had when they were last drawn (an estimate for rows
// never drawn). All offsets here are in pixels from the top of the row list.
//
// The view keeps one anchor: either "the bottom" (the thread follows its newest row) or a row and
// how far the top of the visible area lies below that row's top. Whenever heights, rows or the
// window change, the scroll offset is put back so that the anchor stays where the user saw it: rows
// growing above the visible area, older history put in front and estimates replaced by measured
// heights move nothing on screen.
import type { RenderItem } from './threadRules';
import { rowAt } from '../rowSearch';
import { createSignal } from '../store';

export { rowAt };

export interface WindowRow {
  key: string;
  /** The height to assume until the row has been drawn and measured. */
  estimate: number;
}

export interface ThreadLayout {
  keys: readonly string[];
  tops: readonly number[];
  heights: readonly number[];
  total: number;
  /** Row index by key. */
  index: ReadonlyMap<string, number>;
}

export interface WindowRange {
  /** First row in the document. */
  start: number;
  /** One past the last row in the document. */
  end: number;
  /** Height of the spacer above the rows in the document. */
  before: number;
  /** Height of the spacer below them. */
  after: number;
}

export type ThreadAnchor = { type: 'bottom' } | { type: 'row'; key: string; offset: number };

export const EMPTY_RANGE: WindowRange = { start: 0, end: 0, before: 0, after: 0 };

/** A thread at most this many visible areas tall is drawn whole. */
export const WHOLE_THREAD_SCREENS = 8;

/** Space below every row (the gap between rows belongs to the row above it). */
export const ROW_GAP_PX = 6;

/** A guess at a row's height from its content, used until it is measured. */
export function estimateRowHeight(item: RenderItem): number {
  if (item.type === 'day' || item.type === 'unread') return 36;
  const message = item.message;
  if (message.kind === 'album' || message.kind === 'image' || message.kind === 'video' || message.kind === 'gif') return 260;
  if (message.kind === 'sticker') return 180;
  const lines = Math.max(1, Math.ceil(message.text.length / 48));
  return 50 + 20 * lines + (message.replyPreview ? 44 : 0) + ROW_GAP_PX;
}

export function threadLayout(rows: readonly WindowRow[], measured: ReadonlyMap<string, number>): ThreadLayout {
  const keys: string[] = new Array(rows.length);
  const tops: number[] = new Array(rows.length);
  const heights: number[] = new Array(rows.length);
  const index = new Map<string, number>();
  let y = 0;
  for (let i = 0; i < rows.length; i += 1) {
    const row = rows[i];
    const height = measured.get(row.key) ?? row.estimate;
    keys[i] = row.key;
    tops[i] = y;
    heights[i] = height;
    index.set(row.key, i);
    y += height;
  }
  return { keys, tops, heights, total: y, index };
}

function rangeOf(layout: ThreadLayout, start: number, end: number): WindowRange {
  if (end <= start) return EMPTY_RANGE;
  const last = end - 1;
  return { start, end, before: layout.tops[start], after: layout.total - layout.tops[last] - layout.heights[last] };
}

/**
 * The rows to put in the document for a view whose visible area starts at `scrollTop` and is
 * `viewport` high: every row within `overscan` above or below it. A `current` window that still
 * reaches a third of the overscan beyond both edges is kept (with fresh spacer heights), so a slow
 * scroll changes the document only every few rows rather than at every step.
 */
export function windowRange(
  layout: ThreadLayout,
  scrollTop: number,
  viewport: number,
  overscan: number,
  current?: WindowRange,
): WindowRange {
  const count = layout.keys.length;
  if (count === 0) return EMPTY_RANGE;
  // A short thread costs little to draw whole, and then everything in it is in the document.
  if (layout.total <= viewport * WHOLE_THREAD_SCREENS) return rangeOf(layout, 0, count);
  const top = Math.max(0, Math.min(scrollTop, layout.total - viewport));
  const bottom = top + viewport;
  if (current && current.end <= count && current.start < current.end) {
    const margin = overscan / 3;
    const first = current.start;
    const last = current.end - 1;
    const from = layout.tops[first];
    const to = layout.tops[last] + layout.heights[last];
    const coversTop = first === 0 || from <= top - margin;
    const coversBottom = last === count - 1 || to >= bottom + margin;
    const tooMuch = to - from > viewport + 4 * overscan;
    if (coversTop && coversBottom && !tooMuch) return rangeOf(layout, first, current.end);
  }
  const start = rowAt(layout, top - overscan);
  const end = rowAt(layout, bottom + overscan) + 1;
  return rangeOf(layout, start, end);
}

/**
 * A day separator's key names its day, not its place: an older page of the same day puts that
 * separator above the page's first message. Such a row anchors nothing.
 */
const placeless = (key: string) => key.startsWith('day:');

/**
 * The anchor of a view scrolled to `scrollTop`: the row at the top of the visible area, or the row
 * after it when that one is a day separator.
 */
export function anchorAt(layout: ThreadLayout, scrollTop: number): ThreadAnchor {
  let i = rowAt(layout, scrollTop);
  if (i < 0) return { type: 'bottom' };
  while (placeless(layout.keys[i]) && i + 1 < layout.keys.length) i += 1;
  return { type: 'row', key: layout.keys[i], offset: scrollTop - layout.tops[i] };
}

/**
 * The offset that puts the anchor where it was (the scroll area clamps it to its own range); null
 * when the anchor row is no longer in the thread (the view then stays where it is).
 */
export function scrollTopFor(layout: ThreadLayout, anchor: ThreadAnchor, viewport: number): number | null {
  if (anchor.type === 'bottom') return Math.max(0, layout.total - viewport);
  const i = layout.index.get(anchor.key);
  if (i === undefined) return null;
  return layout.tops[i] + anchor.offset;
}

/**
 * The anchor that brings a row into view: the row centred in the visible area, or its top at the
 * top of the area when it is taller than the area. Null for a row not in the thread.
 */
export function anchorToShow(layout: ThreadLayout, key: string, viewport: number): ThreadAnchor | null {
  const i = layout.index.get(key);
  if (i === undefined) return null;
  const height = layout.heights[i];
  const offset = height >= viewport ? 0 : -Math.round((viewport - height) / 2);
  return { type: 'row', key, offset };
}

/**
 * The anchor to keep when the thread's rows change from `previous` to `next` while the user looks at
 * `anchor`: the same row when it is still there, else the nearest earlier row of the old thread that
 * is still there (a hidden message takes the view to its neighbour rather than elsewhere).
 */
export function carryAnchor(previous: ThreadLayout, next: ThreadLayout, anchor: ThreadAnchor): ThreadAnchor {
  if (anchor.type === 'bottom' || next.index.has(anchor.key)) return anchor;
  const was = previous.index.get(anchor.key);
  if (was === undefined) return anchor;
  for (let i = was - 1; i >= 0; i -= 1) {
    const key = previous.keys[i];
    if (next.index.has(key)) return { type: 'row', key, offset: previous.tops[was] + anchor.offset - previous.tops[i] };
  }
  for (let i = was + 1; i < previous.keys.length; i += 1) {
    const key = previous.keys[i];
    if (next.index.has(key)) return { type: 'row', key, offset: 0 };
  }
  return { type: 'bottom' };
}

// ---------------------------------------------------------------------------------------------------
// The window of one thread view: measured heights, the visible area's height and the anchor. The view
// renders `view(rows)`, reports scrolls, sizes and measurements, and puts the scroll offset at
// `target()` after every change; subscribers hear of changes that move the window.

export interface ThreadWindowView {
  layout: ThreadLayout;
  range: WindowRange;
}

export interface ThreadWindow {
  getSnapshot(): number;
  subscribe(listener: () => void): () => void;
  /** The layout and window for these rows (same rows, same answer until something changes). */
  view(rows: readonly WindowRow[], threadKey: string): ThreadWindowView;
  /** The user scrolled: the list offset at the top of the visible area, and whether that is the bottom. */
  scrolled(scrollTop: number, atBottom: boolean): void;
  /** Heights of drawn rows by key; zero heights (not laid out) are ignored. */
  measured(heights: readonly (readonly [string, number])[]): void;
  setViewport(height: number): void;
  /** Follow the newest row from now on. */
  follow(): void;
  /** Bring a row into view, centred; false when the thread has no such row. */
  show(key: string): boolean;
  /** Put a row's top `offset` px below the top of the visible area; false when the thread has no such row. */
  showAt(key: string, offset: number): boolean;
  /** The row at the top of the visible area and how far its top lies below the area's top; null at the bottom. */
  place(): { key: string; offset: number } | null;
  following(): boolean;
  /** The layout with every height measured so far. */
  layout(): ThreadLayout;
  /** The list offset the top of the visible area belongs at, or null to stay. */
  target(): number | null;
}

/** Until the area has been laid out, assume this height for it. */
export const FALLBACK_VIEWPORT_PX = 800;

export function createThreadWindow(): ThreadWindow {
  const heights = new Map<string, number>();
  const changes = createSignal();
  let viewport = 0;
  let anchor: ThreadAnchor = { type: 'bottom' };
  let rows: readonly WindowRow[] | null = null;
  let threadKey = '';
  let layout: ThreadLayout = threadLayout([], heights);
  let range: WindowRange = EMPTY_RANGE;
  let cached: ThreadWindowView = { layout, range };
  /** The list offset last reported by a scroll, for an anchor that cannot say where it is. */
  let lastTop = 0;

  const area = () => (viewport > 0 ? viewport : FALLBACK_VIEWPORT_PX);

  function place(scrollTop: number | null): boolean {
    const top = scrollTop ?? scrollTopFor(layout, anchor, area()) ?? lastTop;
    const next = windowRange(layout, top, area(), area(), range);
    const changed = next.start !== range.start || next.end !== range.end || next.before !== range.before || next.after !== range.after;
    range = next;
    if (changed || cached.layout !== layout) cached = { layout, range };
    return changed;
  }

  return {
    getSnapshot: changes.getSnapshot,
    subscribe: changes.subscribe,
    view(next, key) {
      if (next === rows && key === threadKey) return cached;
      const previous = layout;
      layout = threadLayout(next, heights);
      if (key !== threadKey) {
        anchor = { type: 'bottom' };
        range = EMPTY_RANGE;
      } else {
        anchor = carryAnchor(previous, layout, anchor);
      }
      rows = next;
      threadKey = key;
      place(null);
      cached = { layout, range };
      return cached;
    },
    scrolled(scrollTop, atBottom) {
      lastTop = scrollTop;
      anchor = atBottom ? { type: 'bottom' } : anchorAt(layout, scrollTop);
      if (place(scrollTop)) changes.notify();
    },
    measured(entries) {
      let changed = false;
      for (const [key, height] of entries) {
        if (!(height > 0) || !layout.index.has(key)) continue;
        const before = heights.get(key);
        if (before !== undefined && Math.abs(before - height) < 0.5) continue;
        heights.set(key, height);
        changed = true;
      }
      if (!changed || !rows) return;
      layout = threadLayout(rows, heights);
      // Drawn rows measured anew change no spacer; the view draws again only when the window moves.
      const moved = place(null);
      cached = { layout, range };
      if (moved) changes.notify();
    },
    setViewport(height) {
      if (Math.abs(height - viewport) < 0.5) return;
      viewport = height;
      if (place(null)) changes.notify();
    },
    follow() {
      if (anchor.type === 'bottom') return;
      anchor = { type: 'bottom' };
      if (place(null)) changes.notify();
    },
    show(key) {
      const next = anchorToShow(layout, key, area());
      if (!next) return false;
      anchor = next;
      place(null);
      changes.notify();
      return true;
    },
    showAt(key, offset) {
      if (!layout.index.has(key)) return false;
      // The anchor's offset is how far the visible top lies below the row's top.
      anchor = { type: 'row', key, offset: -offset };
      place(null);
      changes.notify();
      return true;
    },
    place: () => (anchor.type === 'row' ? { key: anchor.key, offset: -anchor.offset } : null),
    following: () => anchor.type === 'bottom',
    layout: () => layout,
    target: () => scrollTopFor(layout, anchor, area()),
  };
}
