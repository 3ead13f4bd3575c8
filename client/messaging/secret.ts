// Secret chats: end-to-end encrypted conversations between one device of each of two users.
// Every device keeps an ECDH P-256 pair in the credential store and registers its public half; the
// server pairs the devices into a session; both sides derive the same AES-256-GCM key from their
// private key, the peer's public key, the session id and the session version. Every call is a REST
// call with the view's own fetch; the server only ever sees ciphertext.
import { serverOrigin } from '../core/config';
import { getOrCreateDeviceId } from '../core/device';
import {
  SECRET_DEVICE_ID_KEY,
  SECRET_DEVICE_KEY_PREFIX,
  SECRET_SESSION_PREFIX,
  loadCredential,
  readLocal,
  saveCredential,
  writeLocal,
} from '../core/keyStore';
import { browserJson } from '../core/rest';
import { formatMessageTime, formatShortTime, toDate } from '../core/time';
import { resolveServerUrl } from '../core/urls';
import { SECRET_KEY_ALGORITHM, SECRET_SCHEME, secretAad, secretSaltText, secretVersion } from '../shared/cryptoScheme';
import { secretPeerId, type Dialog, type SecretMessage } from './records';
import {
  aesGcmOpen,
  aesGcmSeal,
  deriveAesKey,
  fromBase64,
  fromUtf8,
  generateEcdhPair,
  importEcdhPrivate,
  importEcdhPublic,
  newNonce,
  platformCrypto,
  publicJwkOf,
  toBase64,
  utf8,
} from './webCrypto';

export const SECRET_HISTORY_LIMIT = 200;

export const UNDECRYPTABLE_TEXT = 'Не удалось расшифровать сообщение';
export const SECRET_ATTACHMENT_TEXT = 'Секретное вложение';

export interface DeviceKeyPair {
  publicJwk: JsonWebKey;
  privateJwk: JsonWebKey;
}

/** The server's answer to a session opening, kept whole; these are the members read. */
export interface SecretSession {
  session_id?: string | number;
  peer_public_key?: string;
  session_version?: number;
  last_message_index?: number;
  [member: string]: unknown;
}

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

/** What a key is derived from: the session and the two participants. */
export interface SecretKeyMaterial {
  me: string;
  peer: string;
  peerPublicKey: string;
  sessionId: string | number;
  sessionVersion: unknown;
}

export interface SealedSecret {
  ciphertext: string;
  nonce: string;
  aad: string;
}

type Json = Record<string, unknown>;

function api(path: string): string {
  return `${serverOrigin()}/api/secret/${path}`;
}

