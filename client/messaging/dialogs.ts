// Dialogs: the normaliser of server dialog entries, list labels and ordering, and every REST operation
// on groups, channels and direct chats (list, details, settings, invite links, join requests, roles,
// avatars, bulk actions, deletion). Secret chats are merged in by ./conversations.
import { ApiError } from '../core/apiError';
import { postJson, answerMessageError, answerErrorWordError, readJsonLenient } from '../core/rest';
import { resolveMediaUrl } from '../core/urls';
import { formatListTime, formatShortTime } from '../core/time';
import { LIST_PREVIEW_KINDS, dialogKey, kindLabel, type Dialog, type DialogKind } from './records';
import {
  type JsonObject,
  apiUrl,
  asObject,
  bodyObject,
  dateMs,
  firstNonEmpty,
  firstPresent,
  getJson,
  idNumber,
  isObject,
  isOne,
  numberOr,
  postForm,
  seg,
  sendJson,
  textOf,
  textOrNull,
  namedFile,
} from './wire';

export { formatListTime, formatShortTime };

export { dialogKey, dialogPeerId, secretPeerId, type Dialog, type DialogKind } from './records';

/** The value sent for muting "forever": 9999-12-31T23:59:59Z in ms. */
export const MUTE_FOREVER_MS = 253402300799000;

export function normaliseDialogKind(value: unknown): DialogKind {
  const kind = textOf(value).trim().toLowerCase();
  return kind === 'group' || kind === 'channel' || kind === 'secret' ? kind : 'direct';
}

/** The preview text of a list entry's last message. */
export function dialogPreviewText(entry: JsonObject): string {
  const own = textOf(firstPresent(entry, 'last_preview', 'last_text')).trim();
  if (own !== '') return own;
  const kind = textOf(entry.last_kind).trim();
  return LIST_PREVIEW_KINDS.has(kind) ? kindLabel(kind, textOrNull(entry.last_filename)) : 'Сообщение';
}

function lastActivityMs(entry: JsonObject): number {
  if (entry.last_ts_ms !== null && entry.last_ts_ms !== undefined) return numberOr(entry.last_ts_ms, 0);
  return dateMs(entry.last_ts);
}

/** One server dialog object as a `Dialog`; null when it has no id. */
export function normaliseDialog(raw: unknown): Dialog | null {
  const entry = asObject(raw);
  const id = textOf(firstPresent(entry, 'chat_id', 'id')).trim();
  if (id === '') return null;
  const lastTs = lastActivityMs(entry);
  const title = firstPresent(entry, 'name', 'title');
  return {
    id,
    kind: normaliseDialogKind(entry.kind),
    title: title === undefined ? 'Без названия' : String(title),
    avatarUrl: resolveMediaUrl(firstNonEmpty(entry, 'avatar_url', 'avatar_file', 'avatar')),
    subtitle: dialogPreviewText(entry),
    subtitleKind: textOrNull(entry.last_kind)?.trim().toLowerCase() ?? null,
    subtitleMediaUrl: resolveMediaUrl(firstNonEmpty(entry, 'last_anim_url', 'last_file_url')),
    subtitlePreviewUrl: resolveMediaUrl(firstNonEmpty(entry, 'last_preview_url', 'last_thumb_url')),
    time: formatListTime(lastTs),
    unread: numberOr(entry.unread_count, 0),
    online: false,
    isPinned: isOne(entry.is_pinned),
    members: textOf(entry.members),
    lastTs,
    ...serverListMarks(entry),
  };
}

/** The per-user marks a list entry may carry: mute end, block flag, archived flag (each only when sent). */
function serverListMarks(entry: JsonObject): Pick<Dialog, 'muteUntilMs' | 'blocked' | 'archived'> {
  const marks: Pick<Dialog, 'muteUntilMs' | 'blocked' | 'archived'> = {};
  if ('mute_until_ms' in entry) marks.muteUntilMs = numberOr(entry.mute_until_ms, null);
  if ('blocked' in entry) marks.blocked = isOne(entry.blocked);
  if (isOne(entry.archived)) marks.archived = true;
  return marks;
}

/**
 * Pinned dialogs first, then by last activity, newest first; equal keys keep their order.
 * `pinned` lets the workspace put its own pin marks in place of the server's flag.
 */
export function sortDialogs(list: readonly Dialog[], pinned: (dialog: Dialog) => boolean = (d) => d.isPinned): Dialog[] {
  return [...list].sort((a, b) => Number(pinned(b)) - Number(pinned(a)) || b.lastTs - a.lastTs);
}

