// The details of a group or channel as the interface keeps them (members with their roles and rights,
// invite links, join requests, recommendations, channel statistics), the normalisers of the server's
// answers, and who may manage what. No requests here: ./dialogManagement sends them.
import { resolveMediaUrl } from '../core/urls';
import type { Dialog, DialogKind } from './records';
import { type JsonObject, asObject, firstNonEmpty, firstPresent, isObject, numberOr, textOf, textOrNull } from './wire';

export type MemberRole = 'owner' | 'admin' | 'moderator' | 'editor' | 'member' | 'viewer';

/** Permission flags as the server sends them (true or 1 when granted). */
export interface MemberPermissions {
  can_manage_members?: unknown;
  can_invite_users?: unknown;
  can_edit_chat?: unknown;
  [name: string]: unknown;
}

export interface DialogMember {
  id: string;
  name: string;
  id_new: string | null;
  role: string | null;
  avatar_url: string | null;
  permissions: MemberPermissions | null;
}

export interface ChannelRecommendation {
  id: string;
  title: string;
  avatar_url: string | null;
  public_slug: string | null;
  public_url: string | null;
  common_subscribers?: number;
  members_count?: number;
}

export interface GroupRecommendation {
  id: string;
  title: string;
  avatar_url: string | null;
  public_slug: string | null;
  common_members?: number;
  members_count?: number;
}

export type InviteLinkType = 'permanent' | 'one_time' | 'limited' | 'approval';

export interface InviteLink {
  id: string;
  url: string;
  token: string | null;
  type: string;
  uses_count: number;
  usage_limit: number | null;
  requires_approval: boolean;
  discussion_ttl_sec: number | null;
  created_at: string | null;
}

export interface JoinRequest {
  id: string;
  user_id: string;
  user_name: string;
  avatar_url: string | null;
  id_new: string | null;
  token: string | null;
  type: string | null;
  created_at: string | null;
  discussion_ttl_sec: number | null;
}

export interface ChannelStats {
  subscribers?: { total?: number };
  posts?: { total?: number };
  views?: { total?: number };
  comments?: { total?: number };
  [name: string]: unknown;
}

export interface DialogInfo {
  id: string;
  kind: DialogKind;
  title: string;
  description: string;
  intro_text: string;
  is_public: boolean;
  public_url: string | null;
  disable_copy: boolean;
  disable_screenshots: boolean;
  comments_moderation_enabled: boolean;
  discussion_group_id: number | null;
  discussion_group_title: string | null;
  members: DialogMember[];
  invite_links: InviteLink[];
  join_requests: JoinRequest[];
  group_recommendations: GroupRecommendation[];
  channel_stats: ChannelStats | null;
  channel_recommendations: ChannelRecommendation[];
  avatar_url?: string | null;
}

/** The settings of a group or channel that its managers may change. */
export interface DialogMetaFields {
  title?: string;
  description?: string;
  intro_text?: string;
  is_public?: boolean;
  comments_moderation_enabled?: boolean;
  disable_copy?: boolean;
  disable_screenshots?: boolean;
}

/** Every settings field at a value: the texts empty and the switches off where not given. */
export function completeMetaFields(fields: DialogMetaFields): Required<DialogMetaFields> {
  return {
    title: fields.title ?? '',
    description: fields.description ?? '',
    intro_text: fields.intro_text ?? '',
    is_public: !!fields.is_public,
    comments_moderation_enabled: !!fields.comments_moderation_enabled,
    disable_copy: !!fields.disable_copy,
    disable_screenshots: !!fields.disable_screenshots,
  };
}

export function normaliseDialogMember(raw: unknown): DialogMember | null {
  const entry = asObject(raw);
  const id = textOf(firstPresent(entry, 'id', 'user_id')).trim();
  if (id === '') return null;
  const name = textOrNull(firstNonEmpty(entry, 'name', 'login'));
  return {
    id,
    name: name ?? `ID ${id || '—'}`,
    id_new: textOrNull(entry.id_new),
    role: textOrNull(entry.role),
    avatar_url: resolveMediaUrl(firstNonEmpty(entry, 'avatar_url', 'avatar')),
    permissions: isObject(entry.permissions) ? (entry.permissions as MemberPermissions) : null,
  };
}

function ownEntry(members: readonly DialogMember[], me: string): DialogMember | undefined {
  return members.find((member) => member.id === String(me));
}

/** Whether I may manage members: my role is owner or admin, or I have can_manage_members. */
export function canManageMembers(members: readonly DialogMember[], me: string): boolean {
  const mine = ownEntry(members, me);
  return !!mine && (mine.role === 'owner' || mine.role === 'admin' || !!mine.permissions?.can_manage_members);
}