function postSecret<T = Json>(url: string, body: Json): Promise<T> {
  return browserJson<T>(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

function text(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

function firstPresent(...values: unknown[]): unknown {
  for (const value of values) if (value !== null && value !== undefined) return value;
  return undefined;
}

/** The peer of a secret dialog: the member that is not me, else the dialog id. */
function peerOf(dialog: SecretDialogRef, me: string): string {
  return secretPeerId({ id: dialog.id, members: dialog.members ?? '' }, me);
}

// ---------------------------------------------------------------------------------------------------
// Device identity and key pair.

/** The device id secret chats use: the local entry, else the device id (then also stored locally). */
export async function secretDeviceId(): Promise<string> {
  const stored = text(readLocal(SECRET_DEVICE_ID_KEY)).trim();
  if (stored) return stored;
  const deviceId = text(await getOrCreateDeviceId()).trim();
  writeLocal(SECRET_DEVICE_ID_KEY, deviceId);
  return deviceId;
}

function parseKeyPair(raw: string | null | undefined): DeviceKeyPair | null {
  if (!raw) return null;
  try {
    const parsed = JSON.parse(raw) as Partial<DeviceKeyPair> | null;
    if (!parsed || typeof parsed !== 'object') return null;
    const { publicJwk, privateJwk } = parsed;
    if (!publicJwk || typeof publicJwk !== 'object' || !privateJwk || typeof privateJwk !== 'object') return null;
    return { publicJwk, privateJwk };
  } catch {
    return null;
  }
}

// One load per user at a time: concurrent first uses share the same creation, so one pair is made.
const pendingPairs = new Map<string, Promise<DeviceKeyPair>>();

/** The user's device key pair from the credential store, created and stored on first use. */
export function loadDeviceKeyPair(me: string): Promise<DeviceKeyPair> {
  const pending = pendingPairs.get(me);
  if (pending) return pending;
  const task = readOrCreatePair(me).finally(() => pendingPairs.delete(me));
  pendingPairs.set(me, task);
  return task;
}

async function readOrCreatePair(me: string): Promise<DeviceKeyPair> {
  const key = SECRET_DEVICE_KEY_PREFIX + me;
  const existing = parseKeyPair(await loadCredential(key));
  if (existing) return existing;
  const { subtle } = platformCrypto();
  const pair = await generateEcdhPair(subtle, true);
  const created: DeviceKeyPair = {
    publicJwk: await subtle.exportKey('jwk', pair.publicKey),
    privateJwk: await subtle.exportKey('jwk', pair.privateKey),
  };
  await saveCredential(key, JSON.stringify({ publicJwk: created.publicJwk, privateJwk: created.privateJwk }));
  return created;
}

export interface RegisteredDevice {
  deviceId: string;
  publicKey: string;
}

/** Registers this device's public key for the user; the answer is not used. */
export async function registerDeviceKey(me: string): Promise<RegisteredDevice> {
  const [deviceId, pair] = await Promise.all([secretDeviceId(), loadDeviceKeyPair(me)]);
  const publicKey = JSON.stringify(pair.publicJwk);
  await postSecret(api('device-key/register'), {
    user_id: me,
    device_id: deviceId,
    public_key: publicKey,
    algorithm: SECRET_KEY_ALGORITHM,
  });
  return { deviceId, publicKey };
}

// ---------------------------------------------------------------------------------------------------
// Sessions and keys.

function sessionCounts(session: SecretSession | null): session is SecretSession {
  if (!session || typeof session !== 'object') return false;
  return text(session.session_id).trim() !== '' && text(session.peer_public_key).trim() !== '';
}

function parseSession(raw: string | null | undefined): SecretSession | null {
  if (!raw) return null;
  try {
    const parsed = JSON.parse(raw) as unknown;
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as SecretSession) : null;
  } catch {
    return null;
  }
}

/** The cached session with the peer, else a fresh registration and session opening. */
export async function ensureSecretSession(me: string, peer: string): Promise<SecretSession> {
  const key = `${SECRET_SESSION_PREFIX}${me}:${peer}`;
  const cached = parseSession(await loadCredential(key));
  if (sessionCounts(cached)) return cached;
  const { deviceId, publicKey } = await registerDeviceKey(me);
  const answer = await postSecret<SecretSession>(api('sessions/open'), {
    user_id: me,
    peer_id: peer,
    device_id: deviceId,
    public_key: publicKey,
    algorithm: SECRET_KEY_ALGORITHM,
  });
  await saveCredential(key, JSON.stringify(answer));
  return answer;
}

/** Peer key text → public JWK from its x and y only. */
function peerJwk(peerPublicKey: string): JsonWebKey {
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(peerPublicKey);
  } catch {
    parsed = null;
  }
  return publicJwkOf(parsed && typeof parsed === 'object' ? (parsed as { x?: unknown; y?: unknown }) : null);
}

/** The AES-256-GCM key both participants derive for a session. */
export async function deriveSecretKey(
  me: string,
  peerPublicKey: string,
  sessionId: string | number,
  sessionVersion: unknown,
): Promise<CryptoKey> {
  const { subtle } = platformCrypto();
  const pair = await loadDeviceKeyPair(me);
  const [privateKey, publicKey] = await Promise.all([
    importEcdhPrivate(subtle, pair.privateJwk),
    importEcdhPublic(subtle, peerJwk(peerPublicKey)),
  ]);
  return deriveAesKey(subtle, privateKey, publicKey, secretSaltText(sessionId, sessionVersion), SECRET_SCHEME);
}

/** Seals bytes; returns the raw ciphertext and tag next to the Base64 texts. */
async function sealSecretRaw(material: SecretKeyMaterial, kind: string, bytes: Uint8Array<ArrayBuffer>) {
  const { subtle, random } = platformCrypto();
  const key = await deriveSecretKey(material.me, material.peerPublicKey, material.sessionId, material.sessionVersion);
  const nonce = newNonce(random);
  const aad = secretAad({
    sessionId: material.sessionId,
    sessionVersion: material.sessionVersion,
    senderId: material.me,
    receiverId: material.peer,
    kind,
  });
  const sealed = await aesGcmSeal(subtle, key, nonce, aad, bytes);
  return { raw: sealed, sealed: { ciphertext: toBase64(sealed), nonce: toBase64(nonce), aad } };
}

/** Encrypts bytes for the session: Base64 ciphertext and tag, Base64 nonce, the AAD text. */
export async function sealSecret(
  material: SecretKeyMaterial,
  kind: string,
  bytes: Uint8Array<ArrayBuffer>,
): Promise<SealedSecret> {
  return (await sealSecretRaw(material, kind, bytes)).sealed;
}

/** Decrypts with the received AAD text as it came; throws when anything does not verify. */
export async function openSecret(
  material: SecretKeyMaterial,
  nonce: string,
  ciphertext: string | Uint8Array<ArrayBuffer>,
  aad: string | null | undefined,
): Promise<Uint8Array<ArrayBuffer>> {
  const { subtle } = platformCrypto();
  const key = await deriveSecretKey(material.me, material.peerPublicKey, material.sessionId, material.sessionVersion);
  const sealed = typeof ciphertext === 'string' ? fromBase64(ciphertext) : ciphertext;
  return aesGcmOpen(subtle, key, fromBase64(nonce), aad ?? '', sealed);
}

// ---------------------------------------------------------------------------------------------------
// Dialog list.

function numberOr(value: unknown, fallback: number): number {
  if (value === null || value === undefined || value === '') return fallback;
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
}

/** One item of the secret-dialog list as a dialog; null for an item without id. */
export function normaliseSecretDialog(item: unknown): SecretDialog | null {
  if (!item || typeof item !== 'object') return null;
  const raw = item as Json;
  const id = text(firstPresent(raw.chat_id, raw.id)).trim();
  if (!id) return null;
  const lastTs = numberOr(
    firstPresent(raw.last_ts_ms, raw.updated_at_ms),
    toDate(raw.last_ts)?.getTime() ?? 0,
  );
  const kind = text(raw.last_kind).toLowerCase();
  return {
    id,
    kind: 'secret',
    title: text(firstPresent(raw.name, raw.title) ?? 'Secret chat'),
    avatarUrl: resolveServerUrl(raw.avatar_url),
    subtitle: text(firstPresent(raw.last_preview) ?? 'Секретный чат'),
    subtitleKind: kind || null,
    subtitleMediaUrl: null,
    subtitlePreviewUrl: null,
    lastTs,
    time: formatShortTime(lastTs),
    unread: numberOr(raw.unread_count, 0),
    online: false,
    isPinned: Number(raw.is_pinned) === 1,
    members: text(raw.members),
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
  const answer = await browserJson(api(`dialogs?${query}`));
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

function nullableText(value: unknown): string | null {
  return value === null || value === undefined ? null : String(value);
}

function nullableNumber(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

function createdAtOf(value: unknown): number {
  if (typeof value === 'string' && /^\d+$/.test(value.trim())) return Number(value);
  return toDate(value)?.getTime() ?? Date.now();
}

/** Turns one history item into a record, decrypting what it can; null for a text item it must skip. */
export async function secretItemToMessage(
  me: string,
  peer: string,
  session: SecretSession,
  item: Json,
): Promise<SecretMessage | null> {
  const kind = text(item.kind).toLowerCase();
  const peerPublicKey = text(session.peer_public_key);
  const material: SecretKeyMaterial = {
    me,
    peer,
    peerPublicKey,
    sessionId: (firstPresent(item.session_id, session.session_id) ?? '') as string | number,
    sessionVersion: secretVersion(item.session_version ?? session.session_version),
  };
  const open = () => openSecret(material, text(item.nonce), text(item.ciphertext), nullableText(item.aad));

  const senderId = text(item.sender_id);
  const mine = senderId === me;
  const createdAt = createdAtOf(item.created_at);
  const base: SecretMessage = {
    id: `secret:${text(item.id)}`,
    senderId,
    senderName: mine ? 'Вы' : `ID ${senderId}`,
    avatarUrl: null,
    kind,
    text: '',
    createdAt,
    time: formatMessageTime(createdAt),
    mine,
    chanel: `secret:${text(item.session_id)}`,
    secretSessionId: text(item.session_id),
    secretMsgIndex: nullableNumber(item.msg_index) || null,
  };
  if (mine) base.status = 'sent';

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
  const fileUrl = nullableText(meta?.file_url);
  return {
    ...base,
    text: text(meta?.filename) || SECRET_ATTACHMENT_TEXT,
    fileName: nullableText(meta?.filename),
    mime: nullableText(meta?.mime),
    size: nullableNumber(meta?.size),
    durationSec: nullableNumber(meta?.duration_sec),
    secretRemoteFileUrl: fileUrl,
    secretBlobNonce: nullableText(meta?.blob_nonce),
    secretBlobAad: nullableText(meta?.blob_aad),
    secretNeedsOpen: Boolean(fileUrl),
    selfDestructSec: nullableNumber(meta?.self_destruct_sec),
  };
}

/** The conversation's history, oldest first; items that cannot be decrypted never fail the load. */
export async function loadSecretHistory(me: string, dialog: SecretDialogRef): Promise<SecretMessage[]> {
  const peer = peerOf(dialog, me);
  const [deviceId, session] = await Promise.all([secretDeviceId(), ensureSecretSession(me, peer)]);
  const query = new URLSearchParams({
    user_id: me,
    peer_id: peer,
    device_id: deviceId,
    limit: String(SECRET_HISTORY_LIMIT),
  });
  const answer = await browserJson(api(`messages?${query}`));
  const records = await Promise.all(
    itemsOf(answer).map((item) =>
      item && typeof item === 'object' ? secretItemToMessage(me, peer, session, item as Json) : Promise.resolve(null),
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

function randomBase36(max: number): string {
  return Math.random().toString(36).slice(2, 2 + max);
}

function materialFor(me: string, peer: string, session: SecretSession): SecretKeyMaterial {
  return {
    me,
    peer,
    peerPublicKey: text(session.peer_public_key),
    sessionId: (session.session_id ?? '') as string | number,
    sessionVersion: secretVersion(session.session_version),
  };
}

function messageBody(
  me: string,
  peer: string,
  deviceId: string,
  material: SecretKeyMaterial,
  kind: string,
  sealed: SealedSecret,
): Json {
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

/** Sends a text message; an empty (trimmed) text sends nothing. */
export async function sendSecretText(me: string, dialog: SecretDialogRef, value: string): Promise<void> {
  const trimmed = (value ?? '').trim();
  if (!trimmed) return;
  const peer = peerOf(dialog, me);
  const [deviceId, session] = await Promise.all([secretDeviceId(), ensureSecretSession(me, peer)]);
  const material = materialFor(me, peer, session);
  const sealed = await sealSecret(material, 'text', utf8(trimmed));
  await postSecret(api('messages'), {
    ...messageBody(me, peer, deviceId, material, 'text', sealed),
    client_msg_id: `kesta_secret_${Date.now()}_${randomBase36(6)}`,
  });
}

/** Uploads the file as an encrypted blob and sends its sealed description. */
export async function sendSecretFile(me: string, dialog: SecretDialogRef, file: Blob, kind: string): Promise<void> {
  const peer = peerOf(dialog, me);
  const [deviceId, session] = await Promise.all([secretDeviceId(), ensureSecretSession(me, peer)]);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const material = materialFor(me, peer, session);
  const blob = await sealSecretRaw(material, kind, bytes);

  const form = new FormData();
  form.append('file', new File([blob.raw], `${kind}_${Date.now()}.bin`, { type: 'application/octet-stream' }));
  const uploaded = await browserJson(`${serverOrigin()}/api/upload?${new URLSearchParams({ user_id: me })}`, {
    method: 'POST',
    body: form,
  });
  const blobUrl = text((uploaded as Json).file_url);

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
  await postSecret(api('messages'), {
    ...messageBody(me, peer, deviceId, material, kind, sealedMeta),
    blob_file_url: blobUrl,
    client_msg_id: `kesta_secret_file_${Date.now()}_${randomBase36(6)}`,
  });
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

/** Downloads and decrypts an attachment into a local object address. */
export async function openSecretMedia(me: string, dialog: SecretDialogRef, message: SecretMessage): Promise<SecretMessage> {
  if (!message.secretRemoteFileUrl || !message.secretBlobNonce) return message;
  const peer = peerOf(dialog, me);
  const session = await ensureSecretSession(me, peer);
  const response = await fetch(message.secretRemoteFileUrl);
  if (!response.ok) throw new Error(`secret_blob_http_${response.status}`);
  const sealed = new Uint8Array(await response.arrayBuffer());
  const material: SecretKeyMaterial = {
    me,
    peer,
    peerPublicKey: text(session.peer_public_key),
    sessionId: message.secretSessionId || ((session.session_id ?? '') as string | number),
    sessionVersion: secretVersion(session.session_version),
  };
  const plain = await openSecret(material, message.secretBlobNonce, sealed, message.secretBlobAad ?? '');

  let openedAt: number | null = null;
  let destroyAt: number | null = null;
  const digits = /^secret:(\d+)$/.exec(message.id)?.[1];
  if ((message.selfDestructSec ?? 0) > 0 && digits) {
    const answer = await postSecret(api('messages/open-media'), {
      user_id: me,
      peer_id: peer,
      message_id: Number(digits),
    });
    openedAt = nullableNumber((answer as Json).media_opened_at_ms);
    destroyAt = nullableNumber((answer as Json).media_destroy_at_ms);
  }

  const address = URL.createObjectURL(new Blob([plain], { type: message.mime || 'application/octet-stream' }));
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
    await postSecret(api('messages/read'), {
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
  await postSecret(api('chats/delete'), { user_id: me, peer_id: peer, device_id: deviceId });
}
