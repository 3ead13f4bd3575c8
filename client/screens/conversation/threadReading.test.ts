// The conversation model's reading position: the unread divider, the jump-to-latest counter, the
// place kept per dialog, older pages near the top, jumps to a message and the search in earlier pages.
import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred';
import type { ChatMessage } from '../../messaging/messages';
import { fakeDialog } from '../workspace/testing/fakePaneContext';
import { conversationHarness, direct, group, NOW } from './testing/conversationHarness';
import { message } from './testing/messages';
import { HIGHLIGHT_MS } from './threadPosition';

const h = conversationHarness();
const { start, open, setMessages } = h;

const at = (n: number, fields: Partial<ChatMessage> = {}) => message({ id: String(n), createdAt: NOW - 100_000 + n, ...fields });
const own = (n: number) => at(n, { mine: true, senderId: '1' });
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => at(from + i));
const metrics = (top: number, height = 4000) => ({ scrollHeight: height, scrollTop: top, clientHeight: 500 });
const bottom = metrics(3500);
const above = metrics(1500);

/** Carries out the model's position request as the view would, at the given scroll values. */
function place(m = bottom, top: { key: string; offset: number } | null = null) {
  const position = h.model.getSnapshot().position;
  if (position) h.model.positioned(position.seq, m, [], top);
}

function setPaging(fields: Partial<{ olderLoading: boolean; reachedStart: boolean; olderError: string }>) {
  h.ctx.set({ thread: { ...h.ctx.getSnapshot().thread, ...fields } });
}

describe('opening at the first unread message', () => {
  const unread = fakeDialog({ id: '7', kind: 'group', title: 'Команда', unread: 3 });

  it('puts the divider above the third newest message from others and opens there', () => {
    start(unread, [at(1), at(2), own(3), at(4), at(5)]);
    expect(h.model.getSnapshot().divider).toBe('2');
    const items = h.model.getSnapshot().items.map((item) => (item.type === 'message' ? item.message.id : item.type));
    expect(items).toEqual(['day', '1', 'unread', '2', own(3).id, '4', '5']);
    expect(h.model.getSnapshot().position).toMatchObject({ toBottom: false, row: { key: 'unread', offset: 48 } });
    place(above, { key: 'unread', offset: 48 });
    // The messages from the divider on came while the dialog was closed: the button counts them.
    expect(h.model.getSnapshot()).toMatchObject({ ready: true, stick: false, arrived: 3 });
  });

  it('the divider stays where it was placed while messages arrive, and is gone in the next dialog', () => {
    start(unread, [at(1), at(2), at(3)]);
    place(above);
    setMessages([at(1), at(2), at(3), at(4)]);
    expect(h.model.getSnapshot().divider).toBe('1');
    open(direct, [at(9)]);
    expect(h.model.getSnapshot().divider).toBeNull();
    expect(h.model.getSnapshot().position?.toBottom).toBe(true);
  });

  it('places the divider from the count the workspace kept when the dialog was read before the pane saw it', () => {
    const read = { ...unread, unread: 0 };
    start(read, [at(1), at(2), own(3), at(4), at(5)]);
    expect(h.model.getSnapshot().divider).toBeNull();

    open(direct, [at(9)]);
    open(read, [], true);
    h.ctx.set({
      thread: { ...h.ctx.getSnapshot().thread, messages: [at(1), at(2), own(3), at(4), at(5)], loading: false, openedUnread: 3 },
    });
    expect(h.model.getSnapshot().divider).toBe('2');
    // Placed once: a later count (a reload of the same thread) does not move it.
    h.ctx.set({ thread: { ...h.ctx.getSnapshot().thread, openedUnread: 5 } });
    expect(h.model.getSnapshot().divider).toBe('2');
  });

  it('a search hides the divider', () => {
    start(unread, [at(1), at(2)]);
    h.model.setQuery('Текст');
    expect(h.model.getSnapshot().items.some((item) => item.type === 'unread')).toBe(false);
  });
});

