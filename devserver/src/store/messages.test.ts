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

  it('a forwarder reads only messages of their chats, after what they cleared, not deleted', () => {
    const early = put({ text: 'до очистки' });
    memberStore(db).hideDirect(group, ben);
    const row = put({ text: 'слова' });
    const readable = (viewer: number, id: number) => messages.readableMessage(viewer, id)?.id ?? null;
    expect([readable(ben, row.id), readable(ann, early.id), readable(ben, early.id), readable(cat, row.id)]).toEqual([
      row.id,
      early.id,
      null,
      null,
    ]);
    messages.markMessageDeleted(row.id, '2026-01-01T00:00:00.000Z');
    expect(readable(ben, row.id)).toBeNull();
  });
});
