import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../core/httpBridge', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/httpBridge')>();
  return { ...actual, apiRequest: vi.fn() };
});

import { apiRequest } from '../core/httpBridge';
import { CLOUD_MESSAGE_SCHEME, CLOUD_SALT_PREFIX, CLOUD_UPLOAD_SCHEME, VERSION_MARKER, cloudMessageAad } from '../shared/cryptoScheme';
import {
  PLAINTEXT_FALLBACK_WARNING,
  clearServerKeyCache,
  encryptMessageBody,
  encryptUpload,
  fetchServerKey,
  messagePlaintext,
  normaliseServerKey,
  sealMessageBody,
  uploadExtension,
  type CloudEnvelope,
  type MessageBodyInput,
} from './cloudCrypto';

const subtle = globalThis.crypto.subtle;
const request = vi.mocked(apiRequest);

function answer(status: number, body: string) {
  return {
    status,
    ok: status >= 200 && status < 300,
    text: async () => body,
  } as unknown as Awaited<ReturnType<typeof apiRequest>>;
}

function b64(text: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

/** The server's side, written out independently: ECDH + HKDF with the salt rebuilt from the envelope. */
async function serverOpen(
  serverPrivate: CryptoKey,
  env: Omit<CloudEnvelope, 'enc_ciphertext'>,
  label: string,
  sealed: Uint8Array<ArrayBuffer>,
  aad = env.enc_aad,
): Promise<Uint8Array> {
  const clientPublic = await subtle.importKey('jwk', env.enc_client_public_jwk, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const shared = await subtle.deriveBits({ name: 'ECDH', public: clientPublic }, serverPrivate, 256);
  const ikm = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  const salt = new TextEncoder().encode(`${CLOUD_SALT_PREFIX}${env.enc_session_id}${VERSION_MARKER}${env.enc_version}`);
  const key = await subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt, info: new TextEncoder().encode(label) },
    ikm,
    { name: 'AES-GCM', length: 256 },
    false,
    ['decrypt'],
  );
  const plain = await subtle.decrypt(
    { name: 'AES-GCM', iv: b64(env.enc_nonce), additionalData: new TextEncoder().encode(aad), tagLength: 128 },
    key,
    sealed,
  );
  return new Uint8Array(plain);
}

let serverPrivate: CryptoKey;
let serverJwk: JsonWebKey;

