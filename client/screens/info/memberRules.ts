// What the signed-in user may do in a group or channel, the roles the role dialog offers, and how a
// member's role reads under the name.
import { canManageInviteLinks, canManageMembers, type DialogInfo, type DialogMember, type MemberRole } from '../../messaging/dialogInfo';

/** The roles the role dialog offers, in its order (the owner's role is never given). */
export const ROLES: readonly MemberRole[] = ['admin', 'moderator', 'editor', 'member', 'viewer'];

export interface Permissions {
  manageMembers: boolean;
  manageLinks: boolean;
}

export function permissionsOf(info: DialogInfo | null, me: string): Permissions {
  if (!info) return { manageMembers: false, manageLinks: false };
  return { manageMembers: canManageMembers(info.members, me), manageLinks: canManageInviteLinks(info.members, me) };
}

/** The line under a member's name: the role (else "member"), then " • " and the public number. */
export function memberLine(member: Pick<DialogMember, 'role' | 'id_new'>): string {
  const role = member.role || 'member';
  return member.id_new ? `${role} • ${member.id_new}` : role;
}

/** The role the role dialog starts at: the member's own when it is one of those offered, else viewer. */
export function initialRole(role: string | null | undefined): MemberRole {
  return (ROLES as readonly string[]).includes(role ?? '') ? (role as MemberRole) : 'viewer';
}
