import { describe, expect, it } from 'vitest';
import {
  createListWindow,
  FALLBACK_VIEWPORT_PX,
  listLayout,
  planRows,
  revealOffset,
  ROW_GAP_PX,
  ROW_HEIGHT_PX,
  rowAt,
  WHOLE_LIST_ROWS,
  windowRange,
  type ListLayout,
  type ListPlan,
} from './listWindow';

const keys = (n: number, prefix = 'k') => Array.from({ length: n }, (_, i) => `${prefix}${i}`);
const none = new Map<string, number>();
// Rows of 96 px with the gap (92 + 4), as the style draws them.
const PITCH = ROW_HEIGHT_PX.normal + ROW_GAP_PX;

/** Everything a plan stands for, drawn rows and spacers with the column's gaps, must equal the whole list. */
function drawnHeight(layout: ListLayout, plan: ListPlan): number {
  const parts: number[] = [];
  for (const run of plan.runs) {
    if (run.before > 0) parts.push(run.before);
    for (let i = run.start; i < run.end; i += 1) parts.push(layout.heights[i]);
  }
  if (plan.after > 0) parts.push(plan.after);
  return parts.reduce((a, b) => a + b, 0) + ROW_GAP_PX * Math.max(0, parts.length - 1);
}

describe('list layout', () => {
  it('stacks measured heights and the style height with the gap between rows', () => {
    const layout = listLayout(keys(4), new Map([['k1', 120]]), 92);
    expect(layout.tops).toEqual([0, 96, 220, 316]);
    expect(layout.total).toBe(408);
    expect(layout.index.get('k3')).toBe(3);
    expect(listLayout([], none, 92).total).toBe(0);
  });

  it.each([
    ['above the list', -50, 0],
    ['the first row', 0, 0],
    ['the gap below a row', 94, 0],
    ['a row top', 96, 1],
    ['below the list', 1e6, 99],
  ])('rowAt: %s', (_name, y, expected) => {
    expect(rowAt(listLayout(keys(100), none, 92), y)).toBe(expected);
  });

  it('rowAt of an empty list is -1', () => {
    expect(rowAt(listLayout([], none, 92), 0)).toBe(-1);
  });
});

describe('window range', () => {
  // 300 rows of 96 px each with its gap; a 600 px visible part and 600 px drawn above and below.
  const layout = listLayout(keys(300), none, 92);
  const last = 300 * PITCH - ROW_GAP_PX;

  it.each([
    ['the top', 0, 600, { start: 0, end: 13 }],
    ['the middle', 96 * 100, 600, { start: 93, end: 113 }],
    ['the bottom', last - 600, 600, { start: 287, end: 300 }],
    ['past the end, after the list shrank', last + 50000, 600, { start: 287, end: 300 }],
    ['a negative offset (elastic scroll)', -40, 600, { start: 0, end: 13 }],
  ])('%s', (_name, scrollTop, viewport, expected) => {
    expect(windowRange(layout, scrollTop, viewport, viewport)).toEqual(expected);
  });

  it.each([
    ['empty', 0, { start: 0, end: 0 }],
    ['one row', 1, { start: 0, end: 1 }],
    ['shorter than the visible part', 5, { start: 0, end: 5 }],
    ['at the limit for drawing whole', WHOLE_LIST_ROWS, { start: 0, end: WHOLE_LIST_ROWS }],
  ])('a short list is drawn whole: %s', (_name, count, expected) => {
    expect(windowRange(listLayout(keys(count), none, 92), 3000, 600, 600)).toEqual(expected);
  });

  it('draws only part of a list one row over the limit', () => {
    const range = windowRange(listLayout(keys(WHOLE_LIST_ROWS + 1), none, 92), 0, 600, 600);
    expect(range).toEqual({ start: 0, end: 13 });
  });

  it('a list that shrank to fewer rows than fill the view draws them all from an offset left far below', () => {
    // 70 rows of which 61 taller than the view: the offset from the long list lies past this list's end.
    const shrunk = listLayout(keys(70, 's'), none, 92);
    const range = windowRange(shrunk, 20000, 600, 600, { start: 200, end: 220 });
    expect(range.end).toBe(70);
    expect(shrunk.tops[range.start]).toBeLessThanOrEqual(shrunk.total - 600);
  });

  it('keeps the current range for a small step and moves it once the margin runs out', () => {
    const first = windowRange(layout, 96 * 100, 600, 600);
    expect(windowRange(layout, 96 * 100 + 100, 600, 600, first)).toEqual(first);
    const moved = windowRange(layout, 96 * 100 + 500, 600, 600, first);
    expect(moved.start).toBeGreaterThan(first.start);
    // A range from a longer list that runs past this one's end is not kept.
    expect(windowRange(listLayout(keys(80), none, 92), 0, 600, 600, { start: 0, end: 200 })).toEqual({ start: 0, end: 13 });
  });

  it('the visible part always lies inside the drawn rows, with rows of mixed heights', () => {
    const mixed = listLayout(keys(300), new Map(keys(300).flatMap((k, i) => (i % 7 === 0 ? [[k, 114] as const] : []))), 92);
    let current: ReturnType<typeof windowRange> | undefined;
    for (const scrollTop of [0, 333, 5000, 5100, 12000, 29000, 90000, 2000]) {
      current = windowRange(mixed, scrollTop, 700, 700, current);
      const top = Math.max(0, Math.min(scrollTop, mixed.total - 700));
      expect(mixed.tops[current.start]).toBeLessThanOrEqual(top);
      const end = current.end - 1;
      expect(mixed.tops[end] + mixed.heights[end]).toBeGreaterThanOrEqual(Math.min(top + 700, mixed.total));
    }
  });
});

