// Secret chats: end-to-end encrypted conversations between one device of each of two users: the
// dialog list, history, sending of texts and files, opening of attachments, read marks and deletion.
// Keys, sessions and the envelope are in ./secretKeys. Every call is a REST call with the view's own
// fetch; the server only ever sees ciphertext.
import { serverOrigin } from '../core/config';
import { browserJson } from '../core/rest';
import { formatMessageTime, formatShortTime, toDate } from '../core/time';
import { resolveServerUrl } from '../core/urls';
import { secretVersion } from '../shared/cryptoScheme';
import { cursorQuery, secretPeerId, YOU_TEXT, type Dialog, type HistoryCursor, type SecretMessage } from './records';
import {
  ensureSecretSession,
  ensureSendableSession,
  materialFor,
  openSecret,
  postSecret,
  registerDeviceKey,
  renewSecretSession,
  sealSecret,
  sealSecretRaw,
  secretApi,
  secretDeviceId,
  type Json,
  type SealedSecret,
  type SecretKeyMaterial,
  type SecretSession,
} from './secretKeys';
import { fromUtf8, utf8 } from './webCrypto';
import { firstPresent, numberOr, textOf, textOrNull } from './wire';

export {
  deriveSecretKey,
  ensureSecretSession,
  loadDeviceKeyPair,
  openSecret,
  registerDeviceKey,
  sealSecret,
  secretDeviceId,
  type DeviceKeyPair,
  type RegisteredDevice,
  type SealedSecret,
  type SecretKeyMaterial,
  type SecretSession,
} from './secretKeys';

export const SECRET_HISTORY_LIMIT = 200;

export const UNDECRYPTABLE_TEXT = 'Не удалось расшифровать сообщение';
export const SECRET_ATTACHMENT_TEXT = 'Секретное вложение';
export const SECRET_FOREIGN_BLOB_TEXT = 'Вложение секретного чата хранится не на сервере QIR, поэтому не открыто.';
export const SECRET_UPLOAD_UNANSWERED_TEXT = 'Сервер не вернул адрес зашифрованного файла, сообщение не отправлено.';

/** Plaintext of an attachment message: the encrypted blob's address and how to open it. */
export interface SecretFileMeta {
  file_url: string;
  filename: string;
  mime: string;
  blob_nonce: string;
  blob_aad: string;
  self_destruct_sec: number | null;
  size: number | null;
  duration_sec?: number | null;
}

/** The dialog members this module reads. */
export interface SecretDialogRef {
  id: string;
  members?: string;
}

/** A secret dialog as the dialog list shows it. */
export type SecretDialog = Dialog & { kind: 'secret' };

export type { SecretMessage };

/** The peer of a secret dialog: the member that is not me, else the dialog id. */
function peerOf(dialog: SecretDialogRef, me: string): string {
  return secretPeerId({ id: dialog.id, members: dialog.members ?? '' }, me);
}

// ---------------------------------------------------------------------------------------------------
// Dialog list.

/** One item of the secret-dialog list as a dialog; null for an item without id. */
export function normaliseSecretDialog(item: unknown): SecretDialog | null {
  if (!item || typeof item !== 'object') return null;
  const raw = item as Json;
  const id = textOf(firstPresent(raw, 'chat_id', 'id')).trim();
  if (!id) return null;
  const lastTs = numberOr(firstPresent(raw, 'last_ts_ms', 'updated_at_ms'), toDate(raw.last_ts)?.getTime() ?? 0);
  const kind = textOf(raw.last_kind).toLowerCase();
  return {
    id,
    kind: 'secret',
    title: textOf(firstPresent(raw, 'name', 'title') ?? 'Secret chat'),
    avatarUrl: resolveServerUrl(raw.avatar_url),
    subtitle: textOf(raw.last_preview ?? 'Секретный чат'),
    subtitleKind: kind || null,
    subtitleMediaUrl: null,
    subtitlePreviewUrl: null,
    lastTs,
    time: formatShortTime(lastTs),
    unread: numberOr(raw.unread_count, 0),
    online: false,
    isPinned: Number(raw.is_pinned) === 1,
    members: textOf(raw.members),
  };
}

function itemsOf(answer: unknown): unknown[] {
  const items = answer && typeof answer === 'object' ? (answer as Json).items : undefined;
  return Array.isArray(items) ? items : [];
}

