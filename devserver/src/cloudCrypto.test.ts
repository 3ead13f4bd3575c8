// Sealed messages: opened with the server key only when the AAD names the event they came with.
import { webcrypto } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  CLOUD_MESSAGE_SCHEME,
  CLOUD_UPLOAD_SCHEME,
  cloudMessageAad,
  cloudSaltText,
  cloudUploadAad,
} from '../../client/shared/cryptoScheme';
import { openUploadEnvelope, CloudEnvelopeError } from './cloudCrypto';
import {
  api,
  collect,
  createGroup,
  openSocket,
  registerUsers,
  groupText,
  sendMessage,
  settle,
  useHarness,
  tmpId,
  type TestUser,
  type WireRecord,
} from './testing/harness';

const subtle = webcrypto.subtle;
const enc = new TextEncoder();
const b64 = (bytes: ArrayBuffer | Uint8Array) =>
  Buffer.from(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)).toString('base64');

/** Seals bytes to the server key the way the client does, with the given AAD text and scheme label. */
async function seal(serverJwk: JsonWebKey, sessionId: string, aad: string, plain: Uint8Array, scheme: string) {
  const eph = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const server = await subtle.importKey('jwk', serverJwk, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const shared = await subtle.deriveBits({ name: 'ECDH', public: server }, eph.privateKey, 256);
  const hkdf = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  const key = await subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: enc.encode(cloudSaltText(sessionId, 1)), info: enc.encode(scheme) },
    hkdf,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt'],
  );
  const nonce = webcrypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(
    await subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: enc.encode(aad), tagLength: 128 }, key, plain),
  );
  const pub = await subtle.exportKey('jwk', eph.publicKey);
  return {
    sealed,
    envelope: {
      enc_version: 1,
      enc_key_id: 'cloud-v1',
      enc_session_id: sessionId,
      enc_nonce: b64(nonce),
      enc_aad: aad,
      enc_client_public_jwk: { kty: 'EC', crv: 'P-256', x: pub.x, y: pub.y, ext: true },
    },
  };
}

const h = useHarness();
let ann: TestUser;
let ben: TestUser;
let groupId: number;
let otherGroupId: number;
let serverJwk: JsonWebKey;

beforeAll(async () => {
  [ann, ben] = await registerUsers(h, 'ann', 'ben');
  groupId = await createGroup(h, ann, [ben]);
  otherGroupId = await createGroup(h, ann, [], 'Другая');
  serverJwk = (await api(h, 'GET', '/api/crypto/server-key')).body.public_jwk;
});

async function sealedMessage(opts: {
  chanel: string;
  aadChanel?: string;
  sender: TestUser;
  text: string;
  kind?: string;
  replyTo?: string;
}) {
  const t = tmpId();
  const aad = cloudMessageAad({
    sessionId: t,
    chanel: opts.aadChanel ?? opts.chanel,
    senderId: opts.sender.id,
    tmpId: t,
    kind: opts.kind ?? 'text',
  });
  // The sealed reply preview claims other words than the message replied to: the server quotes the stored one.
  const plain = enc.encode(JSON.stringify({ text: opts.text, reply_preview: { text: 'подделка', senderName: 'ben' }, invite_json: null }));
  const { sealed, envelope } = await seal(serverJwk, t, aad, plain, CLOUD_MESSAGE_SCHEME);
  return {
    tmpId: t,
    id: t,
    from: String(opts.sender.id),
    kind: opts.kind ?? 'text',
    text: null,
    replyPreview: null,
    reply_preview: null,
    invite_json: null,
    chanel: opts.chanel,
    to: opts.chanel.split(':')[1],
    ...envelope,
    enc_ciphertext: b64(sealed),
    reply_to: opts.replyTo ?? null,
  };
}

/** A sealed message event, open to the changes the refusal cases make to it. */
type SealedPayload = Awaited<ReturnType<typeof sealedMessage>> & Record<string, unknown>;