/** Whether I may manage invite links: owner or admin, or can_invite_users or can_edit_chat. */
export function canManageInviteLinks(members: readonly DialogMember[], me: string): boolean {
  const mine = ownEntry(members, me);
  if (!mine) return false;
  const permissions = mine.permissions;
  return mine.role === 'owner' || mine.role === 'admin' || !!permissions?.can_invite_users || !!permissions?.can_edit_chat;
}

function optionalCount(entry: JsonObject, name: string): { [name: string]: number } {
  const value = numberOr(entry[name], null);
  return value === null ? {} : { [name]: value };
}

export function normaliseChannelRecommendation(raw: unknown): ChannelRecommendation | null {
  const entry = asObject(raw);
  const id = textOf(entry.id).trim();
  if (id === '') return null;
  return {
    id,
    title: textOrNull(entry.title) ?? `Канал ${id}`,
    avatar_url: resolveMediaUrl(entry.avatar_url),
    public_slug: textOrNull(entry.public_slug),
    public_url: textOrNull(entry.public_url),
    ...optionalCount(entry, 'common_subscribers'),
    ...optionalCount(entry, 'members_count'),
  };
}

export function normaliseGroupRecommendation(raw: unknown): GroupRecommendation | null {
  const entry = asObject(raw);
  const id = textOf(entry.id).trim();
  if (id === '') return null;
  return {
    id,
    title: textOrNull(entry.title) ?? `Группа ${id}`,
    avatar_url: resolveMediaUrl(entry.avatar_url),
    public_slug: textOrNull(entry.public_slug),
    ...optionalCount(entry, 'common_members'),
    ...optionalCount(entry, 'members_count'),
  };
}

/** An invite link; null without id or url. `defaultType` is used when the answer names none. */
export function normaliseInviteLink(raw: unknown, defaultType = 'permanent'): InviteLink | null {
  const entry = asObject(raw);
  const id = textOf(entry.id).trim();
  const url = textOf(entry.url).trim();
  if (id === '' || url === '') return null;
  return {
    id,
    url,
    token: textOrNull(entry.token),
    type: textOrNull(entry.type) ?? defaultType,
    uses_count: numberOr(entry.uses_count, 0),
    usage_limit: numberOr(entry.usage_limit, null),
    requires_approval: !!entry.requires_approval,
    discussion_ttl_sec: numberOr(entry.discussion_ttl_sec, null),
    created_at: textOrNull(entry.created_at),
  };
}

export function normaliseJoinRequest(raw: unknown): JoinRequest | null {
  const entry = asObject(raw);
  const id = textOf(entry.id).trim();
  if (id === '') return null;
  const userId = textOf(entry.user_id).trim();
  return {
    id,
    user_id: userId,
    user_name: textOrNull(entry.user_name) ?? `ID ${userId}`,
    avatar_url: resolveMediaUrl(entry.avatar_url),
    id_new: textOrNull(entry.id_new),
    token: textOrNull(entry.token),
    type: textOrNull(entry.type),
    created_at: textOrNull(entry.created_at),
    discussion_ttl_sec: numberOr(entry.discussion_ttl_sec, null),
  };
}

/** The details record of a dialog without its lists, from a details (or meta) answer. */
export function infoFromAnswer(dialog: Pick<Dialog, 'id' | 'kind'>, answer: JsonObject, fallbackTitle: string): DialogInfo {
  const title = firstPresent(answer, 'name', 'title');
  return {
    id: dialog.id,
    kind: dialog.kind,
    title: title === undefined ? fallbackTitle : String(title),
    description: textOf(answer.description),
    intro_text: textOf(answer.intro_text),
    is_public: !!answer.is_public,
    public_url: textOrNull(answer.public_url),
    disable_copy: !!answer.disable_copy,
    disable_screenshots: !!answer.disable_screenshots,
    comments_moderation_enabled: !!answer.comments_moderation_enabled,
    discussion_group_id: numberOr(answer.discussion_group_id, null),
    discussion_group_title: textOrNull(answer.discussion_group_title),
    members: [],
    invite_links: [],
    join_requests: [],
    group_recommendations: [],
    channel_stats: null,
    channel_recommendations: [],
  };
}

/** The details of a direct or secret dialog, built without a request. */
export function localDialogInfo(dialog: Pick<Dialog, 'id' | 'kind' | 'title'>): DialogInfo {
  return infoFromAnswer(dialog, {}, dialog.title);
}

/** The members of a members answer: its members, else items, else the answer when it is a list. */
export function memberEntries(body: unknown): unknown[] {
  if (Array.isArray(body)) return body;
  const object = asObject(body);
  if (Array.isArray(object.members)) return object.members;
  if (Array.isArray(object.items)) return object.items;
  return [];
}