describe('drawn rows and spacers', () => {
  const layout = listLayout(keys(300), new Map([['k3', 130]]), 92);

  it('spacers take the place of the rows they stand for', () => {
    const plan = planRows(layout, { start: 10, end: 20 });
    expect(plan.runs).toEqual([{ start: 10, end: 20, before: layout.tops[10] - ROW_GAP_PX }]);
    expect(plan.after).toBe(layout.total - layout.tops[20]);
    expect(drawnHeight(layout, plan)).toBe(layout.total);
  });

  it.each([
    [
      'a kept row above the window',
      [2],
      [
        [2, 3],
        [10, 20],
      ],
    ],
    [
      'a kept row below the window',
      [150],
      [
        [10, 20],
        [150, 151],
      ],
    ],
    ['a kept row inside the window', [15], [[10, 20]]],
    ['a kept row next to the window', [20], [[10, 21]]],
    [
      'the first and the last row',
      [299, 0],
      [
        [0, 1],
        [10, 20],
        [299, 300],
      ],
    ],
    ['indices out of the list', [-1, 300], [[10, 20]]],
  ])('%s', (_name, keep, expected) => {
    const plan = planRows(layout, { start: 10, end: 20 }, keep);
    expect(plan.runs.map((run) => [run.start, run.end])).toEqual(expected);
    expect(drawnHeight(layout, plan)).toBe(layout.total);
    // A spacer comes only where rows are left out.
    plan.runs.forEach((run, i) => expect(run.before > 0).toBe(run.start > (i === 0 ? 0 : plan.runs[i - 1].end)));
  });

  it('an empty list draws nothing', () => {
    expect(planRows(listLayout([], none, 92), { start: 0, end: 0 }, [0])).toEqual({ runs: [], after: 0 });
  });
});

describe('bringing a row into view', () => {
  const layout = listLayout(keys(100), new Map([['k50', 900]]), 92);

  it.each([
    ['in view', 5, 0, 600, null],
    ['above the view', 5, 2000, 600, 480 + 10],
    ['below the view', 20, 0, 600, 20 * PITCH + 92 + 10 - 600],
    ['cut by the bottom edge', 6, 0, 600, 6 * PITCH + 92 + 10 - 600],
    ['taller than the view', 50, 0, 600, 50 * PITCH + 10],
    ['taller than the view, its top in place', 50, 50 * PITCH + 10, 600, null],
    ['no such row', 100, 0, 600, null],
    ['a list not laid out', 20, 0, 0, null],
  ])('%s', (_name, index, scrollTop, viewport, expected) => {
    expect(revealOffset(layout, index, scrollTop, viewport, 10)).toBe(expected);
  });
});

