// Cloud envelope: messages and uploads for direct chats, groups and channels are encrypted to the
// server's public key with a fresh ephemeral ECDH P-256 pair each, HKDF-SHA-256 and AES-256-GCM.
import { serverOrigin } from '../core/config';
import { apiRequest } from '../core/httpBridge';
import { newClientId } from '../core/rest';
import {
  CLOUD_MESSAGE_SCHEME,
  CLOUD_UPLOAD_NAME_PREFIX,
  CLOUD_UPLOAD_SCHEME,
  DEFAULT_CLOUD_KEY_ID,
  cloudMessageAad,
  cloudSaltText,
  cloudUploadAad,
  cloudVersion,
  uploadExtension,
} from '../shared/cryptoScheme';
import {
  type EcPublicJwk,
  aesGcmSeal,
  deriveAesKey,
  generateEcdhPair,
  importEcdhPublic,
  newNonce,
  platformCrypto,
  publicJwkOf,
  toBase64,
  utf8,
} from './webCrypto';

export interface ServerKey {
  key_id: string;
  enc_version: number;
  public_jwk: EcPublicJwk;
}

export interface ReplyPreviewBody {
  text: string;
  senderName: string | null;
}

/** The envelope fields of a sealed message (uploads carry all but `enc_ciphertext`). */
export interface CloudEnvelope {
  enc_version: number;
  enc_key_id: string;
  enc_session_id: string;
  enc_nonce: string;
  enc_aad: string;
  enc_ciphertext: string;
  enc_client_public_jwk: EcPublicJwk;
}

export type UploadEnvelope = Omit<CloudEnvelope, 'enc_ciphertext'>;

/** What a message body is sealed from. */
export interface MessageBodyInput {
  /** Encryption session id: the message's tmp id. */
  sessionId: string;
  /** The room: "user:<peer>", "chat:<id>" or "channel:<id>". */
  room: string | null;
  senderId: string | number;
  tmpId: string | null;
  kind: string | null;
  text: string | null;
  replyPreview: ReplyPreviewBody | null;
  invitation: unknown;
}

/** The plain members of a message body; null when they travel inside the envelope. */
export interface PlainBody {
  text: string | null;
  replyPreview: ReplyPreviewBody | null;
  reply_preview: ReplyPreviewBody | null;
  invite_json: unknown;
}

export type SealedBody = PlainBody & Partial<CloudEnvelope>;

export const PLAINTEXT_FALLBACK_WARNING = '[cloud-crypto] compat plaintext fallback enabled';

const KEY_PATH = '/api/crypto/server-key';
const KEY_TIMEOUT_MS = 8000;

let cachedKey: ServerKey | null = null;

/** Forgets the cached server key (the client normally keeps it until it closes). */
export function clearServerKeyCache(): void {
  cachedKey = null;
}

/** Normalises the key answer; fails with cloud_server_key_invalid without a public_jwk object. */
export function normaliseServerKey(answer: unknown): ServerKey {
  const body = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  const jwk = body.public_jwk;
  if (!jwk || typeof jwk !== 'object' || Array.isArray(jwk)) throw new Error('cloud_server_key_invalid');
  const keyId = body.key_id == null ? '' : String(body.key_id);
  return {
    key_id: keyId || DEFAULT_CLOUD_KEY_ID,
    enc_version: cloudVersion(body.enc_version),
    public_jwk: publicJwkOf(jwk as { x?: unknown; y?: unknown }),
  };
}

