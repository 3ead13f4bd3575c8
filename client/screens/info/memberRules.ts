// What the signed-in user may do in a group or channel, the roles the role dialog offers, and how a
// member's role reads under the name.
import { canManageInviteLinks, canManageMembers, type DialogInfo, type DialogMember, type MemberRole } from '../../messaging/dialogInfo';
import { roleName } from '../texts';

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

/** The line under a member's name: the role's name (a member without one reads as a plain member), then " • " and the public number. */
export function memberLine(member: Pick<DialogMember, 'role' | 'id_new'>, inChannel = false): string {
  const role = roleName(member.role, inChannel);
  return member.id_new ? `${role} • ${member.id_new}` : role;
}

export function isOwner(member: Pick<DialogMember, 'role'>): boolean {
  return (member.role ?? '').trim().toLowerCase() === 'owner';
}

/**
 * Whether pressing a member opens the role dialog: only for a user who may manage members, never
 * for the user's own entry, and never for the owner, whose role nobody changes from here.
 */
export function canOpenMember(info: DialogInfo | null, member: Pick<DialogMember, 'id' | 'role'>, me: string): boolean {
  if (!info || member.id === String(me) || isOwner(member)) return false;
  // The listed entry decides, whatever role the given copy carries.
  const listed = info.members.find((m) => m.id === member.id);
  return !(listed && isOwner(listed)) && permissionsOf(info, me).manageMembers;
}

/** The role the role dialog starts at: the member's own when it is one of those offered, else viewer. */
export function initialRole(role: string | null | undefined): MemberRole {
  return (ROLES as readonly string[]).includes(role ?? '') ? (role as MemberRole) : 'viewer';
}
