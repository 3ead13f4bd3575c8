// Messages: the one normaliser of server message objects, history, edit/pin/delete over REST, read
// marks, the outgoing realtime payload and its send with acknowledgement, and forwarding. The record
// itself is in ./records; secret chats are dispatched by ./conversations.
import { ApiError } from '../core/apiError';
import { postJson, answerMessageError, newClientId } from '../core/rest';
import { resolveMediaUrl } from '../core/urls';
import { formatMessageTime } from '../core/time';
import { sendWithAck, type EventChannel } from '../core/realtime';
import { sealMessageBody, type SealedBody } from './cloudCrypto';
import {
  cursorQuery,
  dialogKey,
  dialogPeerId,
  kindLabel,
  MESSAGE_TEXT,
  NO_PEER_TEXT,
  YOU_TEXT,
  type ChatMessage,
  type Dialog,
  type HistoryCursor,
  type MediaItem,
  type ReplyPreview,
} from './records';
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
  numberOr,
  positiveOrNull,
  seg,
  sendJson,
  textOf,
  textOrNull,
} from './wire';

export { secretAsChatMessage, type ChatMessage, type MediaItem, type ReplyPreview } from './records';

/** What a screen hands to sendMessage. */
export interface OutgoingMessage {
  kind?: string | null;
  text?: string | null;
  file_url?: string | null;
  filename?: string | null;
  mime?: string | null;
  size?: number | null;
  preview_url?: string | null;
  anim_url?: string | null;
  duration_sec?: number | null;
  media?: MediaItem[] | null;
  reply_to?: string | null;
  reply_preview?: ReplyPreview | null;
  invite_json?: unknown;
  forward_from_id?: string | null;
  forward_from_name?: string | null;
  forward_from_avatar_url?: string | null;
  /** The server id of the message forwarded: the server copies its content and label from it. */
  forward_from_message_id?: string | null;
}

// ---------------------------------------------------------------------------------------------------
// Normalisation.

/** The text a message shows: its own text, else a label of its kind. Never empty. */
export function messageText(raw: unknown): string {
  const source = asObject(raw);
  const own = textOf(source.text).trim();
  if (own !== '') return own;
  return kindLabel(textOf(source.kind).trim().toLowerCase(), textOrNull(source.filename));
}

export function normaliseMediaItem(raw: unknown): MediaItem | null {
  if (!isObject(raw)) return null;
  return {
    kind: textOf(raw.kind).trim() === '' ? 'image' : String(raw.kind),
    file_url: resolveMediaUrl(firstNonEmpty(raw, 'file_url', 'fileUrl')) ?? '',
    preview_url: resolveMediaUrl(firstNonEmpty(raw, 'preview_url', 'previewUrl')),
    thumb_url: resolveMediaUrl(raw.thumb_url),
    filename: textOrNull(raw.filename),
    mime: textOrNull(raw.mime),
    caption: textOrNull(raw.caption),
    size: positiveOrNull(raw.size),
    duration_sec: positiveOrNull(raw.duration_sec),
  };
}

