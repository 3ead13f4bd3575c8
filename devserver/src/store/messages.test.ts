import { beforeEach, describe, expect, it } from 'vitest';
import type Database from 'better-sqlite3';
import { addGroupOfThree, openTestDatabase } from '../testing/database';
import { makeNewMessage } from '../testing/messageFixtures';
import { chatStore } from './chats';
import { memberStore } from './members';
import { messageStore, type MessageStore } from './messages';
import type { NewMessage } from './rows';

let db: Database.Database;
let messages: MessageStore;
let ann: number;
let ben: number;
let cat: number;
let group: number;

beforeEach(() => {
  db = openTestDatabase();
  messages = messageStore(db);
  ({ ann, ben, cat, group } = addGroupOfThree(db));
  memberStore(db).addMember(group, ann, 'owner');
  memberStore(db).addMember(group, ben, 'member');
});

const put = (fields: Partial<NewMessage> = {}) => messages.insertMessage(makeNewMessage({ chat_id: group, sender_id: ann, ...fields }));

describe('messages', () => {
  it('stores every field and reads the row back', () => {
    const row = put({ kind: 'image', text: null, file_url: '/uploads/a.png', tmp_id: 't1', encrypted: 1, created_at_ms: 42 });
    expect(messages.message(row.id)).toEqual({
      ...makeNewMessage({ chat_id: group, sender_id: ann }),
      kind: 'image',
      text: null,
      file_url: '/uploads/a.png',
      tmp_id: 't1',
      encrypted: 1,
      created_at_ms: 42,
      id: row.id,
      updated_at: null,
      deleted_at: null,
      pinned: 0,
    });
  });

  it('history is the last messages after the floor, oldest first', () => {
    const ids = [1, 2, 3, 4, 5].map(() => put().id);
    expect(messages.history(group, ids[0], 3).map((m) => m.id)).toEqual(ids.slice(2));
    expect(messages.history(group, ids[3], 10).map((m) => m.id)).toEqual([ids[4]]);
  });

  it('the last visible message and the unread count skip deleted messages, and the count skips own ones', () => {
    const first = put({ sender_id: ben }).id;
    put({ sender_id: ann });
    const last = put({ sender_id: ben }).id;
    messages.markMessageDeleted(last, '2026-01-01T00:00:00.000Z');
    expect(messages.lastVisibleMessage(group, 0)?.id).toBe(first + 1);
    expect(messages.lastVisibleMessage(group, first + 1)).toBeNull();
    expect([messages.unreadCount(group, 0, ann), messages.unreadCount(group, 0, ben), messages.unreadCount(group, first, ann)]).toEqual([
      1, 1, 0,
    ]);
  });

  it('edits, pins and deletion marks change only their message', () => {
    const a = put({ text: 'a' });
    const b = put({ text: 'b' });
    messages.editMessage({ ...a, text: 'а2', kind: 'text', updated_at: '2026-01-01T00:00:00.000Z' });
    messages.setMessagePinned(a.id, true);
    messages.markMessageDeleted(a.id, '2026-01-02T00:00:00.000Z');
    expect(messages.message(a.id)).toMatchObject({
      text: 'а2',
      updated_at: '2026-01-01T00:00:00.000Z',
      pinned: 1,
      deleted_at: '2026-01-02T00:00:00.000Z',
    });
    expect(messages.message(b.id)).toEqual(b);
  });

  it('counts a view once per user', () => {
    const m = put();
    messages.markViewed([m.id, m.id], ben);
    messages.markViewed([m.id], cat);
    expect(chatStore(db).stats(group, null)).toEqual({ subscribers: 2, posts: 1, views: 2, comments: 0 });
  });

  describe('the source of a forward', () => {
    type Who = 'ann' | 'ben';
    const idOf = (who: Who) => (who === 'ann' ? ann : ben);
    // [case, sender, stored fields, forwarded from (a user), asked for: author, file, text, found]
    it.each<[string, Who, Partial<NewMessage>, Who | null, [Who, string | null, string | null], boolean]>([
      ['the same text by the author', 'ann', { text: 'слова' }, null, ['ann', null, 'слова'], true],
      ['other words', 'ann', { text: 'слова' }, null, ['ann', null, 'другие'], false],
      ['another author', 'ann', { text: 'слова' }, null, ['ben', null, 'слова'], false],
      ['the same file', 'ann', { text: null, file_url: 'https://h/uploads/a_b.png' }, null, ['ann', '/uploads/a_b.png', null], true],
      [
        'a file whose name only matches as a pattern',
        'ann',
        { text: null, file_url: '/uploads/axb.png' },
        null,
        ['ann', '/uploads/a_b.png', null],
        false,
      ],
      ['the same GIF', 'ann', { kind: 'gif', text: null, anim_url: '/gifs/cat.gif' }, null, ['ann', '/gifs/cat.gif', null], true],
      [
        'a file inside an album',
        'ann',
        { text: null, media_json: '[{"file_url":"/uploads/p%.jpg"}]' },
        null,
        ['ann', '/uploads/p%.jpg', null],
        true,
      ],
      ['a forward of the author', 'ben', { text: 'слова' }, 'ann', ['ann', null, 'слова'], true],
    ])('%s', (_name, sender, stored, forwardedFrom, [author, file, text], found) => {
      const row = put({ ...stored, sender_id: idOf(sender), forward_from_id: forwardedFrom && String(idOf(forwardedFrom)) });
      expect(messages.forwardSource(ben, String(idOf(author)), file, text)?.id ?? null).toBe(found ? row.id : null);
    });

    it('is never a message the viewer cannot see', () => {
      const row = put({ text: 'слова' });
      expect(messages.forwardSource(ben, String(ann), null, 'слова')?.id).toBe(row.id);
      expect(messages.forwardSource(cat, String(ann), null, 'слова')).toBeNull();
      messages.markMessageDeleted(row.id, '2026-01-01T00:00:00.000Z');
      expect(messages.forwardSource(ben, String(ann), null, 'слова')).toBeNull();
      expect(messages.forwardSource(ben, String(ann), null, null)).toBeNull();
    });
  });
});
