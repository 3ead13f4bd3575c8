// Secret-chat keys: this device's id and ECDH P-256 pair (kept in the credential store, its public half
// registered with the server), the cached session with each peer, and sealing and opening with the
// AES-256-GCM key both participants derive from their private key, the peer's public key, the
// session id and the session version. Every peer key a session brings is noted (./peerKeys) so a
// changed key is shown and confirmed before the next send. Requests go with the view's own fetch.
import { serverOrigin } from '../core/config';
import { getOrCreateDeviceId } from '../core/device';
import {
  SECRET_DEVICE_ID_KEY,
  SECRET_DEVICE_KEY_PREFIX,
  SECRET_SESSION_PREFIX,
  loadCredential,
  readCredential,
  readLocal,
  removeCredential,
  saveCredential,
  writeLocal,
} from '../core/keyStore';
import { browserJson } from '../core/rest';
import { SECRET_KEY_ALGORITHM, SECRET_SCHEME, secretAad, secretSaltText, secretVersion } from '../shared/cryptoScheme';
import {
  aesGcmOpen,
  aesGcmSeal,
  deriveAesKey,
  fromBase64,
  generateEcdhPair,
  importEcdhPrivate,
  importEcdhPublic,
  newNonce,
  platformCrypto,
  publicJwkOf,
  toBase64,
} from './webCrypto';
import { textOf } from './wire';
import { keyFingerprint } from './keyFingerprint';
import { PEER_KEY_UNCONFIRMED_TEXT, notePeerKey, peerKeyChangedNow } from './peerKeys';

/** Raised when the credential store cannot be read: the device key may exist, so none is made. */
export const KEY_STORE_UNREADABLE_TEXT =
  'Не удалось прочитать ключ секретных чатов из хранилища. Новый ключ не создан, попробуйте ещё раз.';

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

export type Json = Record<string, unknown>;

/** An address of the secret-chat API. */
export function secretApi(path: string): string {
  return `${serverOrigin()}/api/secret/${path}`;
}

/** A JSON POST to the secret-chat API with the view's own fetch. */
export function postSecret<T = Json>(url: string, body: Json): Promise<T> {
  return browserJson<T>(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

// ---------------------------------------------------------------------------------------------------
// Device identity and key pair.

/** The device id secret chats use: the local entry, else the device id (then also stored locally). */
export async function secretDeviceId(): Promise<string> {
  const stored = textOf(readLocal(SECRET_DEVICE_ID_KEY)).trim();
  if (stored) return stored;
  const deviceId = textOf(await getOrCreateDeviceId()).trim();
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

/**
 * The user's device key pair from the credential store, created and stored when the store holds none.
 * A store that cannot be read fails the load: making a pair then could overwrite the real one.
 */
export function loadDeviceKeyPair(me: string): Promise<DeviceKeyPair> {
  const pending = pendingPairs.get(me);
  if (pending) return pending;
  const task = readOrCreatePair(me).finally(() => pendingPairs.delete(me));
  pendingPairs.set(me, task);
  return task;
}

async function readOrCreatePair(me: string): Promise<DeviceKeyPair> {
  const key = SECRET_DEVICE_KEY_PREFIX + me;
  const read = await readCredential(key);
  if (!read.ok) throw new Error(KEY_STORE_UNREADABLE_TEXT);
  const existing = parseKeyPair(read.value);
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
  await postSecret(secretApi('device-key/register'), {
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
  return textOf(session.session_id).trim() !== '' && textOf(session.peer_public_key).trim() !== '';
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

function sessionKey(me: string, peer: string): string {
  return `${SECRET_SESSION_PREFIX}${me}:${peer}`;
}

/**
 * The cached session with the peer, else a fresh registration and session opening. The peer key of
 * the session is noted either way, so a key seen before the keys were kept counts as the first one.
 */
export async function ensureSecretSession(me: string, peer: string): Promise<SecretSession> {
  const key = sessionKey(me, peer);
  const cached = parseSession(await loadCredential(key));
  if (sessionCounts(cached)) {
    await notePeerKey(me, peer, textOf(cached.peer_public_key));
    return cached;
  }
  const { deviceId, publicKey } = await registerDeviceKey(me);
  const answer = await postSecret<SecretSession>(secretApi('sessions/open'), {
    user_id: me,
    peer_id: peer,
    device_id: deviceId,
    public_key: publicKey,
    algorithm: SECRET_KEY_ALGORITHM,
  });
  await notePeerKey(me, peer, textOf(answer.peer_public_key));
  await saveCredential(key, JSON.stringify(answer));
  return answer;
}

/**
 * The session again from the server when the server's session version is not the cached one's (a side
 * replaced its device key): the cached one is dropped and the new peer key noted.
 */
export async function renewSecretSession(me: string, peer: string, cached: SecretSession, serverVersion: unknown): Promise<SecretSession> {
  const server = Number(serverVersion);
  if (serverVersion === null || serverVersion === undefined || !Number.isFinite(server) || server === Number(cached.session_version)) {
    return cached;
  }
  await removeCredential(sessionKey(me, peer));
  return ensureSecretSession(me, peer);
}

/** The session to send in: refused while the peer's changed key is not accepted. */
export async function ensureSendableSession(me: string, peer: string): Promise<SecretSession> {
  const session = await ensureSecretSession(me, peer);
  if (await peerKeyChangedNow(me, peer)) throw new Error(PEER_KEY_UNCONFIRMED_TEXT);
  return session;
}

/** The fingerprint of this device's key and the peer's key of the session, to compare; null without a peer key. */
export async function secretKeyFingerprint(me: string, peer: string): Promise<string | null> {
  const [pair, session] = await Promise.all([loadDeviceKeyPair(me), ensureSecretSession(me, peer)]);
  return keyFingerprint(JSON.stringify(pair.publicJwk), textOf(session.peer_public_key));
}

/** The key material of a session with the peer. */
export function materialFor(me: string, peer: string, session: SecretSession): SecretKeyMaterial {
  return {
    me,
    peer,
    peerPublicKey: textOf(session.peer_public_key),
    sessionId: (session.session_id ?? '') as string | number,
    sessionVersion: secretVersion(session.session_version),
  };
}

/** Peer key text → public JWK from its x and y only. */
function peerJwk(peerPublicKey: string): JsonWebKey {
  let parsed: unknown;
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
export async function sealSecretRaw(
  material: SecretKeyMaterial,
  kind: string,
  bytes: Uint8Array<ArrayBuffer>,
): Promise<{ raw: Uint8Array<ArrayBuffer>; sealed: SealedSecret }> {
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
export async function sealSecret(material: SecretKeyMaterial, kind: string, bytes: Uint8Array<ArrayBuffer>): Promise<SealedSecret> {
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
