import { beforeEach, describe, expect, it } from 'vitest';
import { configureServerOrigin } from '../core/config';
import { installFakeHost, type FakeHost, type FakeHttpRequest } from '../testing/fakeHost';
import { clearServerKeyCache } from './cloudCrypto';
import { attachmentKindOf, guessMimeType, loadGifCategories, multipartForm, normaliseGif, searchGifs, uploadFile } from './media';
import { normaliseSticker } from './stickers';

const ORIGIN = 'https://qir.test:3010';
let host: FakeHost;
let serverJwk: JsonWebKey;

beforeEach(async () => {
  configureServerOrigin(ORIGIN);
  clearServerKeyCache();
  host = installFakeHost();
  const pair = (await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits'])) as CryptoKeyPair;
  serverJwk = await crypto.subtle.exportKey('jwk', pair.publicKey);
});

async function formOf(request: FakeHttpRequest): Promise<FormData> {
  const body = Uint8Array.from(request.data ?? []);
  return new Response(body, { headers: { 'content-type': request.headerMap['content-type'] } }).formData();
}

describe('guessMimeType', () => {
  it.each([
    ['scan.PDF', 'doc', 'application/pdf'],
    ['a.zip', 'doc', 'application/zip'],
    ['a.mp4', 'doc', 'video/mp4'],
    ['a.mp3', 'doc', 'audio/mpeg'],
    ['a.wav', 'doc', 'audio/wav'],
    ['a.doc', 'doc', 'application/msword'],
    ['a.DOCX', 'doc', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
    ['a.png', 'doc', 'application/octet-stream'],
    ['noext', 'image', 'image/jpeg'],
    ['a.PNG', 'image', 'image/png'],
    ['a.webp', 'image', 'image/webp'],
    ['a.gif', 'image', 'image/gif'],
    ['a.pdf', 'image', 'image/jpeg'],
  ])('%s with hint %s', (name, hint, type) => {
    expect(guessMimeType(name, hint)).toBe(type);
  });
});

describe('attachmentKindOf', () => {
  it.each([
    ['clip.gif', 'application/octet-stream', 'gif'],
    ['x', 'IMAGE/GIF', 'gif'],
    ['x.png', 'image/png', 'image'],
    ['x', 'video/webm', 'video'],
    ['x', 'audio/ogg', 'audio'],
    ['x.pdf', 'application/pdf', 'doc'],
    ['x', '', 'doc'],
  ])('%s (%s) is %s', (name, type, kind) => {
    expect(attachmentKindOf({ name, type })).toBe(kind);
  });
});

describe('multipartForm', () => {
  async function parse(form: ReturnType<typeof multipartForm>): Promise<FormData> {
    return new Response(form.bytes, { headers: { 'content-type': form.contentType } }).formData();
  }

  it('carries every byte value of a file and texts as a browser form would', async () => {
    const bytes = Uint8Array.from({ length: 1024 + 1 }, (_, i) => i % 256);
    const encoded = multipartForm([
      ['file', { name: 'cloud_upload_x.bin', type: 'application/octet-stream', bytes }],
      ['json', '{"a":"б"}'],
      ['empty', ''],
    ]);
    const form = await parse(encoded);
    const file = form.get('file') as File;
    expect(file.name).toBe('cloud_upload_x.bin');
    expect(file.type).toBe('application/octet-stream');
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(bytes);
    expect(form.get('json')).toBe('{"a":"б"}');
    const boundary = encoded.contentType.split('boundary=')[1];
    expect(new TextDecoder().decode(encoded.bytes)).toContain(`name="empty"\r\n\r\n\r\n--${boundary}--`);
  });

  it.each([
    ['a "quoted" name', 'a %22quoted%22 name'],
    ['two\r\nlines', 'two%0D%0Alines'],
  ])('escapes %j in part names as the browser does', (name, escaped) => {
    const text = new TextDecoder().decode(multipartForm([[name, 'v']]).bytes);
    expect(text).toContain(`name="${escaped}"`);
    expect(text).not.toContain(name);
  });

  it('picks a new boundary each time and ends the body with it', () => {
    const first = multipartForm([['a', '1']]);
    const second = multipartForm([['a', '1']]);
    expect(first.contentType).not.toBe(second.contentType);
    const boundary = first.contentType.split('boundary=')[1];
    expect(boundary.length).toBeGreaterThanOrEqual(24);
    expect(new TextDecoder().decode(first.bytes).endsWith(`\r\n--${boundary}--\r\n`)).toBe(true);
  });
});

describe('uploadFile', () => {
  function serve(uploadAnswer: { status?: number; body?: unknown }) {
    host.onHttp((request) => {
      if (request.url.endsWith('/api/crypto/server-key')) return { body: { key_id: 'k1', enc_version: 1, public_jwk: serverJwk } };
      return uploadAnswer;
    });
  }

  it('posts the encrypted file and the envelope fields in order', async () => {
    serve({ body: { file_url: '/uploads/x.bin', mime: 'image/png' } });
    const file = new File([new Uint8Array([9, 8, 7])], 'кот.png', { type: 'image/png' });
    const answer = await uploadFile('7 8', file, 'кот.png', 'image');
    expect(answer.file_url).toBe('/uploads/x.bin');

    const upload = host.requests.find((r) => r.url.includes('/api/upload'))!;
    expect(upload.method).toBe('POST');
    expect(upload.url).toBe(`${ORIGIN}/api/upload?user_id=7%208`);
    expect(upload.headerMap.accept).toBe('application/json');
    const form = await formOf(upload);
    expect([...form.keys()]).toEqual([
      'file',
      'enc_media',
      'enc_version',
      'enc_key_id',
      'enc_session_id',
      'enc_nonce',
      'enc_aad',
      'enc_client_public_jwk',
      'orig_name',
      'orig_mime',
    ]);
    const sessionId = form.get('enc_session_id') as string;
    expect(sessionId).toMatch(/^media_\d+_[0-9a-z]{8}$/);
    const sent = form.get('file') as File;
    expect(sent.name).toBe(`cloud_upload_${sessionId}.png`);
    expect(sent.type).toBe('application/octet-stream');
    expect(sent.size).toBe(3 + 16);
    expect(form.get('enc_media')).toBe('1');
    expect(form.get('enc_version')).toBe('1');
    expect(form.get('enc_key_id')).toBe('k1');
    expect(form.get('enc_aad')).toBe(`{"v":1,"session_id":"${sessionId}","file_name":"кот.png","mime":"image/png"}`);
    expect(Object.keys(JSON.parse(form.get('enc_client_public_jwk') as string))).toEqual(['kty', 'crv', 'x', 'y', 'ext']);
    expect([form.get('orig_name'), form.get('orig_mime')]).toEqual(['кот.png', 'image/png']);
  });

  it('names unnamed content and guesses its type from the hint', async () => {
    serve({ body: { file_url: 'u' } });
    await uploadFile('1', new Uint8Array([1]), '  ', 'image');
    const form = await formOf(host.requests.find((r) => r.url.includes('/api/upload'))!);
    expect(form.get('orig_name')).toMatch(/^upload_\d+\.jpg$/);
    expect(form.get('orig_mime')).toBe('image/jpeg');
    expect((form.get('file') as File).name).toMatch(/^cloud_upload_media_.*\.jpg$/);
  });

  it.each([
    ['200 without file_url, with error', 200, { error: 'quota_exceeded' }, 'quota_exceeded'],
    ['200 without file_url', 200, { ok: true }, 'upload_http_200'],
    ['413 with error', 413, { error: 'too_large' }, 'too_large'],
    ['500 with a page', 500, '<html>oops</html>', 'upload_http_500'],
  ])('fails on %s', async (_name, status, body, message) => {
    serve({ status, body });
    await expect(uploadFile('1', new File(['a'], 'a.txt'), 'a.txt', 'doc')).rejects.toThrow(message);
  });

  it('fails without uploading when the server key is unavailable', async () => {
    host.onHttp(() => ({ status: 502, body: '' }));
    await expect(uploadFile('1', new File(['a'], 'a.txt'), null, 'doc')).rejects.toThrow('cloud_server_key_fetch_failed_502');
    expect(host.requests.some((r) => r.url.includes('/api/upload'))).toBe(false);
  });
});

describe('GIF catalogue', () => {
  it.each([
    [
      'a bare array',
      [{ id: 'cats', name_ru: 'Коты', gif_count: 4 }, { slug: 'dogs', name_en: 'Dogs' }, { name: 'x' }],
      [
        { id: 'cats', title: 'Коты', count: 4 },
        { id: 'dogs', title: 'Dogs', count: 0 },
      ],
    ],
    ['an object with items', { items: [{ id: 1 }] }, [{ id: '1', title: 'GIF', count: 0 }]],
    ['an object without items', { categories: [{ id: 1 }] }, []],
  ])('accepts categories as %s', async (_name, body, expected) => {
    host.onHttp(() => ({ body }));
    expect(await loadGifCategories()).toEqual(expected);
  });

  it('gives no categories on an answer outside 2xx', async () => {
    host.onHttp(() => ({ status: 500, body: [{ id: 1 }] }));
    expect(await loadGifCategories()).toEqual([]);
  });

  it('searches with trimmed parameters and resolves relative addresses', async () => {
    host.onHttp(() => ({
      body: {
        items: [
          { file: 'gifs/cat.gif', title_ru: 'Кот' },
          { id: 'x', preview_url: 'p.gif' },
        ],
      },
    }));
    const gifs = await searchGifs('  кот ', ' 3 ');
    expect(gifs).toEqual([{ id: 'gifs/cat.gif', title: 'Кот', url: `${ORIGIN}/gifs/cat.gif`, preview: `${ORIGIN}/gifs/cat.gif` }]);
    const url = new URL(host.requests[0].url);
    expect(url.pathname).toBe('/api/gifs');
    expect([url.searchParams.get('q'), url.searchParams.get('category_id')]).toEqual(['кот', '3']);
    await searchGifs('   ', '');
    expect(host.requests[1].url).toBe(`${ORIGIN}/api/gifs`);
  });

  it.each([
    [
      'GIF',
      normaliseGif,
      { id: ' ', slug: 'cat', url: '  ', file: 'gifs/cat.gif', title_ru: ' ', title: 'Кот', preview_url: '\t' },
      { id: 'cat', title: 'Кот', url: `${ORIGIN}/gifs/cat.gif`, preview: `${ORIGIN}/gifs/cat.gif` },
    ],
    [
      'sticker',
      normaliseSticker,
      { id: ' ', slug: 's', url: ' ', anim_url: 'st/a.tgs', title: '  ', emoji: '🙂', preview_url: ' ', thumb_url: 't.png' },
      { id: 's', title: '🙂', url: `${ORIGIN}/st/a.tgs`, preview: `${ORIGIN}/t.png` },
    ],
  ])('a %s entry skips blank candidates in every chain', (_name, normalise, raw, expected) => {
    expect((normalise as (raw: unknown) => unknown)(raw)).toEqual(expected);
  });

  it('gives no GIFs on an answer outside 2xx and raises transport failures', async () => {
    host.answerNext({ status: 404, body: { items: [{ url: 'a.gif' }] } }, { sendError: 'connection refused' });
    expect(await searchGifs('a')).toEqual([]);
    await expect(searchGifs('a')).rejects.toThrow('connection refused');
  });
});