function jsonArrayText(value: unknown): unknown[] | null {
  if (typeof value !== 'string') return null;
  try {
    const parsed: unknown = JSON.parse(value.trim());
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** The album of a message: `media` or `media_json` as a list or as the JSON text of one; else null. */
export function parseMediaList(raw: unknown): MediaItem[] | null {
  const source = asObject(raw);
  let list: unknown[] | null;
  if (Array.isArray(source.media)) list = source.media;
  else if (Array.isArray(source.media_json)) list = source.media_json;
  else list = jsonArrayText(source.media) ?? jsonArrayText(source.media_json);
  if (list === null) return null;
  const items: MediaItem[] = [];
  for (const entry of list) {
    const item = normaliseMediaItem(entry);
    if (item !== null) items.push(item);
  }
  return items;
}

/** The creation time in ms: time, ts, created_at_ms, else created_at as a date; the current time when none. */
function createdAtMs(source: JsonObject, now: number): number {
  for (const name of ['time', 'ts', 'created_at_ms']) {
    const value = numberOr(source[name], 0);
    if (value > 0) return value;
  }
  const parsed = dateMs(source.created_at);
  return parsed > 0 ? parsed : now;
}

function isSet(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '' && value !== false && value !== 0;
}

function replyPreviewOf(value: unknown): ReplyPreview | null {
  if (!isObject(value)) return null;
  return {
    text: textOrNull(firstNonEmpty(value, 'text', 'caption')) ?? MESSAGE_TEXT,
    senderName: textOrNull(value.senderName),
  };
}

/** Turns any server message object (history or realtime) into a ChatMessage. Never fails. */
export function normaliseMessage(raw: unknown, me: string, now: number = Date.now()): ChatMessage {
  const source = asObject(raw);
  const senderId = textOf(firstPresent(source, 'sender_id', 'from'));
  const createdAt = createdAtMs(source, now);
  const rawId = source.id;
  const id = rawId === undefined || rawId === null || String(rawId) === '' ? `${createdAt}-${senderId}` : String(rawId);
  const mine = senderId !== '' && senderId === String(me);
  const name = textOrNull(firstNonEmpty(source, 'sender_login', 'senderName', 'sender_name'));
  const replyTo = firstPresent(source, 'reply_to_id', 'reply_to');
  const message: ChatMessage = {
    id,
    senderId,
    senderName: name ?? (mine ? YOU_TEXT : 'Участник'),
    avatarUrl: resolveMediaUrl(firstNonEmpty(source, 'avatar_url', 'sender_avatar_url', 'senderAvatarUrl', 'user_avatar', 'avatar')),
    kind: textOf(source.kind).trim() === '' ? 'text' : String(source.kind),
    text: messageText(source),
    createdAt,
    time: formatMessageTime(createdAt),
    mine,
    replyToId: replyTo === undefined ? null : String(replyTo),
    replyPreview: replyPreviewOf(source.reply_preview),
    deletedAt: textOrNull(source.deleted_at),
    edited: isSet(source.edited) || isSet(source.updated_at),
    pinned: !!source.pinned,
    forwardFromId: textOrNull(source.forward_from_id),
    forwardFromName: textOrNull(source.forward_from_name),
    forwardFromAvatarUrl: resolveMediaUrl(firstNonEmpty(source, 'forward_from_avatar_url', 'forwardFromAvatarUrl')),
    fileName: textOrNull(source.filename),
    fileUrl: resolveMediaUrl(firstNonEmpty(source, 'file_url', 'fileUrl')),
    previewUrl: resolveMediaUrl(firstNonEmpty(source, 'preview_url', 'previewUrl', 'thumb_url')),
    mime: textOrNull(source.mime),
    size: positiveOrNull(source.size),
    durationSec: positiveOrNull(source.duration_sec),
    animUrl: resolveMediaUrl(source.anim_url),
    media: parseMediaList(source),
    chanel: textOrNull(source.chanel),
  };
  const clientId = textOrNull(firstPresent(source, 'tmpId', 'tmp_id'));
  if (clientId !== null) message.clientId = clientId;
  if (mine) message.status = 'sent';
  return message;
}

/** Oldest first; equal times keep their order. */
export function sortByCreatedAt<T extends { createdAt: number }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => a.createdAt - b.createdAt);
}

// ---------------------------------------------------------------------------------------------------
// History, edit, pin, delete, read marks.

/** Messages in the newest page of a direct chat, group or channel. */
export const REGULAR_HISTORY_LIMIT = 100;

/**
 * A history page of a direct chat, group or channel, oldest first: the newest page, or the page at the
 * cursor (secret chats go through ./conversations).
 */
