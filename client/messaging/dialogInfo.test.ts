import { describe, expect, it } from 'vitest';
import { canManageInviteLinks, canManageMembers, normaliseDialogMember, normaliseInviteLink } from './dialogInfo';

describe('member rights', () => {
  const members = [
    normaliseDialogMember({ id: 1, role: 'owner' })!,
    normaliseDialogMember({ id: 2, role: 'member', permissions: { can_manage_members: true } })!,
    normaliseDialogMember({ id: 3, role: 'member', permissions: { can_edit_chat: true } })!,
    normaliseDialogMember({ id: 4, role: 'moderator' })!,
    normaliseDialogMember({ id: 5, role: 'member', permissions: { can_manage_members: 1 } })!,
    normaliseDialogMember({ id: 6, role: 'member', permissions: { can_invite_users: 1, can_manage_members: 0 } })!,
  ];
  it.each([
    ['1', true, true],
    ['2', true, false],
    ['3', false, true],
    ['4', false, false],
    ['5', true, false],
    ['6', false, true],
    ['99', false, false],
  ])('user %s', (me, manage, invite) => {
    expect(canManageMembers(members, me)).toBe(manage);
    expect(canManageInviteLinks(members, me)).toBe(invite);
  });

  it('names a member without name or login by id', () => {
    expect(normaliseDialogMember({ user_id: 5 })?.name).toBe('ID 5');
    expect(normaliseDialogMember({ id: 6, name: ' ', login: 'eve' })?.name).toBe('eve');
  });
});

describe('invite links', () => {
  it('drops links without id or url', () => {
    expect(normaliseInviteLink({ id: 1 })).toBeNull();
    expect(normaliseInviteLink({ url: 'x' })).toBeNull();
    expect(normaliseInviteLink({ id: 1, url: 'x', usage_limit: 5 })).toMatchObject({ type: 'permanent', usage_limit: 5 });
  });
});
