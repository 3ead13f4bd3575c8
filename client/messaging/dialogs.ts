// The dialog list: the normaliser of server dialog entries, their preview labels and ordering, and the
// requests on the list (loading it, opening and creating dialogs, bulk actions, deletion). Secret chats
// are merged in by ./conversations; the details and management of a group or channel are
// ./dialogInfo's and ./dialogManagement's.
import { ApiError } from '../core/apiError';
import { postJson, answerMessageError, readJsonLenient } from '../core/rest';
import { resolveMediaUrl } from '../core/urls';
import { formatListTime, formatShortTime } from '../core/time';
import { LIST_PREVIEW_KINDS, dialogKey, kindLabel, type Dialog, type DialogKind } from './records';
import {
  type JsonObject,
  apiUrl,
  asObject,
  dateMs,
  firstNonEmpty,
  firstPresent,
  getJson,
  idNumber,
  isOne,
  numberOr,
  seg,
  sendJson,
  textOf,
  textOrNull,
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

/** Every item of an answer's list the normaliser accepts, in order; nothing when it is no list. */
export function normaliseAll<T>(items: unknown, normalise: (raw: unknown) => T | null): T[] {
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