/** The user's secret dialogs (registering the device key first, its failure ignored). */
export async function listSecretDialogs(me: string): Promise<SecretDialog[]> {
  const deviceId = await secretDeviceId();
  try {
    await registerDeviceKey(me);
  } catch {
    // The list is still worth showing when the registration fails.
  }
  const query = new URLSearchParams({ user_id: me, device_id: deviceId });
  const answer = await browserJson(secretApi(`dialogs?${query}`));
  return itemsOf(answer)
    .map(normaliseSecretDialog)
    .filter((dialog): dialog is SecretDialog => dialog !== null);
}

// ---------------------------------------------------------------------------------------------------
// History.

function parseMeta(bytes: Uint8Array): SecretFileMeta | null {
  const parsed = JSON.parse(fromUtf8(bytes)) as unknown;
  return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as SecretFileMeta) : null;
}

function createdAtOf(value: unknown): number {
  if (typeof value === 'string' && /^\d+$/.test(value.trim())) return Number(value);
  return toDate(value)?.getTime() ?? Date.now();
}

/** Turns one history item into a record, decrypting what it can; null for a text item it must skip. */
export async function secretItemToMessage(me: string, peer: string, session: SecretSession, item: Json): Promise<SecretMessage | null> {
  const kind = textOf(item.kind).toLowerCase();
  const peerPublicKey = textOf(session.peer_public_key);
  const material: SecretKeyMaterial = {
    me,
    peer,
    peerPublicKey,
    sessionId: (item.session_id ?? session.session_id ?? '') as string | number,
    sessionVersion: secretVersion(item.session_version ?? session.session_version),
  };
  const open = () => openSecret(material, textOf(item.nonce), textOf(item.ciphertext), textOrNull(item.aad));

  const senderId = textOf(item.sender_id);
  const mine = senderId === me;
  const createdAt = createdAtOf(item.created_at);
  const base: SecretMessage = {
    id: `secret:${textOf(item.id)}`,
    senderId,
    senderName: mine ? YOU_TEXT : `ID ${senderId}`,
    avatarUrl: null,
    kind,
    text: '',
    createdAt,
    time: formatMessageTime(createdAt),
    mine,
    chanel: `secret:${textOf(item.session_id)}`,
    secretSessionId: textOf(item.session_id),
    secretMsgIndex: numberOr(item.msg_index, null) || null,
  };
  if (mine) base.status = 'sent';
  const clientId = textOrNull(item.client_msg_id);
  if (clientId !== null) base.clientId = clientId;

  if (kind === 'text') {
    if (peerPublicKey.trim() === '') return null;
    try {
      base.text = fromUtf8(await open());
    } catch {
      base.text = UNDECRYPTABLE_TEXT;
    }
    return base;
  }

  let meta: SecretFileMeta | null = null;
  if (peerPublicKey.trim() !== '') {
    try {
      meta = parseMeta(await open());
    } catch {
      meta = null;
    }
  }
  const fileUrl = textOrNull(meta?.file_url);
  return {
    ...base,
    text: textOf(meta?.filename) || SECRET_ATTACHMENT_TEXT,
    fileName: textOrNull(meta?.filename),
    mime: textOrNull(meta?.mime),
    size: numberOr(meta?.size, null),
    durationSec: numberOr(meta?.duration_sec, null),
    secretRemoteFileUrl: fileUrl,
    secretBlobNonce: textOrNull(meta?.blob_nonce),
    secretBlobAad: textOrNull(meta?.blob_aad),
    secretNeedsOpen: Boolean(fileUrl),
    selfDestructSec: numberOr(meta?.self_destruct_sec, null),
  };
}

/** The server's id of a secret message record ("secret:<id>"), as history cursors take it. */
export function secretServerId(recordId: string): string {
  return recordId.startsWith('secret:') ? recordId.slice('secret:'.length) : recordId;
}

/** The conversation's history, oldest first; items that cannot be decrypted never fail the load. */
export async function loadSecretHistory(me: string, dialog: SecretDialogRef, cursor?: HistoryCursor): Promise<SecretMessage[]> {
  const peer = peerOf(dialog, me);
  const [deviceId, session] = await Promise.all([secretDeviceId(), ensureSecretSession(me, peer)]);
  const query = new URLSearchParams({
    user_id: me,
    peer_id: peer,
    device_id: deviceId,
    limit: String(SECRET_HISTORY_LIMIT),
    ...cursorQuery(cursor, secretServerId),
  });
  const answer = await browserJson(secretApi(`messages?${query}`));
  // A newer session on the server means a side replaced its device key: take the new peer key.
  const current = await renewSecretSession(me, peer, session, (answer as Json | null)?.session_version);
  const records = await Promise.all(
    itemsOf(answer).map((item) =>
      item && typeof item === 'object' ? secretItemToMessage(me, peer, current, item as Json) : Promise.resolve(null),
    ),
  );
  return records
    .map((record, order) => ({ record, order }))
    .filter((entry): entry is { record: SecretMessage; order: number } => entry.record !== null)
    .sort((a, b) => a.record.createdAt - b.record.createdAt || a.order - b.order)
    .map((entry) => entry.record);
}

