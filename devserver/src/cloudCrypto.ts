// The server's cloud key (ECDH P-256, made at first start, kept in the data directory readable by
// the user only) and the opening of sealed messages and uploads.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  AES_NONCE_BYTES,
  AAD_VERSION,
  CLOUD_MESSAGE_SCHEME,
  CLOUD_UPLOAD_SCHEME,
  DEFAULT_CLOUD_KEY_ID,
  MIN_CLOUD_VERSION,
  cloudSaltText,
} from '../../client/shared/cryptoScheme';
import type { ServerContext } from './context';

const TAG_BYTES = 16;

export interface ServerCloudKey {
  keyId: string;
  version: number;
  privateKey: crypto.KeyObject;
  publicJwk: { kty: string; crv: string; x: string; y: string };
}

/** A sealed message or upload that cannot be accepted; `code` is the error word for the sender. */
export class CloudEnvelopeError extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

const keys = new WeakMap<ServerContext, ServerCloudKey>();

function publicJwkOf(privateKey: crypto.KeyObject) {
  const jwk = crypto.createPublicKey(privateKey).export({ format: 'jwk' });
  return { kty: String(jwk.kty), crv: String(jwk.crv), x: String(jwk.x), y: String(jwk.y) };
}

/** Reads the key file of a data directory, making it on first use (mode 0600). */
export function loadOrCreateCloudKey(dataDir: string): ServerCloudKey {
  const dir = path.join(dataDir, 'keys');
  const file = path.join(dir, 'cloud-key.json');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  if (!fs.existsSync(file)) {
    const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const stored = {
      key_id: DEFAULT_CLOUD_KEY_ID,
      enc_version: MIN_CLOUD_VERSION,
      private_jwk: privateKey.export({ format: 'jwk' }),
    };
    // wx: never overwrite a key another process wrote meanwhile.
    try {
      fs.writeFileSync(file, JSON.stringify(stored), { mode: 0o600, flag: 'wx' });
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code !== 'EEXIST') throw err;
    }
  }
  fs.chmodSync(file, 0o600);
  const stored = JSON.parse(fs.readFileSync(file, 'utf8')) as {
    key_id: string;
    enc_version: number;
    private_jwk: crypto.JsonWebKey;
  };
  const privateKey = crypto.createPrivateKey({ key: stored.private_jwk, format: 'jwk' });
  return { keyId: stored.key_id, version: stored.enc_version, privateKey, publicJwk: publicJwkOf(privateKey) };
}

export function cloudKey(ctx: ServerContext): ServerCloudKey {
  let key = keys.get(ctx);
  if (!key) {
    key = loadOrCreateCloudKey(ctx.config.dataDir);
    keys.set(ctx, key);
  }
  return key;
}

/** The fields of a cloud envelope as they arrive (upload forms carry the JWK as JSON text). */
export interface EnvelopeFields {
  enc_version?: unknown;
  enc_key_id?: unknown;
  enc_session_id?: unknown;
  enc_nonce?: unknown;
  enc_aad?: unknown;
  enc_ciphertext?: unknown;
  enc_client_public_jwk?: unknown;
}

/** Whether a payload carries any envelope member (then it must be a whole, valid envelope). */
export function hasEnvelope(fields: EnvelopeFields): boolean {
  return [fields.enc_nonce, fields.enc_ciphertext, fields.enc_aad, fields.enc_client_public_jwk, fields.enc_session_id].some(
    (v) => v !== undefined && v !== null,
  );
}

function base64Bytes(value: unknown, code: string): Buffer {
  if (typeof value !== 'string' || value.length === 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(value)) {
    throw new CloudEnvelopeError(code);
  }
  return Buffer.from(value, 'base64');
}

function text(value: unknown, code: string, max = 512): string {
  if (typeof value !== 'string' || value === '' || value.length > max) throw new CloudEnvelopeError(code);
  return value;
}

