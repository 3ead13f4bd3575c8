import { describe, expect, it } from 'vitest';
import type { DialogKind } from '../../messaging/dialogs';
import { message } from './testing/messages';
import {
  arrivedAfter,
  arrivedBadge,
  followingPlacement,
  openingPlacement,
  seenBefore,
  shouldLoadOlder,
  topRow,
  unreadDividerAt,
  type PagingState,
} from './readingRules';
import { renderItems } from './threadRules';

// A thread written as a line: "o" a message from someone else, "m" one of the user's own; ids 1..n.
const thread = (line: string) => Array.from(line, (c, i) => ({ id: String(i + 1), mine: c === 'm' }));

describe('name lines and the divider in the render items', () => {
  const day = (d: number, minute: number) => new Date(2026, 2, d, 12, minute).getTime();
  const messages = [
    message({ id: '1', senderId: '2', senderName: 'Оля', createdAt: day(9, 0) }),
    message({ id: '2', senderId: '2', senderName: 'Оля', createdAt: day(10, 0) }),
    message({ id: '3', senderId: '2', senderName: 'Оля', createdAt: day(10, 1) }),
    message({ id: '4', senderId: '3', senderName: 'Петя', createdAt: day(10, 2) }),
    message({ id: '5', senderId: '1', senderName: 'Вы', mine: true, createdAt: day(10, 3) }),
    message({ id: '6', senderId: '3', senderName: 'Петя', createdAt: day(10, 4) }),
    message({ id: '7', senderId: '3', senderName: 'Петя', createdAt: day(10, 5) }),
  ];
  const lines = (kind: DialogKind, unreadFrom: string | null = null) =>
    renderItems(messages, new Date(2026, 2, 10, 18), { kind, title: 'Новости', unreadFrom }).map((item) =>
      item.type === 'message' ? `${item.message.id}${item.name ? `:${item.name}` : ''}${item.runStart ? '*' : ''}` : `[${item.label}]`,
    );

  it.each<[string, DialogKind, string | null, string[]]>([
    [
      'a group: once per run; a new day, another sender and an own message start a run',
      'group',
      null,
      ['[Вчера]', '1:Оля*', '[Сегодня]', '2:Оля*', '3', '4:Петя*', '5', '6:Петя*', '7'],
    ],
    [
      'the divider starts a run too',
      'group',
      '7',
      ['[Вчера]', '1:Оля*', '[Сегодня]', '2:Оля*', '3', '4:Петя*', '5', '6:Петя*', '[Новые сообщения]', '7:Петя*'],
    ],
    [
      'a channel names itself, once per run of posts',
      'channel',
      null,
      ['[Вчера]', '1:Новости*', '[Сегодня]', '2:Новости*', '3', '4*', '5', '6:Новости*', '7'],
    ],
    ['a direct chat names nobody', 'direct', '3', ['[Вчера]', '1*', '[Сегодня]', '2*', '[Новые сообщения]', '3*', '4*', '5', '6*', '7']],
    ['a secret chat names nobody', 'secret', null, ['[Вчера]', '1*', '[Сегодня]', '2*', '3', '4*', '5', '6*', '7']],
  ])('%s', (_name, kind, unreadFrom, expected) => {
    expect(lines(kind, unreadFrom)).toEqual(expected);
  });
});

describe('unread divider', () => {
  it.each([
    ['no unread messages: no divider', 'ooooo', 0, null, null],
    ['one unread: above the newest message', 'ooooo', 1, '5', '4'],
    ['three unread: above the third newest', 'ooooo', 3, '3', '2'],
    ['own messages in between are not counted', 'oomom', 2, '2', '1'],
    ['an own newest message is skipped', 'ooomm', 1, '3', '2'],
    ['more unread than loaded: above the oldest loaded one', 'ooo', 7, '1', null],
    ['only own messages loaded: no divider', 'mmm', 2, null, null],
  ])('%s', (_name, line, unread, divider, seen) => {
    const messages = thread(line);
    expect(unreadDividerAt(messages, unread)).toBe(divider);
    if (divider !== null) expect(seenBefore(messages, divider)).toBe(seen);
  });
});