export async function loadRegularHistory(me: string, dialog: Dialog, cursor?: HistoryCursor): Promise<ChatMessage[]> {
  const page = { limit: REGULAR_HISTORY_LIMIT, ...cursorQuery(cursor) };
  let url: string;
  if (dialog.kind === 'direct') {
    const peer = dialogPeerId(dialog, me);
    if (peer === '') throw new ApiError(NO_PEER_TEXT);
    url = apiUrl('/messages', { user1: me, user2: peer, ...page });
  } else {
    url = apiUrl(`/chats/${seg(dialog.id)}/messages`, { user_id: me, ...page });
  }
  const response = await getJson(url);
  if (!response.ok) throw new ApiError(`Не удалось загрузить сообщения (${response.status})`, { status: response.status });
  const items = (await bodyObject(response)).messages;
  const now = Date.now();
  return sortByCreatedAt(Array.isArray(items) ? items.map((item) => normaliseMessage(item, me, now)) : []);
}

/** The fields an edit sends: the new text or caption, and the message's own kind. */
export interface EditFields {
  text: string;
  kind: string;
}

/**
 * The fields the conversation sends for an edit of a message to the given text. Only the text or
 * caption changes: the kind goes back as it is and the attachment is left out, since the server
 * keeps every field an edit does not name (sending the attachment back would rewrite its stored
 * addresses with the ones this client resolved, and an address from a catalogue may be refused).
 */
export function editFieldsFor(message: Pick<ChatMessage, 'kind'>, editedText: string): EditFields {
  return { text: editedText.trim(), kind: message.kind.trim().toLowerCase() || 'text' };
}

/**
 * What the edit box starts with: the message's text or caption. A message with an attachment and no
 * caption shows its kind label as text; that label is no caption, so the box starts empty.
 */
export function editableText(message: Pick<ChatMessage, 'kind' | 'text' | 'fileName'>): string {
  const kind = message.kind.trim().toLowerCase() || 'text';
  if (kind === 'text') return message.text;
  return message.text === kindLabel(kind, message.fileName) ? '' : message.text;
}

/** Whether an edit to this text can be saved: only a text message needs text, a caption may go. */
export function editAccepted(message: Pick<ChatMessage, 'kind'>, editedText: string): boolean {
  return editedText.trim() !== '' || editFieldsFor(message, '').kind !== 'text';
}

/** The text an edited message shows: the new text, else (a caption removed) its kind label. */
export function editedMessageText(message: Pick<ChatMessage, 'kind' | 'fileName'>, editedText: string): string {
  return messageText({ text: editedText, kind: message.kind, filename: message.fileName });
}

/** Edits a message; returns the answer normalised (id and sender taken from the request when missing). */
export async function editMessage(me: string, messageId: string, fields: Partial<EditFields>): Promise<ChatMessage> {
  const response = await sendJson('PUT', apiUrl(`/messages/${seg(messageId)}`), { user_id: idNumber(me), ...fields });
  if (!response.ok) throw await answerMessageError(response, 'edit_http');
  const answer = await bodyObject(response);
  const merged: JsonObject = { ...answer };
  if (merged.id === undefined || merged.id === null) merged.id = messageId;
  if (merged.sender_id === undefined || merged.sender_id === null) merged.sender_id = me;
  return normaliseMessage(merged, me);
}

export async function pinMessage(me: string, messageId: string, pin: boolean): Promise<void> {
  await postJson(apiUrl(`/messages/${seg(messageId)}/pin`), { user_id: idNumber(me), pin });
}

export async function deleteMessage(me: string, messageId: string, scope: string): Promise<void> {
  const response = await sendJson('DELETE', apiUrl(`/messages/${seg(messageId)}`), { user_id: idNumber(me), scope });
  if (!response.ok) throw await answerMessageError(response, 'delete_message_http');
}

/** The highest secret message index among loaded messages (the read mark of a secret dialog); 0 when none. */
export function highestSecretIndex(messages: readonly ChatMessage[]): number {
  return messages.reduce((highest, message) => Math.max(highest, message.secretMsgIndex ?? 0), 0);
}