describe('list window', () => {
  const input = (n: number, extra: Partial<{ compact: boolean; keep: string[]; prefix: string }> = {}) => ({
    keys: keys(n, extra.prefix),
    compact: extra.compact ?? false,
    keep: extra.keep ?? [],
  });
  const drawn = (view: { plan: ListPlan }) =>
    view.plan.runs.flatMap((run) => Array.from({ length: run.end - run.start }, (_, i) => run.start + i));

  it('draws a fixed count before the list is laid out and follows scrolling once it is', () => {
    const win = createListWindow();
    const before = win.view(input(300));
    // No size yet: the rows of an assumed visible part and a margin of the same below it.
    expect(drawn(before)).toHaveLength(Math.floor((2 * FALLBACK_VIEWPORT_PX) / PITCH) + 1);
    let heard = 0;
    win.subscribe(() => (heard += 1));
    win.scrolled(96 * 150, 600);
    expect(heard).toBe(1);
    const after = win.view(input(300));
    expect(after.plan.runs).toHaveLength(1);
    expect(after.plan.runs[0].start).toBeLessThanOrEqual(150);
    expect(after.plan.runs[0].end).toBeGreaterThan(156);
    // A step inside the margin moves nothing and tells nobody.
    win.scrolled(96 * 150 + 40, 600);
    expect(heard).toBe(1);
  });

  it('takes the space above the first row into account', () => {
    const win = createListWindow();
    win.view(input(300));
    win.scrolled(96 * 100, 600);
    const plain = win.view(input(300)).plan.runs[0].start;
    win.setHead(96 * 20);
    expect(win.view(input(300)).plan.runs[0].start).toBeLessThan(plain);
    expect(win.revealTarget('k0', 0, 600)).toBe(96 * 20 + 92 - 600);
  });

  it('keeps the focused and the kept rows drawn far from the visible part', () => {
    const win = createListWindow();
    win.view(input(300, { keep: ['k250'] }));
    win.scrolled(0, 600);
    win.focused('k120');
    const view = win.view(input(300, { keep: ['k250'] }));
    // The focused row comes with its neighbours, where Tab and Shift+Tab go next.
    expect(drawn(view)).toEqual(expect.arrayContaining([0, 119, 120, 121, 250]));
    expect(drawn(view)).not.toContain(118);
    expect(drawn(view)).not.toContain(122);
    win.focused(null);
    expect(drawn(win.view(input(300, { keep: ['k250'] })))).not.toContain(120);
    // The focus on the first or the last row keeps no row outside the list.
    win.focused('k299');
    expect(drawn(win.view(input(300, { keep: ['k250'] }))).slice(-3)).toEqual([250, 298, 299]);
  });

  it('measured heights move the spacers and the window; zero heights and unknown rows are ignored', () => {
    const win = createListWindow();
    win.view(input(300));
    win.scrolled(96 * 100, 600);
    const before = win.view(input(300));
    win.measured([
      ['k0', 0],
      ['nope', 500],
    ]);
    expect(win.view(input(300))).toBe(before);
    win.measured(keys(50).map((k) => [k, 192] as const));
    const after = win.view(input(300));
    expect(after.layout.tops[50]).toBe(50 * 196);
    // The same offset now lies among the taller rows.
    expect(after.plan.runs[0].start).toBeLessThan(before.plan.runs[0].start);
    expect(drawnHeight(after.layout, after.plan)).toBe(after.layout.total);
  });

  it('forgets measured heights when the density changes', () => {
    const win = createListWindow();
    win.view(input(300));
    win.measured([['k0', 150]]);
    expect(win.view(input(300)).layout.heights[0]).toBe(150);
    expect(win.view(input(300, { compact: true })).layout.heights[0]).toBe(ROW_HEIGHT_PX.compact);
  });

  it('a list that shrank under a far scroll offset draws its end, not an empty area', () => {
    const win = createListWindow();
    win.view(input(300));
    win.scrolled(96 * 280, 600);
    const view = win.view(input(75, { prefix: 'f' }));
    const rows = drawn(view);
    expect(rows[rows.length - 1]).toBe(74);
    expect(view.plan.after).toBe(0);
    expect(drawnHeight(view.layout, view.plan)).toBe(view.layout.total);
    expect(win.view(input(0)).plan).toEqual({ runs: [], after: 0 });
  });

  it('answers the same view for the same rows and a new one for new rows', () => {
    const win = createListWindow();
    const first = win.view(input(100));
    expect(win.view(input(100))).toBe(first);
    expect(win.view(input(100, { prefix: 'x' }))).not.toBe(first);
  });
});
