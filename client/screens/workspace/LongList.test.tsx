// A list of hundreds of dialogs keeps only the rows near its visible part in the document. The test
// DOM has no layout: the scrolled area's offset and height are set by hand, as the browser would.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../core/keyStore';
import { dialog, fakeServices, flush } from './testing/fakeWorkspace';
import { WorkspaceView } from './WorkspaceView';

const SESSION: SessionRecord = { token: 't', userId: '1', login: 'anna', idNew: null, key: null };
const COUNT = 200;
// Newest first: "Чат 0" is the first row, "Чат 199" the last.
const LIST = Array.from({ length: COUNT }, (_, i) => dialog({ id: String(1000 + i), title: `Чат ${i}`, lastTs: 100000 - i }));
const key = (i: number) => `direct:${1000 + i}`;
const ROW = 96;

afterEach(cleanup);

/** The scrolled area with a settable offset and height, standing in for the browser's layout. */
function area(height: number) {
  const element = document.querySelector<HTMLElement>('.ws-rows')!;
  let top = 0;
  Object.defineProperty(element, 'clientHeight', { configurable: true, get: () => height });
  Object.defineProperty(element, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (value: number) => {
      top = value;
    },
  });
  return {
    element,
    get top() {
      return top;
    },
    scrollTo(value: number) {
      act(() => {
        top = value;
        fireEvent.scroll(element);
      });
    },
  };
}

async function mount() {
  render(<WorkspaceView session={SESSION} onSignOut={vi.fn()} theme="light" onThemeChange={vi.fn()} services={fakeServices(LIST)} />);
  await act(flush);
}

const drawnRows = () =>
  Array.from(document.querySelectorAll<HTMLElement>('.ws-rows [role="listitem"]')).map((el) => Number(el.dataset.row));
const row = (i: number) => document.querySelector<HTMLElement>(`[data-dialog-key="${key(i)}"]`);
/** The height the spacers and rows stand for, with the column's 4 px gaps. */
function columnHeight() {
  const parts = Array.from(document.querySelector('.ws-rows')!.children)
    .filter((el) => el.matches('[role="listitem"], .ws-rows__spacer'))
    .map((el) => (el.classList.contains('ws-rows__spacer') ? parseFloat((el as HTMLElement).style.height) : 92));
  return parts.reduce((a, b) => a + b, 0) + 4 * (parts.length - 1);
}

describe('a long dialog list', () => {
  it('draws the rows near the visible part, keeps the open row, and spacers keep the full height', async () => {
    await mount();
    // Not laid out yet: the first rows only, each telling its place in the whole list.
    const first = drawnRows();
    expect(first[0]).toBe(0);
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThan(40);
    expect(document.querySelector('[role="listitem"]')?.getAttribute('aria-setsize')).toBe(String(COUNT));
    expect(columnHeight()).toBe(COUNT * ROW - 4);

    const rows = area(600);
    rows.scrollTo(ROW * 100);
    const drawn = drawnRows();
    expect(drawn).toEqual(expect.arrayContaining([100, 101, 105]));
    expect(drawn).not.toContain(50);
    expect(drawn).not.toContain(199);
    // The open dialog (the first) stays drawn, so focus can go back to it.
    expect(row(0)?.getAttribute('aria-current')).toBe('true');
    expect(columnHeight()).toBe(COUNT * ROW - 4);
    expect(screen.queryByText('Ничего не найдено по текущим фильтрам.')).toBeNull();
  });

  it('keeps a focused row drawn while the list scrolls away from it', async () => {
    await mount();
    const rows = area(600);
    rows.scrollTo(ROW * 100);
    row(103)!.focus();
    expect(document.activeElement).toBe(row(103));
    rows.scrollTo(ROW * 170);
    expect(drawnRows()).toEqual(expect.arrayContaining([103, 170]));
    expect(document.activeElement).toBe(row(103));
    expect(columnHeight()).toBe(COUNT * ROW - 4);
    // Once the focus leaves the list, the row goes with the rest.
    act(() => screen.getByLabelText('Поиск по чатам').focus());
    expect(drawnRows()).not.toContain(103);
  });

  it('scrolls to the row of a dialog opened from the keyboard', async () => {
    await mount();
    const rows = area(600);
    rows.scrollTo(ROW * 100);
    // Alt+↓ opens the second dialog, far above the visible part.
    act(() => {
      fireEvent.keyDown(window, { key: 'ArrowDown', altKey: true });
    });
    expect(row(1)?.getAttribute('aria-current')).toBe('true');
    expect(rows.top).toBe(ROW);
    expect(drawnRows()).toEqual(expect.arrayContaining([0, 1, 5]));
    // A row in view stays where it is.
    act(() => {
      fireEvent.keyDown(window, { key: 'ArrowDown', altKey: true });
    });
    expect(row(2)?.getAttribute('aria-current')).toBe('true');
    expect(rows.top).toBe(ROW);
  });

  it('a row clicked where it stands, cut by the bottom edge, opens without moving the list', async () => {
    await mount();
    const rows = area(600);
    rows.scrollTo(ROW * 100);
    // Row 106 shows its top 24 px only.
    fireEvent.click(row(106)!);
    expect(row(106)?.getAttribute('aria-current')).toBe('true');
    expect(rows.top).toBe(ROW * 100);
    // The same row opened again from elsewhere after another one is brought into view.
    act(() => {
      fireEvent.keyDown(window, { key: 'ArrowDown', altKey: true });
    });
    expect(row(107)?.getAttribute('aria-current')).toBe('true');
    expect(rows.top).toBe(107 * ROW + 92 - 600);
  });

  it('another filter starts at the top of its list; nothing found shows the empty text', async () => {
    await mount();
    const rows = area(600);
    rows.scrollTo(ROW * 150);
    act(() => {
      fireEvent.change(screen.getByLabelText('Поиск по чатам'), { target: { value: 'Чат 19' } });
    });
    // "Чат 19" and "Чат 190".."Чат 199": eleven rows, drawn whole from the top.
    expect(rows.top).toBe(0);
    expect(drawnRows()).toEqual(Array.from({ length: 11 }, (_, i) => i));
    expect(document.querySelector('.ws-rows__spacer')).toBeNull();
    act(() => {
      fireEvent.change(screen.getByLabelText('Поиск по чатам'), { target: { value: 'нет такого' } });
    });
    expect(drawnRows()).toEqual([]);
    expect(screen.getByText('Ничего не найдено по текущим фильтрам.')).toBeTruthy();
  });
});