/** Marks a group or channel read over REST; direct chats (and secret ones) are not marked here. */
export async function markRegularRead(me: string, dialog: Dialog): Promise<void> {
  if (dialog.kind !== 'group' && dialog.kind !== 'channel') return;
  try {
    await postJson(apiUrl(`/chats/${seg(dialog.id)}/read`), { user_id: idNumber(me) });
  } catch {
    // A lost read mark is harmless: the next open marks the dialog again.
  }
}

// ---------------------------------------------------------------------------------------------------
// Sending.

export type MessageEventName = 'new message' | 'group:message' | 'channel:message';

export interface MessageTarget {
  event: MessageEventName;
  chanel: string;
  to: string;
}

/** The event and room of a message for a dialog; fails for secret dialogs and unknown peers. */
export function messageTarget(dialog: Dialog, me: string): MessageTarget {
  switch (dialog.kind) {
    case 'direct': {
      const peer = dialogPeerId(dialog, me);
      if (peer === '') throw new ApiError(NO_PEER_TEXT);
      return { event: 'new message', chanel: `user:${peer}`, to: peer };
    }
    case 'group':
      return { event: 'group:message', chanel: `chat:${dialog.id}`, to: dialog.id };
    case 'channel':
      return { event: 'channel:message', chanel: `channel:${dialog.id}`, to: dialog.id };
    default:
      throw new ApiError('Для secret-чата облачное шифрование в Kesta пока не включено.');
  }
}

const ENVELOPE_FIELDS = [
  'enc_version',
  'enc_key_id',
  'enc_session_id',
  'enc_nonce',
  'enc_aad',
  'enc_ciphertext',
  'enc_client_public_jwk',
] as const;

function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

function nonEmptyOrNull(value: string | null | undefined): string | null {
  return value === undefined || value === null || value === '' ? null : value;
}

/** The realtime event and its payload for an outgoing message (key order as the server reads it). */
export function buildMessageEvent(
  me: string,
  dialog: Dialog,
  tmpId: string,
  sealed: SealedBody,
  outgoing: OutgoingMessage,
): { event: MessageEventName; payload: JsonObject } {
  const target = messageTarget(dialog, me);
  const kind = textOf(outgoing.kind).trim().toLowerCase() || 'text';
  const replyTo = orNull(outgoing.reply_to);
  const payload: JsonObject = {
    tmpId,
    id: tmpId,
    from: String(me),
    kind,
    text: orNull(sealed.text),
    file_url: orNull(outgoing.file_url),
    filename: orNull(outgoing.filename),
    mime: orNull(outgoing.mime),
    size: orNull(outgoing.size),
    preview_url: orNull(outgoing.preview_url),
    anim_url: orNull(outgoing.anim_url),
    duration_sec: orNull(outgoing.duration_sec),
    media: Array.isArray(outgoing.media) ? outgoing.media : null,
    replyToId: replyTo,
    reply_to_id: replyTo,
    reply_to: replyTo,
    replyPreview: orNull(sealed.replyPreview),
    reply_preview: orNull(sealed.reply_preview),
    forward_from_id: nonEmptyOrNull(outgoing.forward_from_id),
    forward_from_name: nonEmptyOrNull(outgoing.forward_from_name),
    forward_from_avatar_url: nonEmptyOrNull(outgoing.forward_from_avatar_url),
    invite_json: orNull(sealed.invite_json),
  };
  const forwardReference = nonEmptyOrNull(outgoing.forward_from_message_id);
  if (forwardReference) payload.forward_from_message_id = forwardReference;
  if (typeof sealed.enc_ciphertext === 'string') {
    for (const name of ENVELOPE_FIELDS) payload[name] = sealed[name];
  }
  payload.chanel = target.chanel;
  payload.to = target.to;
  return { event: target.event, payload };
}

/**
 * The sealed realtime event of one message under a client id (its `tmpId`). The same client id may be
 * prepared and sent again: the server stores and relays a client id once and answers a repeat with
 * its first acknowledgement. Null when there is nothing to send (no text, file or album).
 */