beforeEach(async () => {
  clearServerKeyCache();
  request.mockReset();
  const pair = (await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits'])) as CryptoKeyPair;
  serverPrivate = pair.privateKey;
  serverJwk = await subtle.exportKey('jwk', pair.publicKey);
});

afterEach(() => {
  vi.restoreAllMocks();
});

function serveKey(extra: Record<string, unknown> = {}) {
  request.mockResolvedValue(answer(200, JSON.stringify({ key_id: 'k-7', enc_version: 2, public_jwk: serverJwk, ...extra })));
}

const message: MessageBodyInput = {
  sessionId: 'kesta_1712345678901_ab12cd34',
  room: 'user:42',
  senderId: '7',
  tmpId: 'kesta_1712345678901_ab12cd34',
  kind: 'text',
  text: 'Привет, мир',
  replyPreview: { text: 'исходное', senderName: 'Анна' },
  invitation: null,
};

describe('AAD and plaintext texts', () => {
  it.each([
    [
      'text message to user 42',
      { sessionId: 'kesta_1712345678901_ab12cd34', chanel: 'user:42', senderId: 7, tmpId: 'kesta_1712345678901_ab12cd34', kind: 'text' },
      '{"v":1,"session_id":"kesta_1712345678901_ab12cd34","chanel":"user:42","sender_id":"7","tmp_id":"kesta_1712345678901_ab12cd34","kind":"text"}',
    ],
    [
      'no tmp id, room or kind',
      { sessionId: 's1', chanel: null, senderId: '7', tmpId: undefined, kind: null },
      '{"v":1,"session_id":"s1","chanel":"","sender_id":"7","tmp_id":null,"kind":""}',
    ],
  ])('%s', (_name, input, expected) => {
    expect(cloudMessageAad(input)).toBe(expected);
  });

  it('carries Cyrillic as UTF-8, members in order, nulls kept', () => {
    expect(messagePlaintext('Привет', { text: 'а', senderName: null }, null)).toBe(
      '{"text":"Привет","reply_preview":{"text":"а","senderName":null},"invite_json":null}',
    );
    expect(messagePlaintext(null, null, { chat_id: 5 })).toBe('{"text":null,"reply_preview":null,"invite_json":{"chat_id":5}}');
  });
});

describe('server key', () => {
  it.each([
    ['no key id, version "3"', { enc_version: '3' }, 'cloud-v1', 3],
    ['version 0', { key_id: 'k', enc_version: 0 }, 'k', 1],
    ['version empty', { key_id: '', enc_version: '' }, 'cloud-v1', 1],
    ['version not a number', { enc_version: 'abc' }, 'cloud-v1', 1],
    ['version below 1', { enc_version: -4 }, 'cloud-v1', 1],
  ])('%s', (_name, fields, keyId, version) => {
    const key = normaliseServerKey({ ...fields, public_jwk: { kty: 'EC', crv: 'P-256', x: 'X', d: 'secret', alg: 'foo' } });
    expect(key).toEqual({ key_id: keyId, enc_version: version, public_jwk: { kty: 'EC', crv: 'P-256', x: 'X', y: '', ext: true } });
  });

  it.each([
    ['a text', 'abc'],
    ['missing', undefined],
    ['an array', []],
  ])('public_jwk %s is invalid', (_name, jwk) => {
    expect(() => normaliseServerKey({ public_jwk: jwk })).toThrow('cloud_server_key_invalid');
  });

  it('caches only a success', async () => {
    request.mockResolvedValueOnce(answer(503, 'down'));
    await expect(fetchServerKey()).rejects.toThrow('cloud_server_key_fetch_failed_503');
    request.mockResolvedValueOnce(answer(200, '<html>'));
    await expect(fetchServerKey()).rejects.toThrow('cloud_server_key_invalid');
    serveKey();
    const first = await fetchServerKey();
    const second = await fetchServerKey();
    expect(second).toBe(first);
    expect(request).toHaveBeenCalledTimes(3);
    const [url, options, timeout] = request.mock.calls[2];
    expect(url).toMatch(/\/api\/crypto\/server-key$/);
    expect(options).toEqual({ headers: { Accept: 'application/json' } });
    expect(timeout).toBe(8000);
  });
});

describe('message encryption', () => {
  it('seals a body the server opens with the message label', async () => {
    serveKey();
    const env = await encryptMessageBody(message);
    expect(env.enc_version).toBe(2);
    expect(env.enc_key_id).toBe('k-7');
    expect(env.enc_session_id).toBe(message.sessionId);
    expect(env.enc_aad).toBe(
      '{"v":1,"session_id":"kesta_1712345678901_ab12cd34","chanel":"user:42","sender_id":"7","tmp_id":"kesta_1712345678901_ab12cd34","kind":"text"}',
    );
    expect(Object.keys(env.enc_client_public_jwk)).toEqual(['kty', 'crv', 'x', 'y', 'ext']);
    expect(b64(env.enc_nonce)).toHaveLength(12);
    const plain = await serverOpen(serverPrivate, env, CLOUD_MESSAGE_SCHEME, b64(env.enc_ciphertext));
    expect(new TextDecoder().decode(plain)).toBe(messagePlaintext(message.text, message.replyPreview, null));
  });

  it('binds the AAD, the label and the ciphertext', async () => {
    serveKey();
    const env = await encryptMessageBody(message);
    const sealed = b64(env.enc_ciphertext);
    const flipped = sealed.slice();
    flipped[0] ^= 1;
    await expect(serverOpen(serverPrivate, env, CLOUD_MESSAGE_SCHEME, flipped)).rejects.toThrow();
    await expect(serverOpen(serverPrivate, env, CLOUD_MESSAGE_SCHEME, sealed, env.enc_aad.replace('user:42', 'user:43'))).rejects.toThrow();
    await expect(serverOpen(serverPrivate, env, CLOUD_UPLOAD_SCHEME, sealed)).rejects.toThrow();
  });

  it('never reuses a nonce or an ephemeral key', async () => {
    serveKey();
    const [a, b] = await Promise.all([encryptMessageBody(message), encryptMessageBody(message)]);
    expect(a.enc_nonce).not.toBe(b.enc_nonce);
    expect(a.enc_client_public_jwk.x).not.toBe(b.enc_client_public_jwk.x);
  });

  it('seals into null plain members plus the envelope', async () => {
    serveKey();
    const body = await sealMessageBody(message);
    expect(body).toMatchObject({ text: null, replyPreview: null, reply_preview: null, invite_json: null, enc_version: 2 });
    expect(typeof body.enc_ciphertext).toBe('string');
  });

  it('falls back to the plain body with a warning naming the cause', async () => {
    request.mockResolvedValue(answer(200, JSON.stringify({ public_jwk: 'not an object' })));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const body = await sealMessageBody(message);
    expect(body).toEqual({
      text: 'Привет, мир',
      replyPreview: message.replyPreview,
      reply_preview: message.replyPreview,
      invite_json: null,
    });
    expect(warn).toHaveBeenCalledWith(PLAINTEXT_FALLBACK_WARNING, 'cloud_server_key_invalid');
  });

  it('falls back when the platform has no cryptography, without asking for the key', async () => {
    vi.stubGlobal('crypto', undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const body = await sealMessageBody({ ...message, replyPreview: null });
      expect(body).toEqual({ text: 'Привет, мир', replyPreview: null, reply_preview: null, invite_json: null });
      expect(warn).toHaveBeenCalledWith(PLAINTEXT_FALLBACK_WARNING, 'webcrypto_subtle_missing');
      expect(request).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('upload encryption', () => {
  it.each([
    ['photo.JPG', 'image/jpeg', '.jpg'],
    ['archive.tar.gz', '', '.gz'],
    ['odd.', 'image/png', '.'],
    ['voice', 'audio/mpeg', '.mp3'],
    ['clip', 'video/mp4', '.mp4'],
    ['', 'image/jpeg', '.jpg'],
    [null, 'IMAGE/PNG', '.png'],
    ['x', 'image/gif', '.gif'],
    ['x', 'image/webp', '.webp'],
    ['x', 'video/webm', '.webm'],
    ['x', 'audio/wav', '.wav'],
    ['x', 'audio/ogg', '.ogg'],
    ['x', 'application/pdf', '.pdf'],
    ['x', 'application/zip', '.bin'],
    [undefined, undefined, '.bin'],
  ])('uploadExtension(%s, %s) = %s', (name, mime, ext) => {
    expect(uploadExtension(name, mime)).toBe(ext);
  });

  it('encrypts the whole file under its cloud name and the upload label', async () => {
    serveKey();
    const content = new Uint8Array(70_000).map((_, i) => i % 251);
    const up = await encryptUpload(content, 'photo.JPG', 'image/jpeg', 'media_1_abc');
    expect(up.name).toBe('cloud_upload_media_1_abc.jpg');
    expect(up.type).toBe('application/octet-stream');
    expect(up.bytes).toHaveLength(content.length + 16);
    expect(up.envelope.enc_aad).toBe('{"v":1,"session_id":"media_1_abc","file_name":"photo.JPG","mime":"image/jpeg"}');
    expect(up.envelope).not.toHaveProperty('enc_ciphertext');
    expect([up.origName, up.origMime]).toEqual(['photo.JPG', 'image/jpeg']);
    const plain = await serverOpen(serverPrivate, up.envelope, CLOUD_UPLOAD_SCHEME, up.bytes);
    expect(plain).toEqual(content);
  });

  it('makes a media session id and fills the missing name and type', async () => {
    serveKey();
    const up = await encryptUpload(new Uint8Array([1, 2, 3]), null, null);
    expect(up.envelope.enc_session_id).toMatch(/^media_\d{13}_[0-9a-z]{8}$/);
    expect(up.name).toBe(`cloud_upload_${up.envelope.enc_session_id}.bin`);
    expect(up.envelope.enc_aad).toBe(`{"v":1,"session_id":"${up.envelope.enc_session_id}","file_name":"","mime":""}`);
    expect([up.origName, up.origMime]).toEqual(['', 'application/octet-stream']);
  });

  it('fails the upload when the key cannot be fetched', async () => {
    request.mockResolvedValue(answer(500, ''));
    await expect(encryptUpload(new Uint8Array([1]), 'a.txt', 'text/plain')).rejects.toThrow('cloud_server_key_fetch_failed_500');
  });
});