function parseJsonObject(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

/** The server's public key: cached after the first success, fetched again after a failure. */
export async function fetchServerKey(): Promise<ServerKey> {
  if (cachedKey) return cachedKey;
  const res = await apiRequest(`${serverOrigin()}${KEY_PATH}`, { headers: { Accept: 'application/json' } }, KEY_TIMEOUT_MS);
  if (!res.ok) throw new Error(`cloud_server_key_fetch_failed_${res.status}`);
  const key = normaliseServerKey(parseJsonObject(await res.text()));
  cachedKey = key;
  return key;
}

/** Ephemeral pair + server key → AES key for the given session and scheme label. */
async function ephemeralKey(sessionId: string, schemeLabel: string) {
  const { subtle, random } = platformCrypto();
  const serverKey = await fetchServerKey();
  const version = cloudVersion(serverKey.enc_version);
  const pair = await generateEcdhPair(subtle, true);
  const clientJwk = publicJwkOf(await subtle.exportKey('jwk', pair.publicKey));
  const serverPublic = await importEcdhPublic(subtle, serverKey.public_jwk);
  const aesKey = await deriveAesKey(subtle, pair.privateKey, serverPublic, cloudSaltText(sessionId, version), schemeLabel);
  return { subtle, random, serverKey, version, clientJwk, aesKey };
}

/** Plaintext of a sealed message: compact JSON, members in this exact order. */
export function messagePlaintext(text: string | null, replyPreview: ReplyPreviewBody | null, invitation: unknown): string {
  return JSON.stringify({
    text: text ?? null,
    reply_preview: replyPreview ? { text: replyPreview.text, senderName: replyPreview.senderName ?? null } : null,
    invite_json: invitation ?? null,
  });
}

/** Encrypts a message body to the server key. */
export async function encryptMessageBody(input: MessageBodyInput): Promise<CloudEnvelope> {
  const sessionId = String(input.sessionId);
  const { subtle, random, serverKey, version, clientJwk, aesKey } = await ephemeralKey(sessionId, CLOUD_MESSAGE_SCHEME);
  const nonce = newNonce(random);
  const aad = cloudMessageAad({
    sessionId,
    chanel: input.room,
    senderId: input.senderId,
    tmpId: input.tmpId,
    kind: input.kind,
  });
  const plain = utf8(messagePlaintext(input.text, input.replyPreview, input.invitation));
  const sealed = await aesGcmSeal(subtle, aesKey, nonce, aad, plain);
  return {
    enc_version: version,
    enc_key_id: serverKey.key_id,
    enc_session_id: sessionId,
    enc_nonce: toBase64(nonce),
    enc_aad: aad,
    enc_ciphertext: toBase64(sealed),
    enc_client_public_jwk: clientJwk,
  };
}

function describe(reason: unknown): string {
  if (reason instanceof Error) return reason.message || reason.name;
  return String(reason);
}

/** The body for the message payload: sealed when possible, else the plain body. Never fails. */
export async function sealMessageBody(input: MessageBodyInput): Promise<SealedBody> {
  try {
    const envelope = await encryptMessageBody(input);
    return { text: null, replyPreview: null, reply_preview: null, invite_json: null, ...envelope };
  } catch (reason) {
    console.warn(PLAINTEXT_FALLBACK_WARNING, describe(reason));
    const preview = input.replyPreview ?? null;
    return {
      text: input.text ?? null,
      replyPreview: preview,
      reply_preview: preview,
      invite_json: input.invitation ?? null,
    };
  }
}

export { uploadExtension };

export interface EncryptedUpload {
  /** The encrypted file: "cloud_upload_" + session id + extension, raw ciphertext and tag. */
  name: string;
  bytes: Uint8Array<ArrayBuffer>;
  type: 'application/octet-stream';
  envelope: UploadEnvelope;
  /** The plain name for the form field orig_name ("" when none). */
  origName: string;
  /** The plain MIME type for orig_mime ("application/octet-stream" when none). */
  origMime: string;
}

/** Encrypts a whole file to the server key. Any failure fails the upload. */
export async function encryptUpload(
  bytes: Uint8Array | ArrayBuffer,
  fileName: string | null | undefined,
  mimeType: string | null | undefined,
  sessionId?: string | null,
): Promise<EncryptedUpload> {
  platformCrypto();
  const session = sessionId || newClientId('media');
  const { subtle, random, serverKey, version, clientJwk, aesKey } = await ephemeralKey(session, CLOUD_UPLOAD_SCHEME);
  const nonce = newNonce(random);
  const aad = cloudUploadAad({ sessionId: session, fileName: fileName ?? '', mime: mimeType ?? '' });
  const plain = bytes instanceof Uint8Array ? (bytes as Uint8Array<ArrayBuffer>) : new Uint8Array(bytes);
  const sealed = await aesGcmSeal(subtle, aesKey, nonce, aad, plain);
  return {
    name: CLOUD_UPLOAD_NAME_PREFIX + session + uploadExtension(fileName, mimeType),
    bytes: sealed,
    type: 'application/octet-stream',
    envelope: {
      enc_version: version,
      enc_key_id: serverKey.key_id,
      enc_session_id: session,
      enc_nonce: toBase64(nonce),
      enc_aad: aad,
      enc_client_public_jwk: clientJwk,
    },
    origName: fileName ?? '',
    origMime: mimeType || 'application/octet-stream',
  };
}