// ---------------------------------------------------------------------------------------------------
// Sending.

function messageBody(me: string, peer: string, deviceId: string, material: SecretKeyMaterial, kind: string, sealed: SealedSecret): Json {
  return {
    user_id: me,
    peer_id: peer,
    device_id: deviceId,
    session_id: material.sessionId,
    session_version: secretVersion(material.sessionVersion),
    kind,
    ciphertext: sealed.ciphertext,
    nonce: sealed.nonce,
    aad: sealed.aad,
  };
}

/**
 * The sealed request of a text message under a client id; null for an empty (trimmed) text. The
 * request holds ciphertext only and may be posted again: the server stores a client id once.
 */
export async function prepareSecretText(me: string, dialog: SecretDialogRef, value: string, clientMsgId: string): Promise<Json | null> {
  const trimmed = (value ?? '').trim();
  if (!trimmed) return null;
  const peer = peerOf(dialog, me);
  const [deviceId, session] = await Promise.all([secretDeviceId(), ensureSendableSession(me, peer)]);
  const material = materialFor(me, peer, session);
  const sealed = await sealSecret(material, 'text', utf8(trimmed));
  return { ...messageBody(me, peer, deviceId, material, 'text', sealed), client_msg_id: clientMsgId };
}

/**
 * Uploads the file as an encrypted blob and gives the sealed request of its description under a client
 * id (not yet posted): once the upload is done, a retry posts this request again without uploading.
 */
export async function prepareSecretFile(me: string, dialog: SecretDialogRef, file: Blob, kind: string, clientMsgId: string): Promise<Json> {
  const peer = peerOf(dialog, me);
  const [deviceId, session] = await Promise.all([secretDeviceId(), ensureSendableSession(me, peer)]);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const material = materialFor(me, peer, session);
  const blob = await sealSecretRaw(material, kind, bytes);

  const form = new FormData();
  form.append('file', new File([blob.raw], `${kind}_${Date.now()}.bin`, { type: 'application/octet-stream' }));
  const uploaded = await browserJson(`${serverOrigin()}/api/upload?${new URLSearchParams({ user_id: me })}`, {
    method: 'POST',
    body: form,
  });
  const blobUrl = textOf((uploaded as Json).file_url).trim();
  // Without the blob's address the peer could never open the file: send nothing.
  if (blobUrl === '') throw new Error(SECRET_UPLOAD_UNANSWERED_TEXT);

  const name = (file as Partial<File>).name;
  const meta: SecretFileMeta = {
    file_url: blobUrl,
    filename: name || `${kind}_${Date.now()}`,
    mime: file.type || 'application/octet-stream',
    blob_nonce: blob.sealed.nonce,
    blob_aad: blob.sealed.aad,
    self_destruct_sec: null,
    size: Number.isFinite(file.size) ? file.size : null,
  };
  const sealedMeta = await sealSecret(material, kind, utf8(JSON.stringify(meta)));
  return { ...messageBody(me, peer, deviceId, material, kind, sealedMeta), blob_file_url: blobUrl, client_msg_id: clientMsgId };
}

/** Posts a prepared request; returns the message's id in the thread ("secret:<id>"), empty when unanswered. */
export async function postSecretMessage(body: Json): Promise<string> {
  const answer = await postSecret(secretApi('messages'), body);
  const id = textOf((answer as Json | null)?.id);
  return id === '' ? '' : `secret:${id}`;
}

function secretClientId(file: boolean): string {
  const random = Math.random().toString(36).slice(2, 8);
  return `kesta_secret_${file ? 'file_' : ''}${Date.now()}_${random}`;
}

/** Sends a text message; an empty (trimmed) text sends nothing. */
export async function sendSecretText(me: string, dialog: SecretDialogRef, value: string): Promise<void> {
  const body = await prepareSecretText(me, dialog, value, secretClientId(false));
  if (body) await postSecretMessage(body);
}

/** Uploads the file as an encrypted blob and sends its sealed description. */
export async function sendSecretFile(me: string, dialog: SecretDialogRef, file: Blob, kind: string): Promise<void> {
  await postSecretMessage(await prepareSecretFile(me, dialog, file, kind, secretClientId(true)));
}

/** The kind a picked local file is sent under in a secret chat. */
export function secretFileKind(kind: string): string {
  return kind === 'image' || kind === 'video' || kind === 'audio' ? kind : 'doc';
}

