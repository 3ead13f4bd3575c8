import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../../../messaging/records';
import { makeMessage } from '../../../testing/messageFixtures';
import { mergeMessages, oldestStoredId, storedNumber } from './threadMerge';

/** A stored message: its id is its number, its time follows it. */
const at = (n: number, fields: Partial<ChatMessage> = {}) => makeMessage({ id: String(n), createdAt: n * 1000, ...fields });
const ids = (list: readonly ChatMessage[]) => list.map((m) => m.id);

describe('merging into a thread', () => {
  it.each([
    ['a live message joins at its place', [at(1), at(3)], [at(2)], false, ['1', '2', '3']],
    ['a message already there is not doubled', [at(1), at(2)], [at(2), at(2)], false, ['1', '2']],
    ['an older page goes before the loaded ones', [at(5), at(6)], [at(1), at(2)], true, ['1', '2', '5', '6']],
    ['a page keeps live messages newer than it', [at(1), at(9)], [at(1), at(2)], true, ['1', '2', '9']],
    ['a page drops a stored message it lacks inside its span', [at(1), at(2), at(3)], [at(1), at(3)], true, ['1', '3']],
    ['a page keeps a pending send', [at(1), makeMessage({ id: 'tmp-1', createdAt: 1500 })], [at(1), at(2)], true, ['1', 'tmp-1', '2']],
    ['equal times follow the server order', [at(7, { createdAt: 5 })], [at(3, { createdAt: 5 })], false, ['3', '7']],
    ['secret ids page by their number', [at(1, { id: 'secret:40' })], [at(2, { id: 'secret:41' })], true, ['secret:40', 'secret:41']],
  ])('%s', (_name, current, incoming, page, expected) => {
    expect(ids(mergeMessages(current, incoming, page))).toEqual(expected);
  });

  it('the incoming copy wins, keeping the avatar and the name the known one had found', () => {
    const known = at(4, { text: 'было', avatarUrl: 'https://x/a.png', senderName: 'Анна' });
    const [merged] = mergeMessages([known], [at(4, { text: 'стало', edited: true, senderName: 'Участник' })], true);
    expect(merged).toMatchObject({ text: 'стало', edited: true, avatarUrl: 'https://x/a.png', senderName: 'Анна' });
  });

  it('reads stored numbers and finds the oldest stored message', () => {
    expect([storedNumber('12'), storedNumber('secret:7'), storedNumber('tmp-3'), storedNumber('0'), storedNumber('1700-9')]).toEqual([
      12,
      7,
      null,
      null,
      null,
    ]);
    expect(oldestStoredId([makeMessage({ id: 'tmp' }), at(30), at(12), at(40)])).toBe('12');
    expect(oldestStoredId([makeMessage({ id: 'tmp' })])).toBeNull();
  });
});
