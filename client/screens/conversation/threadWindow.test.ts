import { describe, expect, it } from 'vitest';
import { message } from './testing/messages';
import type { ChatMessage } from '../../messaging/messages';
import type { RenderItem } from './threadRules';
import {
  anchorAt,
  anchorToShow,
  carryAnchor,
  createThreadWindow,
  estimateRowHeight,
  rowAt,
  scrollTopFor,
  threadLayout,
  windowRange,
  type WindowRow,
} from './threadWindow';

/** n rows "r0".."r(n-1)", each estimated at `estimate` px. */
function rows(n: number, estimate = 50, prefix = 'r'): WindowRow[] {
  return Array.from({ length: n }, (_, i) => ({ key: `${prefix}${i}`, estimate }));
}

const none = new Map<string, number>();

describe('thread layout', () => {
  it('stacks measured heights and estimates for rows never measured', () => {
    const layout = threadLayout(rows(4), new Map([['r1', 80]]));
    expect(layout.tops).toEqual([0, 50, 130, 180]);
    expect(layout.total).toBe(230);
    expect(layout.index.get('r3')).toBe(3);
  });

  it.each([
    ['above the list', -20, 0],
    ['the first row', 0, 0],
    ['inside a row', 75, 1],
    ['a row boundary', 100, 2],
    ['the last row', 999, 19],
    ['below the list', 5000, 19],
  ])('rowAt: %s', (_name, y, expected) => {
    expect(rowAt(threadLayout(rows(20), none), y)).toBe(expected);
  });

  it('rowAt of an empty thread is -1', () => {
    expect(rowAt(threadLayout([], none), 0)).toBe(-1);
  });
});

describe('window range', () => {
  // 1000 rows of 50 px (50 000 px), a 500 px area, 500 px drawn above and below it.
  const layout = threadLayout(rows(1000), none);

  it.each([
    ['top', 0, { start: 0, end: 21, before: 0, after: 48950 }],
    ['middle', 25000, { start: 490, end: 521, before: 24500, after: 23950 }],
    ['bottom', 49500, { start: 980, end: 1000, before: 49000, after: 0 }],
    ['past the bottom (clamped)', 90000, { start: 980, end: 1000, before: 49000, after: 0 }],
  ])('%s', (_name, scrollTop, expected) => {
    expect(windowRange(layout, scrollTop, 500, 500)).toEqual(expected);
  });

  it('spacers and drawn rows always add up to the whole list', () => {
    const mixed = threadLayout(
      rows(300).map((row, i) => ({ ...row, estimate: 20 + (i % 7) * 13 })),
      new Map([
        ['r5', 333],
        ['r150', 12],
      ]),
    );
    for (const scrollTop of [0, 1234, 7000, 99999]) {
      const range = windowRange(mixed, scrollTop, 600, 600);
      const drawn = mixed.heights.slice(range.start, range.end).reduce((a, b) => a + b, 0);
      expect(range.before + drawn + range.after).toBe(mixed.total);
      // The visible area lies inside the drawn rows.
      const top = Math.min(scrollTop, mixed.total - 600);
      expect(range.before).toBeLessThanOrEqual(top);
      expect(range.before + drawn).toBeGreaterThanOrEqual(top + 600);
    }
  });

  it('keeps the current window for a small step and moves it once the margin runs out', () => {
    const first = windowRange(layout, 25000, 500, 600);
    const small = windowRange(layout, 25100, 500, 600, first);
    expect(small).toEqual(first);
    const far = windowRange(layout, 25600, 500, 600, first);
    expect(far.start).toBeGreaterThan(first.start);
    expect(far.before).toBeLessThanOrEqual(25600 - 200);
  });

  it.each([
    ['shorter than the area', 3, 0],
    ['eight areas tall, scrolled to its top', 80, 0],
  ])('a thread %s is drawn whole', (_name, count, scrollTop) => {
    expect(windowRange(threadLayout(rows(count), none), scrollTop, 500, 500)).toEqual({ start: 0, end: count, before: 0, after: 0 });
  });

  it('a thread just over eight areas tall is windowed', () => {
    expect(windowRange(threadLayout(rows(81), none), 0, 500, 500).end).toBe(21);
  });
});

