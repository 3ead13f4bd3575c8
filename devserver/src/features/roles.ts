// Who may do what in a chat: the rights a member's role and extra permissions give.
import type { DialogKind, MemberRow, Role } from '../store/rows';

export const PERMISSION_FLAGS = ['can_manage_members', 'can_invite_users', 'can_edit_chat'] as const;
export type Permissions = Partial<Record<(typeof PERMISSION_FLAGS)[number], boolean>>;

/** The rights a member's stored permissions grant: known flags set to true, nothing else. */
export function parsePermissions(json: string | null): Permissions {
  if (!json) return {};
  try {
    const p = JSON.parse(json) as Record<string, unknown>;
    const out: Permissions = {};
    for (const f of PERMISSION_FLAGS) if (p[f] === true) out[f] = true;
    return out;
  } catch {
    return {};
  }
}

export function canManageMembers(m: MemberRow): boolean {
  return m.role === 'owner' || m.role === 'admin' || parsePermissions(m.permissions_json).can_manage_members === true;
}

export function canInvite(m: MemberRow): boolean {
  const p = parsePermissions(m.permissions_json);
  return m.role === 'owner' || m.role === 'admin' || p.can_invite_users === true || p.can_edit_chat === true;
}

export function canEditChat(m: MemberRow): boolean {
  return m.role === 'owner' || m.role === 'admin' || parsePermissions(m.permissions_json).can_edit_chat === true;
}

/** Who may write: everyone in direct chats and groups but viewers; in channels owner, admins, editors. */
export function canPost(kind: DialogKind, role: Role): boolean {
  if (kind === 'channel') return role === 'owner' || role === 'admin' || role === 'editor';
  return role !== 'viewer';
}

/** Who may pin or delete other people's messages. */
export function canModerate(kind: DialogKind, role: Role): boolean {
  if (kind === 'direct') return false;
  if (kind === 'channel') return role === 'owner' || role === 'admin' || role === 'editor';
  return role === 'owner' || role === 'admin' || role === 'moderator';
}

/**
 * Whether a member list shows `member` to `viewer`: a channel's subscribers are shown to its owner
 * and administrators; everyone else sees those two and themselves. Groups show everyone.
 */
export function listsMember(kind: DialogKind, viewer: { id: number; role: Role }, member: { id: number; role: Role }): boolean {
  if (kind !== 'channel' || viewer.role === 'owner' || viewer.role === 'admin') return true;
  return member.role === 'owner' || member.role === 'admin' || member.id === viewer.id;
}