/** Merges lists by dialog key: a later entry replaces an earlier one with the same key in its place. */
export function mergeDialogs(...lists: readonly (readonly Dialog[])[]): Dialog[] {
  const byKey = new Map<string, Dialog>();
  for (const list of lists) {
    for (const dialog of list) byKey.set(dialogKey(dialog), dialog);
  }
  return [...byKey.values()];
}

/** The entries of a dialog-list answer: the body itself, else its dialogs, items or rows array. */
export function dialogListEntries(body: unknown): unknown[] {
  if (Array.isArray(body)) return body;
  const object = asObject(body);
  for (const name of ['dialogs', 'items', 'rows']) {
    if (Array.isArray(object[name])) return object[name] as unknown[];
  }
  return [];
}

function normaliseAll<T>(items: unknown, normalise: (raw: unknown) => T | null): T[] {
  if (!Array.isArray(items)) return [];
  const out: T[] = [];
  for (const item of items) {
    const value = normalise(item);
    if (value !== null) out.push(value);
  }
  return out;
}

/** The regular dialog list (direct chats, groups, channels), sorted; secret chats are not in it. */
export async function loadRegularDialogs(me: string): Promise<Dialog[]> {
  const response = await getJson(apiUrl('/dialogs/all', { user_id: me, limit: 300 }));
  if (!response.ok) throw new ApiError(`Не удалось загрузить чаты (${response.status})`, { status: response.status });
  return sortDialogs(normaliseAll(dialogListEntries(await readJsonLenient(response)), normaliseDialog));
}