describe('anchors', () => {
  it('a row above the visible area growing leaves the visible row where it was', () => {
    const before = threadLayout(rows(100), none);
    const anchor = anchorAt(before, 2020); // row 40, 20 px into it
    expect(anchor).toEqual({ type: 'row', key: 'r40', offset: 20 });
    const after = threadLayout(rows(100), new Map([['r10', 250]]));
    expect(scrollTopFor(after, anchor, 500)).toBe(2220);
  });

  it('older history put in front keeps the visible row in place', () => {
    const shown = rows(50);
    const anchor = anchorAt(threadLayout(shown, none), 1000); // r20 at the top
    const grown = threadLayout([...rows(30, 40, 'old'), ...shown], none);
    expect(scrollTopFor(grown, anchor, 500)).toBe(30 * 40 + 1000);
  });

  it("an older page of the same day moves that day's separator above it: the view keeps the message under it, not the separator", () => {
    const day = { key: 'day:2026-3-10', estimate: 36 };
    const shown = [day, ...rows(50, 50, 'msg:')];
    const anchor = anchorAt(threadLayout(shown, none), 10); // the top of the view is on the separator
    expect(anchor).toEqual({ type: 'row', key: 'msg:0', offset: -26 });
    const grown = threadLayout([day, ...rows(30, 40, 'msg:old'), ...shown.slice(1)], none);
    expect(scrollTopFor(grown, anchor, 500)).toBe(36 + 30 * 40 - 26);
  });

  it('the bottom anchor follows the end of the thread', () => {
    const layout = threadLayout(rows(10), none);
    expect(scrollTopFor(layout, { type: 'bottom' }, 200)).toBe(300);
    expect(scrollTopFor(threadLayout(rows(2), none), { type: 'bottom' }, 200)).toBe(0);
  });

  it.each([
    ['a short row is centred', 'r50', 50, { type: 'row', key: 'r50', offset: -225 }],
    ['a row taller than the area shows its top', 'r50', 900, { type: 'row', key: 'r50', offset: 0 }],
  ])('jump: %s', (_name, key, height, expected) => {
    const layout = threadLayout(rows(100), new Map([[key, height]]));
    const anchor = anchorToShow(layout, key, 500);
    expect(anchor).toEqual(expected);
    // The row sits inside the visible area once the offset is applied.
    const top = scrollTopFor(layout, anchor!, 500)!;
    expect(layout.tops[50]).toBeGreaterThanOrEqual(top);
    expect(layout.tops[50]).toBeLessThan(top + 500);
  });

  it('a jump to a row that is not in the thread is refused', () => {
    expect(anchorToShow(threadLayout(rows(5), none), 'x', 500)).toBeNull();
  });

  it.each([
    ['the row is still there', ['r0', 'r1', 'r2', 'r3'], { type: 'row', key: 'r2', offset: 10 }],
    ['the row was hidden: its neighbour above stays put', ['r0', 'r1', 'r3'], { type: 'row', key: 'r1', offset: 60 }],
    ['everything above went too: the next row', ['r3'], { type: 'row', key: 'r3', offset: 0 }],
    ['nothing left', [], { type: 'bottom' }],
  ])('carrying the anchor over a change of rows: %s', (_name, keys, expected) => {
    const previous = threadLayout(rows(4), none);
    const next = threadLayout(
      keys.map((key) => ({ key, estimate: 50 })),
      none,
    );
    expect(carryAnchor(previous, next, { type: 'row', key: 'r2', offset: 10 })).toEqual(expected);
  });
});