describe('jump-to-latest counter', () => {
  it.each([
    ['nothing came after the seen message', 'oooo', '4', false, 0],
    ['two came', 'oooooo', '4', false, 2],
    ['own messages are not counted', 'oooomo', '4', false, 1],
    ['the seen message is gone (hidden or deleted): no count', 'oooo', '9', false, 0],
    ['no mark: no count', 'oooo', null, false, 0],
    ['no mark, divider at the very top: every message counts', 'omoo', null, true, 3],
  ])('%s', (_name, line, seen, fromStart, count) => {
    expect(arrivedAfter(thread(line), seen, fromStart)).toBe(count);
  });

  it.each([
    [0, ''],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('badge for %i: %j', (count, badge) => {
    expect(arrivedBadge(count)).toBe(badge);
  });
});

describe('older pages', () => {
  const idle: PagingState = { olderLoading: false, reachedStart: false, olderError: '' };
  it.each<[string, number, boolean, PagingState, boolean, boolean]>([
    ['near the top of a positioned thread', 120, true, idle, false, true],
    ['at 599 px', 599, true, idle, false, true],
    ['far from the top', 600, true, idle, false, false],
    ['not positioned yet (the view starts at the top before it goes down)', 0, false, idle, false, false],
    ['the newest page is loading', 0, true, idle, true, false],
    ['a page is on its way', 0, true, { ...idle, olderLoading: true }, false, false],
    ['the start is reached', 0, true, { ...idle, reachedStart: true }, false, false],
    ['the last page failed: waits for «Повторить»', 0, true, { ...idle, olderError: 'Нет сети' }, false, false],
  ])('%s', (_name, scrollTop, ready, paging, loading, ask) => {
    expect(shouldLoadOlder(scrollTop, ready, paging, loading)).toBe(ask);
  });

  it.each<[string, PagingState, boolean, boolean, string]>([
    ['an empty thread shows nothing', { ...idle, reachedStart: true }, false, false, 'none'],
    ['loading', { ...idle, olderLoading: true, reachedStart: true }, true, false, 'loading'],
    ['a failure', { ...idle, olderError: 'Нет сети' }, true, false, 'error'],
    ['the start', { ...idle, reachedStart: true }, true, false, 'start'],
    ['the start under a search is not the start of the dialog', { ...idle, reachedStart: true }, true, true, 'none'],
    ['more to load', idle, true, false, 'none'],
  ])('top row: %s', (_name, paging, hasMessages, searching, type) => {
    expect(topRow(paging, hasMessages, searching).type).toBe(type);
  });
});

describe('where the view goes', () => {
  const loaded = new Set(['unread', 'msg:1', 'msg:2']);
  it.each([
    [
      'unread messages: the divider near the top',
      'unread',
      { key: 'msg:1', offset: 40 },
      { type: 'row', place: { key: 'unread', offset: 48 } },
    ],
    [
      'no unread, left in this run: where the user was',
      null,
      { key: 'msg:1', offset: -40 },
      { type: 'row', place: { key: 'msg:1', offset: -40 } },
    ],
    ['the place left is no longer loaded: the newest message', null, { key: 'msg:9', offset: 0 }, { type: 'bottom' }],
    ['never left in this run: the newest message', null, null, { type: 'bottom' }],
  ])('opening: %s', (_name, divider, saved, placement) => {
    expect(openingPlacement(divider, saved, loaded)).toEqual(placement);
  });

  const mark = (count: number, lastId: string | null) => ({ count, lastId });
  it.each([
    ['a message arrives while at the bottom: follow', mark(5, '5'), mark(6, '6'), true, false, 'bottom'],
    ['a message arrives while reading above: stay', mark(5, '5'), mark(6, '6'), false, false, 'stay'],
    ['the user wrote while reading above: to the bottom', mark(5, '5'), mark(6, '6'), false, true, 'bottom'],
    ['an older page merged in above: stay', mark(5, '5'), mark(105, '5'), false, true, 'stay'],
    ['a hidden message: stay', mark(5, '5'), mark(4, '5'), true, false, 'stay'],
  ])('after a change: %s', (_name, before, now, stick, newestMine, type) => {
    expect(followingPlacement(before, now, stick, newestMine).type).toBe(type);
  });
});
