import nodeFs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { webcrypto } from 'node:crypto';
import { gunzipSync } from 'node:zlib';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  AES_NONCE_BYTES,
  AES_TAG_BITS,
  CLOUD_UPLOAD_NAME_PREFIX,
  CLOUD_UPLOAD_SCHEME,
  ECDH_SHARED_BITS,
  cloudSaltText,
  cloudUploadAad,
} from '../../../client/shared/cryptoScheme';
import { api, seedUser, useHarness, type TestUser, type WireRecord } from '../testing/harness';

const subtle = webcrypto.subtle;
const h = useHarness({ uploadLimit: 256 * 1024 });
let alice: TestUser;

/** Encrypts a file for the server's cloud key exactly as the client's upload does, and builds the form. */
async function sealedUploadForm(bytes: Uint8Array, fileName: string, mime: string, aadOverride?: { fileName: string; mime: string }) {
  const key = (await api(h, 'GET', '/api/crypto/server-key')).body;
  const serverKey = await subtle.importKey('jwk', key.public_jwk, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const eph = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const shared = await subtle.deriveBits({ name: 'ECDH', public: serverKey }, eph.privateKey, ECDH_SHARED_BITS);
  const sessionId = `media_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
  const hkdf = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  const aesKey = await subtle.deriveKey(
    {
      name: 'HKDF',
      hash: 'SHA-256',
      salt: new TextEncoder().encode(cloudSaltText(sessionId, key.enc_version)),
      info: new TextEncoder().encode(CLOUD_UPLOAD_SCHEME),
    },
    hkdf,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt'],
  );
  const nonce = webcrypto.getRandomValues(new Uint8Array(AES_NONCE_BYTES));
  const aad = cloudUploadAad({ sessionId, ...(aadOverride ?? { fileName, mime }) });
  const sealed = await subtle.encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: new TextEncoder().encode(aad), tagLength: AES_TAG_BITS },
    aesKey,
    bytes,
  );
  const jwk = await subtle.exportKey('jwk', eph.publicKey);
  const form = new FormData();
  form.append('file', new Blob([sealed], { type: 'application/octet-stream' }), `${CLOUD_UPLOAD_NAME_PREFIX}${sessionId}.bin`);
  form.append('enc_media', '1');
  form.append('enc_version', String(key.enc_version));
  form.append('enc_key_id', key.key_id);
  form.append('enc_session_id', sessionId);
  form.append('enc_nonce', Buffer.from(nonce).toString('base64'));
  form.append('enc_aad', aad);
  form.append('enc_client_public_jwk', JSON.stringify({ kty: 'EC', crv: 'P-256', x: jwk.x, y: jwk.y, ext: true }));
  form.append('orig_name', fileName);
  form.append('orig_mime', mime);
  return form;
}

/** GET with the path sent exactly as written (fetch would normalise dot segments away). */
function rawGet(rawPath: string): Promise<{ status: number; body: Buffer }> {
  const url = new URL(h.origin);
  return new Promise((resolve, reject) => {
    const req = https.request({ host: url.hostname, port: url.port, path: rawPath, method: 'GET' }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

async function download(url: string, headers: Record<string, string> = {}) {
  const res = await fetch(url, { headers });
  return { status: res.status, type: res.headers.get('content-type'), headers: res.headers, body: Buffer.from(await res.arrayBuffer()) };
}

beforeAll(async () => {
  alice = seedUser(h, 'alice');
});

describe('uploads', () => {
  it('opens an encrypted upload and serves the plain file byte for byte', async () => {
    const bytes = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 31 + 7) % 256);
    const form = await sealedUploadForm(bytes, 'отчёт.pdf', 'application/pdf');
    const res = await api(h, 'POST', `/api/upload?user_id=${alice.id}`, { token: alice.token, form });
    expect(res.status).toBe(200);
    expect(res.body).toMatchObject({ filename: 'отчёт.pdf', mime: 'application/pdf', size: bytes.length });
    expect(res.body.file_url).toMatch(new RegExp(`^${h.origin}/uploads/[0-9a-f]{32}\\.pdf$`));
    const got = await download(res.body.file_url);
    expect(got.status).toBe(200);
    expect(got.type).toBe('application/pdf');
    expect(got.body.equals(Buffer.from(bytes))).toBe(true);

    const part = await download(res.body.file_url, { Range: 'bytes=100-199' });
    expect(part.status).toBe(206);
    expect(part.body.equals(Buffer.from(bytes.subarray(100, 200)))).toBe(true);
  });

  it('refuses an upload whose authenticated data names another file, and tampered bytes', async () => {
    const bytes = new TextEncoder().encode('hello');
    const renamed = await sealedUploadForm(bytes, 'a.txt', 'text/plain', { fileName: 'b.txt', mime: 'text/plain' });
    const res = await api(h, 'POST', `/api/upload?user_id=${alice.id}`, { token: alice.token, form: renamed });
    expect(res.status).toBe(400);
    expect(res.body.error).toBe('cloud_aad_mismatch');

    const tampered = await sealedUploadForm(bytes, 'a.txt', 'text/plain');
    const file = tampered.get('file') as File;
    const flipped = new Uint8Array(await file.arrayBuffer());
    flipped[0] ^= 1;
    tampered.set('file', new Blob([flipped]), file.name);
    const bad = await api(h, 'POST', `/api/upload?user_id=${alice.id}`, { token: alice.token, form: tampered });
    expect(bad.status).toBe(400);
    expect(bad.body.error).toBe('cloud_decrypt_failed');
  });

  it('keeps a plain blob as sent, with an absolute address', async () => {
    const blob = Buffer.from('ciphertext of a secret attachment');
    const form = new FormData();
    form.append('file', new Blob([blob], { type: 'application/octet-stream' }), 'image_1712345678901.bin');
    const res = await api(h, 'POST', `/api/upload?user_id=${alice.id}`, { token: alice.token, form });
    expect(res.status).toBe(200);
    expect(res.body.file_url.startsWith(`${h.origin}/uploads/`)).toBe(true);
    expect((await download(res.body.file_url)).body.equals(blob)).toBe(true);
  });

  it('checks the acting user and the size limit', async () => {
    const bob = seedUser(h, 'bob');
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('x')]), 'x.bin');
    const cases: Array<[string, string | undefined, FormData, number]> = [
      ['no token', undefined, form, 401],
      ['another user', bob.token, form, 403],
    ];
    const big = new FormData();
    big.append('file', new Blob([Buffer.alloc(300 * 1024)]), 'big.bin');
    cases.push(['too large', alice.token, big, 413]);
    const noFile = new FormData();
    noFile.append('enc_media', '1');
    cases.push(['no file', alice.token, noFile, 400]);
    for (const [name, token, body, status] of cases) {
      const res = await api(h, 'POST', `/api/upload?user_id=${alice.id}`, { token, form: body });
      expect(res.status, name).toBe(status);
      expect(typeof res.body.error, name).toBe('string');
    }
  });
});

describe('stored files', () => {
  it.each([
    '/uploads/../devserver.sqlite',
    '/uploads/%2e%2e/devserver.sqlite',
    '/uploads/..%2fdevserver.sqlite',
    '/uploads/..%2Fkeys%2Fcloud-key.json',
    '/uploads/..%5ckeys%5ccloud-key.json',
    '/gifs/../keys/cloud-key.json',
    '/media/stickers/../../keys/cloud-key.json',
    '/avatars/%00.png',
    '/avatars/..',
    '/files/./../devserver.sqlite',
    '/uploads/%252e%252e/devserver.sqlite',
  ])('refuses %s', async (rawPath) => {
    const res = await rawGet(rawPath);
    expect([400, 404]).toContain(res.status);
    expect(res.body.toString('utf8')).not.toContain('private');
    expect(res.body.toString('utf8')).not.toContain('SQLite');
  });

  it('closes the file of a download the client abandons', async () => {
    const file = path.join(h.dataDir, 'files', 'large.bin');
    nodeFs.writeFileSync(file, Buffer.alloc(16 * 1024 * 1024, 1));
    const openHandles = () =>
      nodeFs.readdirSync('/proc/self/fd').filter((fd) => {
        try {
          return nodeFs.readlinkSync(`/proc/self/fd/${fd}`) === file;
        } catch {
          return false;
        }
      }).length;
    const url = new URL(h.origin);
    for (const range of [undefined, 'bytes=0-']) {
      await new Promise<void>((resolve, reject) => {
        const headers: Record<string, string> = range ? { Range: range } : {};
        const req = https.request({ host: url.hostname, port: url.port, path: '/files/large.bin', headers }, (res) => {
          res.once('data', () => {
            req.destroy();
            resolve();
          });
        });
        req.on('error', () => undefined);
        req.on('close', resolve);
        req.end();
        setTimeout(() => reject(new Error('no answer')), 3000);
      });
    }
    let open = openHandles();
    for (let i = 0; i < 40 && open > 0; i++) {
      await new Promise((r) => setTimeout(r, 50));
      open = openHandles();
    }
    expect(open).toBe(0);
  });

  it('serves seed files with their content types', async () => {
    const gif = await download(`${h.origin}/gifs/bounce.gif`);
    expect([gif.status, gif.type, gif.body.subarray(0, 6).toString('latin1')]).toEqual([200, 'image/gif', 'GIF89a']);
    expect((await download(`${h.origin}/gifs/missing.gif`)).status).toBe(404);
  });
});

describe('catalogues', () => {
  it('lists GIF categories and searches by query and category', async () => {
    const cats = await api(h, 'GET', '/api/gif/categories');
    expect(cats.status).toBe(200);
    const items = cats.body.items;
    expect(items.length).toBeGreaterThan(0);
    for (const c of items) {
      const inCategory = await api(h, 'GET', `/api/gifs?category_id=${encodeURIComponent(c.id)}`);
      expect(inCategory.body.items.length, c.id).toBe(c.gif_count);
    }
    const found = await api(h, 'GET', `/api/gifs?q=${encodeURIComponent('КВАДРАТ')}`);
    expect(found.body.items.map((g: WireRecord) => g.id).sort()).toEqual(['bounce', 'slide']);
    expect((await api(h, 'GET', '/api/gifs?q=nothing-like-this')).body.items).toEqual([]);
    const all = await api(h, 'GET', '/api/gifs');
    for (const g of all.body.items) expect((await download(`${h.origin}${g.url}`)).status, g.url).toBe(200);
  });

  it('lists stickers whose .tgs is the gzip of its Lottie JSON', async () => {
    const stickers = (await api(h, 'GET', '/api/emojis')).body.items;
    expect(stickers.some((s: WireRecord) => s.url.endsWith('.tgs'))).toBe(true);
    expect(stickers.some((s: WireRecord) => s.url.endsWith('.json'))).toBe(true);
    for (const s of stickers) {
      const json = await download(`${h.origin}${s.json_url}`);
      const tgs = await download(`${h.origin}${s.tgs_url}`);
      const lottie = JSON.parse(json.body.toString('utf8'));
      expect(lottie).toMatchObject({ w: 512, h: 512 });
      expect(lottie.layers.length).toBeGreaterThan(0);
      expect(lottie.op).toBeGreaterThan(lottie.ip);
      expect(gunzipSync(tgs.body).equals(json.body)).toBe(true);
    }
  });
});
