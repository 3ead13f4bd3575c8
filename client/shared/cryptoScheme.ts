// Constants of the two encryption envelopes, shared by the client and the development server.
// Pure TypeScript: no DOM and no Node imports, so both sides import this file as it is.
//
// Cloud envelope: a message or an uploaded file is encrypted to the server's public key with an
// ephemeral ECDH P-256 key pair, HKDF-SHA-256 and AES-256-GCM.
//   salt = CLOUD_SALT_PREFIX + session id + VERSION_MARKER + version (decimal), UTF-8
//   info = CLOUD_MESSAGE_SCHEME (messages) or CLOUD_UPLOAD_SCHEME (uploads), UTF-8
// Secret envelope: end-to-end between two devices, the same primitives with
//   salt = SECRET_SALT_PREFIX + session id + VERSION_MARKER + max(2, version), UTF-8
//   info = SECRET_SCHEME, UTF-8

/** HKDF info of a sealed message (12 ASCII characters). */
export const CLOUD_MESSAGE_SCHEME = 'qir-cloud-v1';
/** HKDF info of an encrypted upload (18 ASCII characters). */
export const CLOUD_UPLOAD_SCHEME = 'qir-cloud-upload-1';
/** First part of the cloud HKDF salt (10 ASCII characters). */
export const CLOUD_SALT_PREFIX = 'qir-cloud:';
/** Separates the session id from the version in both salts (2 ASCII characters). */
export const VERSION_MARKER = ':v';

/** HKDF info of a secret-chat key (20 ASCII characters). */
export const SECRET_SCHEME = 'qir-secret-aesgcm-v1';
/** First part of the secret HKDF salt (11 ASCII characters). */
export const SECRET_SALT_PREFIX = 'qir-secret:';

/** Key id used when the server's key answer names none. */
export const DEFAULT_CLOUD_KEY_ID = 'cloud-v1';
/** Default and lowest cloud scheme version. */
export const MIN_CLOUD_VERSION = 1;
/** Lowest secret session version used in the salt and the AAD. */
export const MIN_SECRET_VERSION = 2;
/** The `v` member of every AAD text. */
export const AAD_VERSION = 1;
/** Algorithm name the client registers its secret device key under. */
export const SECRET_KEY_ALGORITHM = 'ECDH-P256';

/** Prefix of an encrypted upload's file name: prefix + session id + extension. */
export const CLOUD_UPLOAD_NAME_PREFIX = 'cloud_upload_';

const EXTENSION_BY_MIME: ReadonlyArray<readonly [string, string]> = [
  ['jpeg', '.jpg'],
  ['png', '.png'],
  ['gif', '.gif'],
  ['webp', '.webp'],
  ['mp4', '.mp4'],
  ['webm', '.webm'],
  ['mpeg', '.mp3'],
  ['wav', '.wav'],
  ['ogg', '.ogg'],
  ['pdf', '.pdf'],
];

/**
 * Extension of an encrypted upload's name: everything from the last "." of the lower-cased file name,
 * else the first MIME-type rule that matches, else ".bin".
 */
export function uploadExtension(fileName: string | null | undefined, mimeType: string | null | undefined): string {
  const name = (fileName ?? '').toLowerCase();
  const dot = name.lastIndexOf('.');
  if (dot >= 0) return name.slice(dot);
  const mime = (mimeType ?? '').toLowerCase();
  for (const [needle, ext] of EXTENSION_BY_MIME) if (mime.includes(needle)) return ext;
  return '.bin';
}

/** Algorithm parameters (WebCrypto names). */
export const EC_CURVE = 'P-256';
export const ECDH_SHARED_BITS = 256;
export const HKDF_HASH = 'SHA-256';
export const AES_KEY_BITS = 256;
export const AES_NONCE_BYTES = 12;
export const AES_TAG_BITS = 128;

function normaliseVersion(version: unknown, floor: number): number {
  const n = typeof version === 'number' ? version : Number(version);
  if (!Number.isFinite(n)) return floor;
  const whole = Math.trunc(n);
  return whole < floor ? floor : whole;
}

/** The cloud scheme version actually used: at least 1. */
export function cloudVersion(version: unknown): number {
  return normaliseVersion(version, MIN_CLOUD_VERSION);
}

/** The secret session version actually used: at least 2 (absent or unreadable gives 2). */
export function secretVersion(version: unknown): number {
  return normaliseVersion(version, MIN_SECRET_VERSION);
}

/** Salt text of a cloud key (encode as UTF-8 before use). */
export function cloudSaltText(sessionId: string, version: number): string {
  return `${CLOUD_SALT_PREFIX}${sessionId}${VERSION_MARKER}${cloudVersion(version)}`;
}

/** Salt text of a secret key (encode as UTF-8 before use). */
export function secretSaltText(sessionId: string | number, version: unknown): string {
  return `${SECRET_SALT_PREFIX}${String(sessionId)}${VERSION_MARKER}${secretVersion(version)}`;
}

/** AAD text of a sealed cloud message: compact JSON, members in this exact order. */
export function cloudMessageAad(input: {
  sessionId: string;
  chanel: string | null | undefined;
  senderId: string | number;
  tmpId: string | null | undefined;
  kind: string | null | undefined;
}): string {
  return JSON.stringify({
    v: AAD_VERSION,
    session_id: String(input.sessionId),
    chanel: input.chanel == null ? '' : String(input.chanel),
    sender_id: String(input.senderId),
    tmp_id: input.tmpId == null ? null : String(input.tmpId),
    kind: input.kind == null ? '' : String(input.kind),
  });
}

/** AAD text of an encrypted upload: compact JSON, members in this exact order. */
export function cloudUploadAad(input: { sessionId: string; fileName: string | null | undefined; mime: string | null | undefined }): string {
  return JSON.stringify({
    v: AAD_VERSION,
    session_id: String(input.sessionId),
    file_name: input.fileName ?? '',
    mime: input.mime ?? '',
  });
}

/** AAD text of a secret message: the session id keeps its JSON type (number stays number). */
export function secretAad(input: {
  sessionId: string | number;
  sessionVersion: unknown;
  senderId: string | number;
  receiverId: string | number;
  kind: string;
}): string {
  return JSON.stringify({
    v: AAD_VERSION,
    session_id: input.sessionId,
    session_version: secretVersion(input.sessionVersion),
    sender_id: String(input.senderId),
    receiver_id: String(input.receiverId),
    kind: input.kind,
  });
}