describe('row estimates', () => {
  const row = (m: ChatMessage): RenderItem => ({ type: 'message', key: m.id, message: m, name: null, runStart: false });
  it.each([
    ['a day separator', { type: 'day' as const, key: 'day:1', label: 'Сегодня' }, 36],
    ['the unread divider', { type: 'unread' as const, key: 'unread', label: 'Новые сообщения' }, 36],
    ['a short text', row(message({ id: 'm', text: 'привет' })), 76],
    ['a long text takes more lines', row(message({ id: 'm', text: 'а'.repeat(100) })), 116],
    ['a picture', row(message({ id: 'm', kind: 'image' })), 260],
  ])('%s', (_name, item: RenderItem, expected) => {
    expect(estimateRowHeight(item)).toBe(expected);
  });
});

describe('thread window', () => {
  function setUp(count = 1000) {
    const win = createThreadWindow();
    let notified = 0;
    win.subscribe(() => (notified += 1));
    const list = rows(count);
    win.setViewport(500);
    return { win, list, notified: () => notified };
  }

  it('a newly opened thread shows its bottom and follows it', () => {
    const { win, list } = setUp();
    const { range } = win.view(list, 'direct:1');
    expect(range.end).toBe(1000);
    expect(win.following()).toBe(true);
    expect(win.target()).toBe(49500);
  });

  it('a scroll away from the bottom anchors the row at the top; measuring rows above moves the target by their growth', () => {
    const { win, list } = setUp();
    win.view(list, 'direct:1');
    win.scrolled(25010, false);
    expect(win.following()).toBe(false);
    expect(win.target()).toBe(25010);
    const drawn = win.view(list, 'direct:1').range;
    expect(drawn.start).toBeLessThan(500);
    expect(drawn.end).toBeGreaterThan(510);
    // A drawn row above the visible area turns out 30 px taller; one below, 100 px.
    win.measured([
      [`r${drawn.start}`, 80],
      [`r${drawn.end - 1}`, 150],
    ]);
    expect(win.target()).toBe(25040);
    expect(win.layout().total).toBe(50130);
  });

  it('a jump to a row far outside the window draws it and centres it', () => {
    const { win, list } = setUp();
    win.view(list, 'direct:1');
    expect(win.show('r3')).toBe(true);
    const { range } = win.view(list, 'direct:1');
    expect(range.start).toBe(0);
    expect(range.end).toBeGreaterThan(3);
    expect(win.following()).toBe(false);
    expect(win.target()).toBe(150 - 225);
    expect(win.show('nope')).toBe(false);
  });

  it('unmeasurable heights (rows not laid out) are ignored', () => {
    const { win, list, notified } = setUp();
    win.view(list, 'direct:1');
    const seen = notified();
    win.measured([
      ['r999', 0],
      ['unknown', 40],
    ]);
    expect(notified()).toBe(seen);
    expect(win.target()).toBe(49500);
  });

  it('a small scroll does not disturb the drawn rows; a long one does', () => {
    const { win, list, notified } = setUp();
    win.view(list, 'direct:1');
    win.scrolled(25000, false);
    const seen = notified();
    win.scrolled(25050, false);
    expect(notified()).toBe(seen);
    win.scrolled(10000, false);
    expect(notified()).toBe(seen + 1);
    expect(win.view(list, 'direct:1').range.before).toBeLessThanOrEqual(10000);
  });

  it('another thread starts at its bottom again; new rows of a followed thread keep following', () => {
    const { win, list } = setUp();
    win.view(list, 'direct:1');
    win.scrolled(100, false);
    const other = rows(20, 50, 'o');
    win.view(other, 'group:2');
    expect(win.following()).toBe(true);
    const grown = [...other, ...rows(5, 50, 'n')];
    win.view(grown, 'group:2');
    expect(win.target()).toBe(25 * 50 - 500);
  });

  it('rows arriving below a view scrolled up move nothing', () => {
    const { win, list } = setUp();
    win.view(list, 'direct:1');
    win.scrolled(30000, false);
    win.view([...list, ...rows(10, 50, 'n')], 'direct:1');
    expect(win.target()).toBe(30000);
  });
});
