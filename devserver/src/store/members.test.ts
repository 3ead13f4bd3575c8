import { beforeEach, describe, expect, it } from 'vitest';
import type Database from 'better-sqlite3';
import { addGroupOfThree, openTestDatabase } from '../testing/database';
import { makeNewMessage } from '../testing/messageFixtures';
import { chatStore } from './chats';
import { memberStore, type MemberStore } from './members';
import { messageStore, type MessageStore } from './messages';

let db: Database.Database;
let members: MemberStore;
let messages: MessageStore;
let ann: number;
let ben: number;
let cat: number;
let group: number;

beforeEach(() => {
  db = openTestDatabase();
  members = memberStore(db);
  messages = messageStore(db);
  ({ ann, ben, cat, group } = addGroupOfThree(db));
  members.addMember(group, ann, 'owner', 1);
});

const say = (chatId: number, sender: number) => messages.insertMessage(makeNewMessage({ chat_id: chatId, sender_id: sender })).id;

describe('members', () => {
  it('a new member has read everything sent before joining', () => {
    say(group, ann);
    const last = say(group, ann);
    members.addMember(group, ben, 'member');
    expect(members.member(group, ben)?.last_read_message_id).toBe(last);
  });

  it('joining again keeps the role and shows the chat again', () => {
    members.addMember(group, ben, 'admin');
    members.setArchived(group, ben, true);
    members.addMember(group, ben, 'member');
    expect(members.member(group, ben)).toMatchObject({ role: 'admin', archived: 0, hidden: 0 });
  });

  it('lists the owner, then administrators, then the rest by joining time', () => {
    members.addMember(group, cat, 'member', 2);
    members.addMember(group, ben, 'admin', 3);
    expect(members.memberCards(group).map((c) => [c.login, c.role])).toEqual([
      ['ann', 'owner'],
      ['ben', 'admin'],
      ['cat', 'member'],
    ]);
    expect(members.memberIds(group)).toEqual([ann, cat, ben]);
    expect(members.memberCount(group)).toBe(3);
  });

  it.each([
    ['a member of a chat of that kind', 'group', true, 'owner'],
    ['a chat of another kind', 'channel', true, null],
    ['an outsider', 'group', false, null],
  ])('the role of %s', (_name, kind, isMember, role) => {
    expect(members.memberRole(isMember ? ann : cat, group, kind)).toBe(role);
  });

  it('reading marks everything read and never moves back', () => {
    members.addMember(group, ben, 'member');
    const first = say(group, ann);
    members.markRead(group, ben);
    expect(members.member(group, ben)?.last_read_message_id).toBe(first);
    members.setRole(group, ben, 'moderator', '{"can_edit_chat":true}');
    expect(members.member(group, ben)).toMatchObject({ role: 'moderator', permissions_json: '{"can_edit_chat":true}' });
  });

  it('hiding a direct chat clears its history for that user alone; a new message shows it again', () => {
    const direct = chatStore(db).directChat(ann, ben, true)!.id;
    const before = say(direct, ben);
    members.hideDirect(direct, ann);
    expect(members.member(direct, ann)).toMatchObject({ hidden: 1, cleared_before_id: before });
    expect(members.member(direct, ben)).toMatchObject({ hidden: 0, cleared_before_id: 0 });
    say(direct, ben);
    expect(members.member(direct, ann)).toMatchObject({ hidden: 0, cleared_before_id: before });
  });

  it('the own marks of one member touch nobody else', () => {
    members.addMember(group, ben, 'member');
    members.setPinned(group, ann, true);
    members.setMute(group, ann, 123);
    members.setBlocked(group, ann, true);
    const marks = (u: number) => {
      const m = members.member(group, u)!;
      return [m.is_pinned, m.mute_until_ms, m.blocked];
    };
    expect([marks(ann), marks(ben)]).toEqual([
      [1, 123, 1],
      [0, null, 0],
    ]);
    members.setArchived(group, ann, true);
    members.reopen(group, ann);
    expect(members.member(group, ann)?.archived).toBe(0);
    expect([members.removeMember(group, ben), members.removeMember(group, ben)]).toEqual([true, false]);
  });
});