describe('reading above the newest message', () => {
  it('arriving messages leave the view in place and are counted; the button brings the view down and clears the count', () => {
    start(group, range(1, 5));
    place(bottom);
    h.model.scrolled(above, [], { key: 'msg:2', offset: -20 });
    setMessages([...range(1, 5), at(6), own(7), at(8)]);
    expect(h.model.getSnapshot().position).toMatchObject({ toBottom: false });
    expect(h.model.getSnapshot().position?.row).toBeUndefined();
    expect(h.model.getSnapshot().arrived).toBe(2);
    h.model.jumpToLatest();
    expect(h.model.getSnapshot().position?.toBottom).toBe(true);
    place(bottom);
    expect(h.model.getSnapshot()).toMatchObject({ stick: true, arrived: 0 });
  });

  it('a message the user writes while reading above brings the view down', () => {
    start(group, range(1, 5));
    place(bottom);
    h.model.scrolled(above, [], { key: 'msg:2', offset: 0 });
    setMessages([...range(1, 5), own(6)]);
    expect(h.model.getSnapshot().position?.toBottom).toBe(true);
  });

  it('an older page merged above leaves the view in place', () => {
    start(group, range(50, 60));
    place(bottom);
    h.model.scrolled(metrics(100), [], { key: 'msg:50', offset: 0 });
    setMessages(range(1, 60));
    expect(h.model.getSnapshot().position?.toBottom).toBe(false);
    expect(h.model.getSnapshot().position?.row).toBeUndefined();
  });
});

describe('the place kept per dialog', () => {
  it('a dialog returned to opens where the user left it; one left at the bottom opens at the bottom', () => {
    start(group, range(1, 20));
    place(bottom);
    h.model.scrolled(above, [], { key: 'msg:7', offset: -30 });
    open(direct, [at(40)]);
    place(bottom);
    open(group, range(1, 20));
    expect(h.model.getSnapshot().position).toMatchObject({ row: { key: 'msg:7', offset: -30 } });
    place(bottom, null);
    open(direct, [at(40)]);
    open(group, range(1, 20));
    expect(h.model.getSnapshot().position?.toBottom).toBe(true);
  });

  it('a place in pages no longer loaded is loaded again and gone to, unless the user moved meanwhile', async () => {
    start(group, range(1, 60));
    place(bottom);
    h.model.scrolled(above, [], { key: 'msg:3', offset: 10 });
    open(direct, [at(70)]);
    place(bottom);
    const around = deferred<boolean>();
    h.ctx.loadAround = vi.fn(() => around.promise);
    open(group, range(41, 60));
    expect(h.model.getSnapshot().position?.toBottom).toBe(true);
    expect(h.ctx.loadAround).toHaveBeenCalledWith('3');
    place(bottom);
    setMessages(range(1, 60));
    around.resolve(true);
    await around.promise;
    await Promise.resolve();
    expect(h.model.getSnapshot().position).toMatchObject({ row: { key: 'msg:3', offset: 10 } });
    place(above, { key: 'msg:3', offset: 10 });

    // The user scrolls away before the pages come back: the view stays where the user took it.
    open(direct, [at(70)]);
    place(bottom);
    const again = deferred<boolean>();
    h.ctx.loadAround = vi.fn(() => again.promise);
    open(group, range(41, 60));
    place(bottom);
    h.model.scrolled(above, [], { key: 'msg:50', offset: 0 });
    setMessages(range(1, 60));
    again.resolve(true);
    await again.promise;
    await Promise.resolve();
    expect(h.model.getSnapshot().position?.row).toBeUndefined();
  });
});

describe('older pages', () => {
  it('are asked for near the top once the thread is positioned, one at a time, not after a failure or at the start', () => {
    start(group, range(1, 30));
    h.model.scrolled(metrics(0), []); // before the first positioning the view is at the top
    expect(h.ctx.loadOlder).not.toHaveBeenCalled();
    place(bottom);
    h.model.scrolled(metrics(100), []);
    expect(h.ctx.loadOlder).toHaveBeenCalledTimes(1);
    setPaging({ olderLoading: true });
    expect(h.model.getSnapshot().topRow.type).toBe('loading');
    h.model.scrolled(metrics(50), []);
    setPaging({ olderLoading: false, olderError: 'Нет сети' });
    h.model.scrolled(metrics(40), []);
    expect(h.ctx.loadOlder).toHaveBeenCalledTimes(1);
    expect(h.model.getSnapshot().topRow).toEqual({ type: 'error', text: 'Нет сети' });
    h.model.retryOlder();
    expect(h.ctx.loadOlder).toHaveBeenCalledTimes(2);
    setPaging({ olderError: '', reachedStart: true });
    h.model.scrolled(metrics(0), []);
    expect(h.ctx.loadOlder).toHaveBeenCalledTimes(2);
    expect(h.model.getSnapshot().topRow.type).toBe('start');
  });
});