// ---------------------------------------------------------------------------------------------------
// Details of a group or channel.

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
function infoFromAnswer(dialog: Pick<Dialog, 'id' | 'kind'>, answer: JsonObject, fallbackTitle: string): DialogInfo {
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

/** An optional request: its parsed body on a 2xx answer, else null (failures included). */
async function optionalBody(url: string): Promise<unknown> {
  try {
    const response = await getJson(url);
    return response.ok ? await readJsonLenient(response) : null;
  } catch {
    return null;
  }
}

export async function loadDialogInfo(me: string, dialog: Dialog): Promise<DialogInfo> {
  if (dialog.kind !== 'group' && dialog.kind !== 'channel') return localDialogInfo(dialog);
  const id = seg(dialog.id);
  const isChannel = dialog.kind === 'channel';
  const mainUrl = isChannel ? apiUrl(`/channels/${id}`, { user_id: me }) : apiUrl(`/chats/${id}`);
  const [main, members, stats, recommendations] = await Promise.all([
    getJson(mainUrl),
    getJson(apiUrl(`/chats/${id}/members_full`)),
    isChannel ? optionalBody(apiUrl(`/channels/${id}/stats`, { user_id: me })) : Promise.resolve(null),
    optionalBody(apiUrl(isChannel ? `/channels/${id}/recommendations` : `/groups/${id}/recommendations`, { user_id: me })),
  ]);
  if (!main.ok) {
    throw new ApiError(`Не удалось загрузить информацию о чате (${main.status})`, { status: main.status });
  }
  const info = infoFromAnswer(dialog, await bodyObject(main), dialog.title);
  info.members = members.ok ? normaliseAll(memberEntries(await readJsonLenient(members)), normaliseDialogMember) : [];
  const recommended = asObject(recommendations).items;
  if (isChannel) {
    const statsObject = asObject(stats).stats;
    info.channel_stats = isObject(statsObject) ? (statsObject as ChannelStats) : null;
    info.channel_recommendations = normaliseAll(recommended, normaliseChannelRecommendation);
  } else {
    info.group_recommendations = normaliseAll(recommended, normaliseGroupRecommendation);
  }
  return info;
}

// ---------------------------------------------------------------------------------------------------
// Editing a group or channel.

export interface DialogMetaFields {
  title?: string;
  description?: string;
  intro_text?: string;
  is_public?: boolean;
  comments_moderation_enabled?: boolean;
  disable_copy?: boolean;
  disable_screenshots?: boolean;
}

export async function updateDialogMeta(me: string, dialog: Dialog, fields: DialogMetaFields): Promise<DialogInfo> {
  if (dialog.kind !== 'group' && dialog.kind !== 'channel') {
    throw new ApiError('Редактирование доступно только для групп и каналов.');
  }
  const title = fields.title ?? '';
  const answer = await postJson<unknown>(apiUrl(`/chats/${seg(dialog.id)}/meta`), {
    user_id: idNumber(me),
    title,
    description: fields.description ?? '',
    intro_text: fields.intro_text ?? '',
    is_public: !!fields.is_public,
    comments_moderation_enabled: !!fields.comments_moderation_enabled,
    disable_copy: !!fields.disable_copy,
    disable_screenshots: !!fields.disable_screenshots,
  });
  const body = asObject(answer);
  return { ...infoFromAnswer(dialog, body, title), avatar_url: resolveMediaUrl(body.avatar_url) };
}

/** Uploads a new picture for a group or channel; returns its absolute address. */
export async function uploadDialogAvatar(me: string, dialogId: string, file: Blob): Promise<string> {
  const form = new FormData();
  form.append('user_id', String(me));
  form.append('file', namedFile(file, `chat_avatar_${Date.now()}.jpg`));
  const response = await postForm(apiUrl(`/chats/${seg(dialogId)}/avatar`), form);
  if (!response.ok) throw await answerErrorWordError(response, 'dialog_avatar_http');
  const url = resolveMediaUrl((await bodyObject(response)).avatar_url);
  if (url === null) throw await answerErrorWordError(response, 'dialog_avatar_http');
  return url;
}

// ---------------------------------------------------------------------------------------------------
// Invite links and join requests.

export async function listInviteLinks(me: string, dialogId: string): Promise<InviteLink[]> {
  const response = await getJson(apiUrl(`/chats/${seg(dialogId)}/invite-links`, { user_id: me }));
  if (!response.ok) throw new ApiError(`Не удалось загрузить invite links (${response.status})`, { status: response.status });
  return normaliseAll((await bodyObject(response)).items, (raw) => normaliseInviteLink(raw));
}

export async function createInviteLink(me: string, dialogId: string, type: InviteLinkType): Promise<InviteLink> {
  const answer = await postJson<unknown>(apiUrl(`/chats/${seg(dialogId)}/invite-links`), {
    user_id: idNumber(me),
    type,
    discussion_ttl_sec: type === 'approval' ? 3600 : null,
  });
  const link = normaliseInviteLink(asObject(answer).item, type);
  // An answer without a usable link would leave the screen with an empty entry.
  if (link === null) throw new ApiError('invite_link_invalid');
  return link;
}

export async function deleteInviteLink(me: string, dialogId: string, linkId: string): Promise<void> {
  const url = apiUrl(`/chats/${seg(dialogId)}/invite-links/${seg(linkId)}`, { user_id: me });
  const response = await sendJson('DELETE', url);
  if (!response.ok) throw await answerMessageError(response);
}

export async function listJoinRequests(me: string, dialogId: string): Promise<JoinRequest[]> {
  const response = await getJson(apiUrl(`/chats/${seg(dialogId)}/join-requests`, { user_id: me }));
  if (!response.ok) throw new ApiError(`Не удалось загрузить заявки (${response.status})`, { status: response.status });
  return normaliseAll((await bodyObject(response)).items, normaliseJoinRequest);
}

export async function answerJoinRequest(me: string, dialogId: string, requestId: string, action: 'approve' | 'reject'): Promise<void> {
  await postJson(apiUrl(`/chats/${seg(dialogId)}/join-requests/${seg(requestId)}`), { user_id: idNumber(me), action });
}

// ---------------------------------------------------------------------------------------------------
// Members.

export async function setMemberRole(me: string, dialogId: string, memberId: string, role: MemberRole): Promise<void> {
  const url = apiUrl(`/chats/${seg(dialogId)}/members/${seg(memberId)}`);
  const response = await sendJson('PATCH', url, { actor_id: idNumber(me), role, permissions: {} });
  if (!response.ok) throw await answerMessageError(response);
}

export async function removeMember(me: string, dialogId: string, memberId: string): Promise<void> {
  await postJson(apiUrl(`/chats/${seg(dialogId)}/leave`), { user_id: idNumber(memberId), actor_id: idNumber(me) });
}

// ---------------------------------------------------------------------------------------------------
// Opening and creating dialogs.

/** Opens (or finds) the direct chat with a user; returns its chat id. */
export async function openDirectChat(me: string, peerId: string): Promise<string> {
  const answer = asObject(await postJson<unknown>(apiUrl('/chats/open'), { user_id: String(me), peer_id: String(peerId) }));
  const chatId = textOf(firstPresent(answer, 'chat_id', 'id')).trim();
  if (chatId === '') throw new ApiError('Не удалось открыть личный чат.');
  return chatId;
}

export async function createGroup(
  me: string,
  name: string,
  description: string,
  memberIds: readonly string[],
): Promise<{ id: string; name: string }> {
  const trimmed = name.trim();
  const answer = asObject(
    await postJson<unknown>(apiUrl('/groups/create'), {
      creator_id: String(me),
      name: trimmed,
      description: description.trim() || null,
      member_ids: [String(me), ...memberIds.map(String)],
      avatar_url: null,
      is_public: 0,
    }),
  );
  const id = textOf(firstPresent(answer, 'chat_id', 'id')).trim();
  if (id === '') throw new ApiError('Не удалось создать группу.');
  return { id, name: trimmed };
}

export async function createChannel(me: string, title: string, description: string): Promise<{ id: string; title: string }> {
  const trimmed = title.trim();
  const answer = asObject(
    await postJson<unknown>(apiUrl('/channels'), {
      owner_id: String(me),
      title: trimmed,
      description: description.trim() || null,
      is_public: true,
      avatar_url: null,
    }),
  );
  const id = textOf(firstPresent(answer, 'channel_id', 'id')).trim();
  if (id === '') throw new ApiError('Не удалось создать канал.');
  return { id, title: trimmed };
}

// ---------------------------------------------------------------------------------------------------
// Bulk actions and deletion.

export type DialogAction =
  | { id: string; kind: DialogKind; pin: boolean }
  | { id: string; kind: DialogKind; mute_until_ms: number | null }
  | { id: string; kind: DialogKind; block: boolean }
  | { id: string; kind: DialogKind };

type Target = Pick<Dialog, 'id' | 'kind'>;

/** Pin (true) or unpin (false) actions for the dialogs; secret dialogs are left out. */
export function pinActions(dialogs: readonly Target[], pin: boolean): DialogAction[] {
  return bulkTargets(dialogs).map(({ id, kind }) => ({ id, kind, pin }));
}

/** Mute actions until the given instant in ms (MUTE_FOREVER_MS for ever), or null to unmute. */
export function muteActions(dialogs: readonly Target[], muteUntilMs: number | null): DialogAction[] {
  return bulkTargets(dialogs).map(({ id, kind }) => ({ id, kind, mute_until_ms: muteUntilMs }));
}

export function blockActions(dialogs: readonly Target[], block: boolean): DialogAction[] {
  return bulkTargets(dialogs).map(({ id, kind }) => ({ id, kind, block }));
}

export function archiveActions(dialogs: readonly Target[]): DialogAction[] {
  return bulkTargets(dialogs).map(({ id, kind }) => ({ id, kind }));
}

function bulkTargets(dialogs: readonly Target[]): Target[] {
  return dialogs.filter((dialog) => dialog.kind !== 'secret');
}

async function sendBulk(me: string, path: string, actions: readonly DialogAction[]): Promise<void> {
  const entries = actions.filter((action) => action.kind !== 'secret');
  if (entries.length === 0) return;
  await postJson(apiUrl(path), { user_id: idNumber(me), actions: entries });
}

export function pinDialogs(me: string, actions: readonly DialogAction[]): Promise<void> {
  return sendBulk(me, '/dialogs/bulk', actions);
}

export function muteDialogs(me: string, actions: readonly DialogAction[]): Promise<void> {
  return sendBulk(me, '/dialogs/mute_bulk', actions);
}

export function blockDialogs(me: string, actions: readonly DialogAction[]): Promise<void> {
  return sendBulk(me, '/dialogs/block_bulk', actions);
}

export function archiveDialogs(me: string, actions: readonly DialogAction[]): Promise<void> {
  return sendBulk(me, '/dialogs/archive', actions);
}

/** Brings archived dialogs back to the main list; same actions as archiveDialogs. */
export function unarchiveDialogs(me: string, actions: readonly DialogAction[]): Promise<void> {
  return sendBulk(me, '/dialogs/unarchive', actions);
}

/** Deletes a direct chat, group or channel (secret chats go through ./conversations). */
export async function deleteRegularDialog(me: string, dialog: Dialog, deleteForPeer = false): Promise<void> {
  const response = await sendJson('DELETE', apiUrl(`/dialogs/${seg(dialog.id)}`), {
    user_id: idNumber(me),
    kind: dialog.kind,
    delete_for_peer: deleteForPeer,
  });
  if (!response.ok) throw await answerMessageError(response, 'delete_http');
}
