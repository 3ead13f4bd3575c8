import { describe, expect, it } from 'vitest';
import type { DialogKind, MemberRow, Role } from '../store/rows';
import { canEditChat, canInvite, canManageMembers, canModerate, canPost, parsePermissions } from './roles';

function member(role: Role, permissions: Record<string, unknown> | null = null): MemberRow {
  return {
    chat_id: 1,
    user_id: 2,
    role,
    permissions_json: permissions == null ? null : JSON.stringify(permissions),
    last_read_message_id: 0,
    cleared_before_id: 0,
    is_pinned: 0,
    mute_until_ms: null,
    blocked: 0,
    archived: 0,
    hidden: 0,
  };
}

describe('parsePermissions', () => {
  it.each([
    [null, {}],
    ['', {}],
    ['not json', {}],
    ['{"can_invite_users": true, "can_edit_chat": false}', { can_invite_users: true }],
    ['{"can_manage_members": "yes", "can_fly": true}', {}],
    [
      '{"can_manage_members": true, "can_invite_users": true, "can_edit_chat": true}',
      { can_manage_members: true, can_invite_users: true, can_edit_chat: true },
    ],
  ])('%j gives %j', (json, expected) => {
    expect(parsePermissions(json)).toEqual(expected);
  });
});

describe('member rights', () => {
  // [role, permissions, manage members, invite, edit chat]
  it.each<[Role, Record<string, unknown> | null, boolean, boolean, boolean]>([
    ['owner', null, true, true, true],
    ['admin', null, true, true, true],
    ['moderator', null, false, false, false],
    ['editor', null, false, false, false],
    ['member', null, false, false, false],
    ['viewer', null, false, false, false],
    ['member', { can_manage_members: true }, true, false, false],
    ['member', { can_invite_users: true }, false, true, false],
    ['member', { can_edit_chat: true }, false, true, true],
    ['viewer', { can_manage_members: 1, can_invite_users: 'true' }, false, false, false],
  ])('%s with %j: manage %s, invite %s, edit %s', (role, permissions, manage, invite, edit) => {
    const m = member(role, permissions);
    expect([canManageMembers(m), canInvite(m), canEditChat(m)]).toEqual([manage, invite, edit]);
  });
});

describe('posting and moderating', () => {
  const roles: Role[] = ['owner', 'admin', 'moderator', 'editor', 'member', 'viewer'];
  // The roles that may post and that may moderate, by dialog kind.
  it.each<[DialogKind, Role[], Role[]]>([
    ['direct', ['owner', 'admin', 'moderator', 'editor', 'member'], []],
    ['group', ['owner', 'admin', 'moderator', 'editor', 'member'], ['owner', 'admin', 'moderator']],
    ['channel', ['owner', 'admin', 'editor'], ['owner', 'admin', 'editor']],
  ])('in a %s chat', (kind, posters, moderators) => {
    expect(roles.filter((r) => canPost(kind, r))).toEqual(posters);
    expect(roles.filter((r) => canModerate(kind, r))).toEqual(moderators);
  });
});