/** Sends a file (text dropped) or else a non-empty text. */
export async function sendSecret(
  me: string,
  dialog: SecretDialogRef,
  kind: string,
  value: string | null,
  file: Blob | null,
): Promise<void> {
  if (file) {
    await sendSecretFile(me, dialog, file, secretFileKind(kind));
    return;
  }
  const trimmed = (value ?? '').trim();
  if (trimmed) await sendSecretText(me, dialog, trimmed);
}

// ---------------------------------------------------------------------------------------------------
// Media, read marks, deletion.

const PASSIVE_TYPE = /^(image|audio|video)\/[a-z0-9][a-z0-9!#$&^_.+-]*$/;

/**
 * The type a decrypted attachment is given in its local object address. The peer names the type, and
 * the address belongs to the application's origin, so only types the view shows passively are kept
 * (pictures other than SVG, audio, video); anything else is plain bytes.
 */
export function passiveMediaType(mime: string | null | undefined): string {
  const essence = (mime ?? '').split(';')[0].trim().toLowerCase();
  return PASSIVE_TYPE.test(essence) && !essence.includes('svg') ? essence : 'application/octet-stream';
}

/** The attachment's address when it is on the server's origin, else null. */
function serverBlobAddress(address: string): string | null {
  try {
    const url = new URL(address);
    return url.origin === new URL(serverOrigin()).origin ? url.href : null;
  } catch {
    return null;
  }
}

/** Downloads and decrypts an attachment into a local object address. */
export async function openSecretMedia(me: string, dialog: SecretDialogRef, message: SecretMessage): Promise<SecretMessage> {
  if (!message.secretRemoteFileUrl || !message.secretBlobNonce) return message;
  // The address comes from the peer's sealed description: fetch from the server only.
  const remote = serverBlobAddress(message.secretRemoteFileUrl);
  if (remote === null) throw new Error(SECRET_FOREIGN_BLOB_TEXT);
  const peer = peerOf(dialog, me);
  const session = await ensureSecretSession(me, peer);
  const response = await fetch(remote);
  if (!response.ok) throw new Error(`secret_blob_http_${response.status}`);
  const sealed = new Uint8Array(await response.arrayBuffer());
  const material: SecretKeyMaterial = {
    me,
    peer,
    peerPublicKey: textOf(session.peer_public_key),
    sessionId: message.secretSessionId || ((session.session_id ?? '') as string | number),
    sessionVersion: secretVersion(session.session_version),
  };
  const plain = await openSecret(material, message.secretBlobNonce, sealed, message.secretBlobAad ?? '');

  let openedAt: number | null = null;
  let destroyAt: number | null = null;
  const digits = /^secret:(\d+)$/.exec(message.id)?.[1];
  if ((message.selfDestructSec ?? 0) > 0 && digits) {
    const answer = await postSecret(secretApi('messages/open-media'), {
      user_id: me,
      peer_id: peer,
      message_id: Number(digits),
    });
    openedAt = numberOr((answer as Json).media_opened_at_ms, null);
    destroyAt = numberOr((answer as Json).media_destroy_at_ms, null);
  }

  const address = URL.createObjectURL(new Blob([plain], { type: passiveMediaType(message.mime) }));
  return {
    ...message,
    fileUrl: address,
    previewUrl: message.kind === 'image' || message.kind === 'video' ? address : message.previewUrl,
    secretNeedsOpen: false,
    secretOpenedAtTs: openedAt,
    secretDestroyAtTs: destroyAt,
  };
}

/** Marks the conversation read up to an index; the POST's own failure is ignored. */
export async function markSecretRead(me: string, dialog: SecretDialogRef, index: number): Promise<void> {
  const peer = peerOf(dialog, me);
  const [deviceId, session] = await Promise.all([secretDeviceId(), ensureSecretSession(me, peer)]);
  const upTo = index ? index : Math.max(0, numberOr(session.last_message_index, 0));
  try {
    await postSecret(secretApi('messages/read'), {
      user_id: me,
      peer_id: peer,
      device_id: deviceId,
      session_id: session.session_id,
      up_to_index: upTo,
    });
  } catch {
    // A lost read mark is harmless: the next one covers it.
  }
}

/** Deletes the secret chat for both users. The cached session stays. */
export async function deleteSecretChat(me: string, dialog: SecretDialogRef): Promise<void> {
  const peer = peerOf(dialog, me);
  const deviceId = await secretDeviceId();
  await postSecret(secretApi('chats/delete'), { user_id: me, peer_id: peer, device_id: deviceId });
}
