import { describe, expect, it } from 'vitest';
import type { Dialog } from '../../messaging/dialogs';
import { makeDialog } from '../../testing/testFixtures';
import { canOpenMember, initialRole, memberLine, permissionsOf } from './memberRules';
import { makeInfo, makeMember } from './testing/infoFixtures';

const ME = '7';

const dialog = (partial: Partial<Dialog> = {}): Dialog => makeDialog({ kind: 'group', title: 'Группа', ...partial });

describe('permissions from the own member entry', () => {
  it.each([
    ['owner', [makeMember(ME, { role: 'owner' })], { manageMembers: true, manageLinks: true }],
    ['admin', [makeMember(ME, { role: 'admin' })], { manageMembers: true, manageLinks: true }],
    [
      'member with can_manage_members 1',
      [makeMember(ME, { role: 'member', permissions: { can_manage_members: 1 } })],
      { manageMembers: true, manageLinks: false },
    ],
    [
      'member with can_invite_users',
      [makeMember(ME, { role: 'member', permissions: { can_invite_users: true } })],
      { manageMembers: false, manageLinks: true },
    ],
    [
      'member with can_edit_chat',
      [makeMember(ME, { role: 'member', permissions: { can_edit_chat: true } })],
      { manageMembers: false, manageLinks: true },
    ],
    ['moderator without flags', [makeMember(ME, { role: 'moderator' })], { manageMembers: false, manageLinks: false }],
    ['somebody else is the owner', [makeMember('9', { role: 'owner' })], { manageMembers: false, manageLinks: false }],
  ])('%s', (_name, members, expected) => {
    expect(permissionsOf(makeInfo(dialog(), { members }), ME)).toEqual(expected);
  });

  it('grants nothing without information', () => {
    expect(permissionsOf(null, ME)).toEqual({ manageMembers: false, manageLinks: false });
  });
});

describe('member line and role', () => {
  it.each([
    [{ role: null, id_new: null }, false, 'Участник'],
    [{ role: 'admin', id_new: '1001' }, false, 'Администратор • 1001'],
    [{ role: 'owner', id_new: null }, true, 'Владелец'],
    [{ role: 'moderator', id_new: null }, false, 'Модератор'],
    [{ role: 'editor', id_new: null }, true, 'Редактор'],
    [{ role: 'member', id_new: null }, true, 'Участник'],
    [{ role: 'viewer', id_new: null }, false, 'Читатель'],
    [{ role: 'viewer', id_new: '5' }, true, 'Подписчик • 5'],
    [{ role: 'Custom_Role', id_new: null }, false, 'Участник'],
  ])('member line %o in a channel: %s', (m, inChannel, expected) => {
    expect(memberLine(m, inChannel)).toBe(expected);
  });

  it.each([
    ['another member, I am the owner', makeMember('9', { role: 'member' }), makeMember(ME, { role: 'owner' }), true],
    ['the owner, I am an admin', makeMember('9', { role: 'owner' }), makeMember(ME, { role: 'admin' }), false],
    ['the owner in capitals', makeMember('9', { role: 'OWNER' }), makeMember(ME, { role: 'admin' }), false],
    ['myself', makeMember(ME, { role: 'admin' }), makeMember(ME, { role: 'admin' }), false],
    ['another member, I manage nobody', makeMember('9'), makeMember(ME, { role: 'viewer' }), false],
  ])('pressing %s opens the role dialog: %s', (_name, member, mine, expected) => {
    const info = makeInfo(dialog(), { members: member.id === ME ? [mine] : [member, mine] });
    expect(canOpenMember(info, member, ME)).toBe(expected);
  });

  it.each([
    [null, 'viewer'],
    ['owner', 'viewer'],
    ['editor', 'editor'],
  ])('a member with role %s starts at %s', (role, expected) => {
    expect(initialRole(role)).toBe(expected);
  });
});