describe('sealed messages', () => {
  it('are opened, stored and relayed in plain form to every member, the sender included', async () => {
    const annSocket = await openSocket(h, ann.token);
    const benSocket = await openSocket(h, ben.token);
    const annSeen = collect(annSocket, 'group:message');
    const benSeen = collect(benSocket, 'group:message');
    const original = await sendMessage(annSocket, 'group:message', groupText(ann, groupId, 'исходное'));
    await settle(annSocket);
    await settle(benSocket);
    annSeen.length = 0;
    benSeen.length = 0;
    const payload = await sealedMessage({ chanel: `chat:${groupId}`, sender: ann, text: 'Привет, зашифровано 🔐', replyTo: original.id });
    const ack = await sendMessage(annSocket, 'group:message', payload);
    expect(ack.error).toBeUndefined();
    await settle(annSocket);
    await settle(benSocket);
    for (const seen of [annSeen, benSeen]) {
      expect(seen).toHaveLength(1);
      expect(seen[0]).toMatchObject({
        text: 'Привет, зашифровано 🔐',
        reply_preview: { text: 'исходное', senderName: 'ann' },
        sender_id: String(ann.id),
        chanel: `chat:${groupId}`,
      });
      expect(seen[0]).not.toHaveProperty('enc_ciphertext');
    }
    const history = await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${ben.id}&limit=100`, { token: ben.token });
    expect(history.body.messages.at(-1).text).toBe('Привет, зашифровано 🔐');
  });

  const refusals: Array<[string, (p: SealedPayload) => void, string]> = [
    ['the AAD names another room', () => {}, 'cloud_aad_mismatch'],
    [
      'the event names another kind',
      (p) => {
        p.kind = 'image';
        p.file_url = '/uploads/x.jpg';
      },
      'cloud_aad_mismatch',
    ],
    [
      'the ciphertext was altered',
      (p) => {
        const b = Buffer.from(p.enc_ciphertext, 'base64');
        b[0] ^= 1;
        p.enc_ciphertext = b.toString('base64');
      },
      'cloud_decrypt_failed',
    ],
    [
      'the tmp id differs from the AAD',
      (p) => {
        p.tmpId = `${p.tmpId}x`;
      },
      'cloud_aad_mismatch',
    ],
  ];

  it.each(refusals)('are refused when %s, and nothing is stored or relayed', async (name, tamper, error) => {
    const annSocket = await openSocket(h, ann.token);
    const benSocket = await openSocket(h, ben.token);
    const benSeen = collect(benSocket, 'group:message');
    const text = `секрет: ${name}`;
    const payload = await sealedMessage({
      chanel: `chat:${groupId}`,
      aadChanel: name.includes('another room') ? `chat:${otherGroupId}` : undefined,
      sender: ann,
      text,
    });
    tamper(payload);
    const ack = await sendMessage(annSocket, 'group:message', payload);
    expect(ack).toEqual({ tmpId: payload.tmpId, error });
    await settle(annSocket);
    await settle(benSocket);
    expect(benSeen).toEqual([]);
    const history = await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${ann.id}&limit=100`, { token: ann.token });
    expect(history.body.messages.map((m: WireRecord) => m.text)).not.toContain(text);
  });

  it('a sealed direct message whose AAD names a third user is refused', async () => {
    const annSocket = await openSocket(h, ann.token);
    const payload = await sealedMessage({ chanel: `user:${ben.id}`, aadChanel: `user:${ann.id + 1000}`, sender: ann, text: 'не туда' });
    const ack = await sendMessage(annSocket, 'new message', payload);
    expect(ack.error).toBe('cloud_aad_mismatch');
  });

  it('plain messages are accepted too and reach the peer of a direct chat', async () => {
    const annSocket = await openSocket(h, ann.token);
    const benSocket = await openSocket(h, ben.token);
    const benSeen = collect(benSocket, 'new message');
    const t = tmpId();
    const ack = await sendMessage(annSocket, 'new message', {
      tmpId: t,
      id: t,
      from: String(ann.id),
      kind: 'text',
      text: 'открытым текстом',
      chanel: `user:${ben.id}`,
      to: String(ben.id),
    });
    expect(ack).toMatchObject({ tmpId: t });
    expect(ack.error).toBeUndefined();
    await settle(annSocket);
    await settle(benSocket);
    expect(benSeen).toHaveLength(1);
    expect(benSeen[0]).toMatchObject({ text: 'открытым текстом', from: String(ann.id), to: String(ben.id) });
  });
});

describe('encrypted uploads', () => {
  it('open only with the file name and type the form declares', async () => {
    const bytes = webcrypto.getRandomValues(new Uint8Array(3000));
    const session = 'media_1712345678901_ab12cd34';
    const aad = cloudUploadAad({ sessionId: session, fileName: 'фото.jpg', mime: 'image/jpeg' });
    const { sealed, envelope } = await seal(serverJwk, session, aad, bytes, CLOUD_UPLOAD_SCHEME);
    const form = { ...envelope, enc_client_public_jwk: JSON.stringify(envelope.enc_client_public_jwk) };
    const opened = openUploadEnvelope(h.server.ctx, form, sealed, { fileName: 'фото.jpg', mime: 'image/jpeg' });
    expect(Buffer.compare(opened, Buffer.from(bytes))).toBe(0);
    expect(() => openUploadEnvelope(h.server.ctx, form, sealed, { fileName: 'other.jpg', mime: 'image/jpeg' })).toThrow(CloudEnvelopeError);
    expect(() => openUploadEnvelope(h.server.ctx, form, sealed, { fileName: 'фото.jpg', mime: 'text/html' })).toThrow(CloudEnvelopeError);
  });
});