describe('jumps to a message', () => {
  it('a loaded message is brought into view, centred and marked for a moment', async () => {
    start(group, range(1, 30));
    place(bottom);
    await h.model.jumpToMessage('4');
    expect(h.ctx.loadAround).not.toHaveBeenCalled();
    expect(h.model.getSnapshot()).toMatchObject({ position: { row: { key: 'msg:4', centre: true } }, highlight: '4' });
    vi.advanceTimersByTime(HIGHLIGHT_MS);
    expect(h.model.getSnapshot().highlight).toBeNull();
  });

  it('a message not loaded yet is loaded with the page around it first', async () => {
    start(group, range(50, 60));
    place(bottom);
    h.ctx.loadAround = vi.fn(async () => {
      setMessages(range(1, 60));
      return true;
    });
    await h.model.jumpToMessage('3');
    expect(h.ctx.loadAround).toHaveBeenCalledWith('3');
    expect(h.model.getSnapshot().position).toMatchObject({ row: { key: 'msg:3', centre: true } });
  });

  it('a message the dialog does not have says so; a late answer for a dialog left is dropped', async () => {
    start(group, range(1, 5));
    place(bottom);
    h.ctx.loadAround = vi.fn(async () => false);
    await h.model.jumpToMessage('999');
    expect(h.ctx.getSnapshot().notice).toBe('Сообщение не найдено');
    h.ctx.set({ notice: '' });
    const answer = deferred<boolean>();
    h.ctx.loadAround = vi.fn(() => answer.promise);
    const jump = h.model.jumpToMessage('998');
    open(direct, [at(70)]);
    answer.resolve(false);
    await jump;
    expect(h.ctx.getSnapshot().notice).toBe('');
  });

  it('the pinned bar jumps to the pinned message it shows; a search hiding it is closed', async () => {
    start(group, [at(1, { pinned: true, text: 'правила' }), at(2, { text: 'другое' })]);
    place(bottom);
    h.model.setQuery('правила');
    await h.model.jumpToPinned();
    expect(h.model.getSnapshot().position).toMatchObject({ row: { key: 'msg:1', centre: true } });
    h.model.setQuery('другое');
    await h.model.jumpToMessage('1');
    expect(h.model.getSnapshot()).toMatchObject({ query: '', position: { row: { key: 'msg:1' } } });
  });
});

describe('search in earlier pages', () => {
  it('loads older pages until one brings a match', async () => {
    start(group, range(50, 60));
    h.model.setQuery('Текст 17');
    let page = 50;
    h.ctx.loadOlder = vi.fn(async () => {
      page -= 20;
      setMessages(range(Math.max(page, 1), 60));
    });
    await h.model.searchEarlier();
    // Pages from 30 and from 10 came; the one from 10 holds «Текст 17».
    expect(h.ctx.loadOlder).toHaveBeenCalledTimes(2);
    expect(h.model.getSnapshot()).toMatchObject({ searchingEarlier: false, searchCounter: '1 совпадение' });
  });

  it('stops at the start, and at a page that brings nothing', async () => {
    start(group, range(50, 60));
    h.model.setQuery('нет такого');
    h.ctx.loadOlder = vi.fn(async () => {
      setMessages(range(1, 60));
      setPaging({ reachedStart: true });
    });
    await h.model.searchEarlier();
    expect(h.ctx.loadOlder).toHaveBeenCalledTimes(1);
    start(group, range(50, 60));
    h.model.setQuery('нет такого');
    await h.model.searchEarlier();
    expect(h.ctx.loadOlder).toHaveBeenCalledTimes(1);
    expect(h.model.getSnapshot().searchingEarlier).toBe(false);
  });
});