/** Derives the AES key of an envelope and returns it with the parsed AAD object. */
function envelopeKey(ctx: ServerContext, fields: EnvelopeFields, scheme: string) {
  const key = cloudKey(ctx);
  if (fields.enc_key_id !== undefined && fields.enc_key_id !== null && fields.enc_key_id !== key.keyId) {
    throw new CloudEnvelopeError('cloud_key_unknown');
  }
  const version = Number(fields.enc_version ?? MIN_CLOUD_VERSION);
  if (version !== key.version) throw new CloudEnvelopeError('cloud_version_unsupported');
  const sessionId = text(fields.enc_session_id, 'cloud_bad_session');
  const nonce = base64Bytes(fields.enc_nonce, 'cloud_bad_nonce');
  if (nonce.length !== AES_NONCE_BYTES) throw new CloudEnvelopeError('cloud_bad_nonce');
  const aadText = text(fields.enc_aad, 'cloud_bad_aad', 4096);
  let aad: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(aadText);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('not an object');
    aad = parsed as Record<string, unknown>;
  } catch {
    throw new CloudEnvelopeError('cloud_bad_aad');
  }
  if (aad.v !== AAD_VERSION || aad.session_id !== sessionId) throw new CloudEnvelopeError('cloud_aad_mismatch');

  let jwk = fields.enc_client_public_jwk;
  if (typeof jwk === 'string') {
    try {
      jwk = JSON.parse(jwk);
    } catch {
      throw new CloudEnvelopeError('cloud_bad_client_key');
    }
  }
  const j = jwk as Record<string, unknown> | null;
  if (!j || typeof j !== 'object' || j.kty !== 'EC' || j.crv !== 'P-256' || typeof j.x !== 'string' || typeof j.y !== 'string') {
    throw new CloudEnvelopeError('cloud_bad_client_key');
  }
  let shared: Buffer;
  try {
    const publicKey = crypto.createPublicKey({ key: { kty: 'EC', crv: 'P-256', x: j.x, y: j.y }, format: 'jwk' });
    shared = crypto.diffieHellman({ privateKey: key.privateKey, publicKey });
  } catch {
    throw new CloudEnvelopeError('cloud_bad_client_key');
  }
  const aesKey = Buffer.from(
    crypto.hkdfSync('sha256', shared, Buffer.from(cloudSaltText(sessionId, version), 'utf8'), Buffer.from(scheme, 'utf8'), 32),
  );
  return { aesKey, nonce, aadText, aad };
}

function aesOpen(aesKey: Buffer, nonce: Buffer, aadText: string, sealed: Buffer): Buffer {
  if (sealed.length < TAG_BYTES) throw new CloudEnvelopeError('cloud_decrypt_failed');
  try {
    const decipher = crypto.createDecipheriv('aes-256-gcm', aesKey, nonce, { authTagLength: TAG_BYTES });
    decipher.setAAD(Buffer.from(aadText, 'utf8'));
    decipher.setAuthTag(sealed.subarray(sealed.length - TAG_BYTES));
    return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - TAG_BYTES)), decipher.final()]);
  } catch {
    throw new CloudEnvelopeError('cloud_decrypt_failed');
  }
}

/** What a sealed message must have been sealed for: the event it arrived with. */
export interface MessageBinding {
  chanel: string;
  senderId: number | string;
  tmpId: string | null;
  kind: string;
}

export interface OpenedMessage {
  text: string | null;
  reply_preview: unknown;
  invite_json: unknown;
}

function sameKind(a: unknown, b: string): boolean {
  const norm = (k: string) => k.trim().toLowerCase() || 'text';
  return typeof a === 'string' && norm(a) === norm(b);
}

/** Opens a sealed message; its AAD must name the room, sender, tmp id and kind of the event. */
export function openMessageEnvelope(ctx: ServerContext, fields: EnvelopeFields, binding: MessageBinding): OpenedMessage {
  const { aesKey, nonce, aadText, aad } = envelopeKey(ctx, fields, CLOUD_MESSAGE_SCHEME);
  if (
    aad.chanel !== binding.chanel ||
    aad.sender_id !== String(binding.senderId) ||
    aad.tmp_id !== binding.tmpId ||
    !sameKind(aad.kind, binding.kind)
  ) {
    throw new CloudEnvelopeError('cloud_aad_mismatch');
  }
  const plain = aesOpen(aesKey, nonce, aadText, base64Bytes(fields.enc_ciphertext, 'cloud_bad_ciphertext'));
  let body: unknown;
  try {
    body = JSON.parse(plain.toString('utf8'));
  } catch {
    throw new CloudEnvelopeError('cloud_bad_plaintext');
  }
  if (!body || typeof body !== 'object' || Array.isArray(body)) throw new CloudEnvelopeError('cloud_bad_plaintext');
  const b = body as Record<string, unknown>;
  if (b.text !== null && b.text !== undefined && typeof b.text !== 'string') {
    throw new CloudEnvelopeError('cloud_bad_plaintext');
  }
  return {
    text: (b.text as string | null | undefined) ?? null,
    reply_preview: b.reply_preview ?? null,
    invite_json: b.invite_json ?? null,
  };
}

/**
 * Opens an encrypted upload (ciphertext followed by the tag); its AAD must name the file name and
 * MIME type the form declares (`orig_name`, `orig_mime`). Returns the plain file bytes.
 */
export function openUploadEnvelope(
  ctx: ServerContext,
  fields: EnvelopeFields,
  sealed: Uint8Array,
  expect: { fileName: string | null; mime: string | null },
): Buffer {
  const { aesKey, nonce, aadText, aad } = envelopeKey(ctx, fields, CLOUD_UPLOAD_SCHEME);
  if (aad.file_name !== (expect.fileName ?? '') || aad.mime !== (expect.mime ?? '')) {
    throw new CloudEnvelopeError('cloud_aad_mismatch');
  }
  return aesOpen(aesKey, nonce, aadText, Buffer.from(sealed.buffer, sealed.byteOffset, sealed.byteLength));
}