export async function prepareMessageEvent(
  me: string,
  dialog: Dialog,
  outgoing: OutgoingMessage,
  tmpId: string,
): Promise<{ event: MessageEventName; payload: JsonObject } | null> {
  const text = textOf(outgoing.text).trim();
  const hasMedia = Array.isArray(outgoing.media) && outgoing.media.length > 0;
  if (text === '' && !nonEmptyOrNull(outgoing.file_url) && !hasMedia) return null;
  // Refuse secret dialogs and unknown peers before anything is encrypted.
  const target = messageTarget(dialog, me);
  const sealed = await sealMessageBody({
    sessionId: tmpId,
    room: target.chanel,
    senderId: String(me),
    tmpId,
    kind: textOf(outgoing.kind) === '' ? 'text' : String(outgoing.kind),
    text: text === '' ? null : text,
    replyPreview: outgoing.reply_preview ?? null,
    invitation: outgoing.invite_json ?? null,
  });
  return buildMessageEvent(me, dialog, tmpId, sealed, outgoing);
}

/**
 * Seals and sends one message over the realtime connection; completes on the server's acknowledgement.
 * Nothing is added to the thread here: the message appears when the server relays it back.
 */
export async function sendMessage(connection: EventChannel, me: string, dialog: Dialog, outgoing: OutgoingMessage): Promise<void> {
  const tmpId = newClientId();
  const prepared = await prepareMessageEvent(me, dialog, outgoing, tmpId);
  if (prepared) await sendWithAck(connection, prepared.event, prepared.payload, tmpId);
}

/**
 * The outgoing message that forwards a message, naming its first author. The content goes along, and
 * beside it the server id of the message (a stored, non-secret one), from which the server takes the
 * content and the label it shows.
 */
export function forwardedMessage(message: ChatMessage): OutgoingMessage {
  const reference = message.secretSessionId === undefined && /^[1-9]\d*$/.test(message.id) ? message.id : null;
  return {
    forward_from_message_id: reference,
    kind: message.kind || 'text',
    text: message.text || null,
    file_url: message.fileUrl,
    filename: message.fileName,
    mime: message.mime,
    size: message.size,
    preview_url: message.previewUrl,
    anim_url: message.animUrl,
    duration_sec: message.durationSec,
    media: message.media ? message.media.map((item) => ({ ...item })) : null,
    forward_from_id: message.forwardFromId || message.senderId,
    forward_from_name: message.forwardFromName || message.senderName,
    forward_from_avatar_url: message.forwardFromAvatarUrl || message.avatarUrl,
  };
}

/**
 * Forwards a message to each target dialog (given by dialog key) in order; keys not in the list are
 * skipped and the first failure stops the loop.
 */
export async function forwardMessage(
  connection: EventChannel | null | undefined,
  me: string,
  message: ChatMessage,
  targetKeys: readonly string[],
  dialogs: readonly Dialog[],
): Promise<void> {
  const outgoing = forwardedMessage(message);
  for (const key of targetKeys) {
    const dialog = dialogs.find((entry) => dialogKey(entry) === key);
    if (!dialog) continue;
    if (!connection) throw new ApiError('Сокет ещё не подключился.');
    await sendMessage(connection, me, dialog, outgoing);
  }
}

/** Whether a realtime message payload belongs to a dialog. */
export function matchesDialog(dialog: Dialog, payload: unknown, me: string): boolean {
  const source = asObject(payload);
  switch (dialog.kind) {
    case 'direct': {
      const peer = dialogPeerId(dialog, me);
      if (peer === '') return false;
      // A group or channel message from the peer is not a message of the direct chat.
      if (/^(chat|channel|secret):/.test(textOf(firstPresent(source, 'chanel', 'channel')))) return false;
      const from = textOf(firstPresent(source, 'from', 'sender_id'));
      return from === peer || textOf(source.to) === peer;
    }
    case 'group':
      return textOf(firstPresent(source, 'chanel', 'channel')) === `chat:${dialog.id}`;
    case 'channel':
      return textOf(firstPresent(source, 'chanel', 'channel')) === `channel:${dialog.id}`;
    default:
      return false;
  }
}
