import { beforeEach, describe, expect, it } from 'vitest';
import type Database from 'better-sqlite3';
import { addAccount, addAccounts, openTestDatabase } from '../testing/database';
import { makeNewMessage } from '../testing/messageFixtures';
import { chatStore, directKey, type ChatStore } from './chats';
import { memberStore } from './members';
import { messageStore } from './messages';
import type { DialogKind } from './rows';

let db: Database.Database;
let chats: ChatStore;
let ann: number;
let ben: number;
let cat: number;

beforeEach(() => {
  db = openTestDatabase();
  chats = chatStore(db);
  [ann, ben, cat] = addAccounts(db, 'ann', 'ben', 'cat');
});

describe('chats', () => {
  it.each<[DialogKind, string | null]>([
    ['group', 'g'],
    ['channel', 'c'],
    ['direct', null],
  ])('a new %s chat gets the public slug %s<id>', (kind, prefix) => {
    const id = chats.createChat({ kind, title: 't', ownerId: ann });
    expect(chats.chat(id)?.public_slug).toBe(prefix == null ? null : `${prefix}${id}`);
  });

  it('two users have one direct chat, made on first use with both as members', () => {
    expect(chats.directChat(ann, ben, false)).toBeNull();
    const made = chats.directChat(ben, ann, true)!;
    expect(chats.directChat(ann, ben, false)?.id).toBe(made.id);
    expect(chats.directChat(ann, ben, true)?.id).toBe(made.id);
    expect(made.direct_key).toBe(directKey(ann, ben));
    expect(memberStore(db).memberIds(made.id).sort()).toEqual([ann, ben].sort());
  });

  it.each([
    ['the first user', 0, 1],
    ['the second user', 1, 0],
    ['an outsider', 2, null],
  ])('the peer of a direct chat for %s', (_name, me, peer) => {
    const users = [ann, ben, cat];
    const chat = chats.directChat(ann, ben, true)!;
    expect(chats.directPeer(chat, users[me])).toBe(peer == null ? null : users[peer]);
  });

  it('lists pinned dialogs first, then by last visible activity, without hidden ones', () => {
    const members = memberStore(db);
    const messages = messageStore(db);
    const make = (title: string, at: number) => {
      const id = chats.createChat({ kind: 'group', title, ownerId: ann, now: at });
      members.addMember(id, ann, 'owner', at);
      return id;
    };
    const old = make('old', 1000);
    const pinned = make('pinned', 500);
    const busy = make('busy', 100);
    const hidden = chats.directChat(ann, ben, true)!.id;
    messages.insertMessage(makeNewMessage({ chat_id: busy, sender_id: ann, created_at_ms: 5000 }));
    // A deleted message is no activity.
    const gone = messages.insertMessage(makeNewMessage({ chat_id: old, sender_id: ann, created_at_ms: 9000 }));
    messages.markMessageDeleted(gone.id, new Date().toISOString());
    members.setPinned(pinned, ann, true);
    members.hideDirect(hidden, ann);
    expect(chats.dialogsOf(ann, 10).map((d) => [d.title, d.activity_ms])).toEqual([
      ['pinned', 500],
      ['busy', 5000],
      ['old', 1000],
    ]);
    expect(chats.dialogsOf(ann, 2)).toHaveLength(2);
  });

  it('counts the groups and channels an owner made since a moment, not direct chats', () => {
    chats.createChat({ kind: 'group', title: 'a', ownerId: ann, now: 100 });
    chats.createChat({ kind: 'channel', title: 'b', ownerId: ann, now: 200 });
    chats.createChat({ kind: 'group', title: 'c', ownerId: ben, now: 200 });
    chats.directChat(ann, ben, true);
    expect([chats.chatsCreatedSince(ann, 0), chats.chatsCreatedSince(ann, 100)]).toEqual([2, 1]);
  });

  it('recommends public chats of the kind the viewer is not in, by members shared, then by size', () => {
    const members = memberStore(db);
    const dan = addAccount(db, 'dan');
    const group = (title: string, people: number[], opts: { kind?: DialogKind; isPublic?: boolean } = {}) => {
      const id = chats.createChat({ kind: opts.kind ?? 'group', title, ownerId: people[0], isPublic: opts.isPublic ?? true });
      people.forEach((u) => members.addMember(id, u, 'member'));
      return id;
    };
    const here = group('here', [ann, ben]);
    group('one shared', [ben]);
    group('none shared', [cat, dan]);
    group('one shared, larger', [ben, cat]);
    group('private', [ben], { isPublic: false });
    group('with the viewer', [ben, ann]);
    group('a channel', [ben], { kind: 'channel' });
    expect(chats.recommendations(here, 'group', ann).map((r) => [r.title, r.common, r.members_count])).toEqual([
      ['one shared, larger', 1, 2],
      ['one shared', 1, 1],
      ['none shared', 0, 2],
    ]);
  });

  it('deleting a chat takes its members and messages with it', () => {
    const id = chats.directChat(ann, ben, true)!.id;
    const m = messageStore(db).insertMessage(makeNewMessage({ chat_id: id, sender_id: ann }));
    chats.deleteChat(id);
    expect([chats.chat(id), memberStore(db).member(id, ann), messageStore(db).message(m.id)]).toEqual([null, null, null]);
  });
});
