import { deflate, deflateRaw, gzip } from 'pako';
import { beforeEach, describe, expect, it } from 'vitest';
import { configureServerOrigin } from '../core/config';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { STICKER_BODY_LIMIT, STICKER_LAYER_LIMIT, STICKER_TEXT_LIMIT, countStickerLayers } from '../shared/stickerLimits';
import { fetchStickerAnimation, isLottieUrl, loadStickers, parseStickerData } from './stickers';
import { manyLayerSticker } from '../testing/stickerFiles';

const ORIGIN = 'https://qir.test:3010';
const animation = { v: '5.7.4', fr: 60, w: 512, h: 512, layers: [], nm: 'Стикер' };
const json = new TextEncoder().encode(JSON.stringify(animation));

let host: FakeHost;
beforeEach(() => {
  configureServerOrigin(ORIGIN);
  host = installFakeHost();
});

describe('isLottieUrl', () => {
  it.each([
    ['https://x/a.json', true],
    ['https://x/a.TGS', true],
    [' /s/b.tgs ', true],
    ['https://x/a.webp', false],
    ['https://x/a.json?v=1', false],
    ['', false],
    [null, false],
  ])('%s → %s', (url, expected) => {
    expect(isLottieUrl(url)).toBe(expected);
  });
});

describe('sticker data', () => {
  it.each([
    ['plain JSON', json, animation],
    ['gzip-compressed JSON', gzip(json), animation],
    ['zlib-compressed JSON', deflate(json), animation],
    ['a raw DEFLATE stream', deflateRaw(json), null],
    ['a body that is not JSON', new TextEncoder().encode('<html>404</html>'), null],
    ['gzip of a text that is not JSON', gzip(new TextEncoder().encode('nope')), null],
    ['an empty body', new Uint8Array(0), null],
  ])('%s', (_name, bytes, expected) => {
    expect(parseStickerData(bytes)).toEqual(expected);
  });

  it('fetches through the host bridge without looking at the status', async () => {
    host.answerNext({ status: 404, body: gzip(json) });
    expect(await fetchStickerAnimation(`${ORIGIN}/stickers/a.tgs`)).toEqual(animation);
    expect(host.requests[0].headerMap.accept).toBe('application/json,*/*');
    expect(host.requests[0].max_redirections).toBe(4);
  });

  it('inflates up to the text limit and refuses a sticker past it, compressed or plain', () => {
    const padded = (length: number) => {
      const bytes = new Uint8Array(length).fill(0x20);
      bytes.set(json);
      return bytes;
    };
    expect(parseStickerData(gzip(padded(4096)), { text: 4096 })).toEqual(animation);
    expect(parseStickerData(gzip(padded(4097)), { text: 4096 })).toBeNull();
    expect(parseStickerData(padded(4096), { text: 4096 })).toEqual(animation);
    expect(parseStickerData(padded(4097), { text: 4096 })).toBeNull();
  });

  it('stops inflating a small file that would grow past 2 MiB', () => {
    const text = new Uint8Array(STICKER_TEXT_LIMIT + 1).fill(0x20);
    text.set(json);
    const bomb = gzip(text, { level: 9 });
    expect(bomb.length).toBeLessThan(STICKER_BODY_LIMIT);
    expect(parseStickerData(bomb)).toBeNull();
  });

  it('refuses a small compressed file of twenty thousand layers, and takes one at the layer limit', () => {
    const bomb = gzip(manyLayerSticker(20_000), { level: 9 });
    expect(bomb.length).toBeLessThan(STICKER_BODY_LIMIT);
    expect(parseStickerData(bomb)).toBeNull();
    expect(parseStickerData(gzip(manyLayerSticker(STICKER_LAYER_LIMIT)))).not.toBeNull();
    expect(parseStickerData(gzip(manyLayerSticker(STICKER_LAYER_LIMIT + 1)))).toBeNull();
  });

  it('reads at most the body limit and then gives up on the sticker', async () => {
    const big = new Uint8Array(STICKER_BODY_LIMIT + 1).fill(0x20);
    big.set(json);
    const chunk = 64 * 1024;
    const chunks = Array.from({ length: Math.ceil(big.length / chunk) }, (_, i) => big.subarray(i * chunk, (i + 1) * chunk));
    host.answerNext({ chunks });
    expect(await fetchStickerAnimation(`${ORIGIN}/stickers/big.json`)).toBeNull();
    const reads = host.calls.filter((call) => call.command === 'http_read_body').length;
    expect(reads).toBeLessThanOrEqual(STICKER_BODY_LIMIT / chunk + 1);
    expect(host.calls.some((call) => call.command === 'http_cancel_body')).toBe(true);

    host.answerNext({ chunks: chunks.slice(0, STICKER_BODY_LIMIT / chunk) });
    expect(await fetchStickerAnimation(`${ORIGIN}/stickers/limit.json`)).toEqual(animation);
  });

  it('gives nothing when the fetch fails', async () => {
    host.answerNext({ sendError: 'connection refused' });
    expect(await fetchStickerAnimation(`${ORIGIN}/stickers/a.tgs`)).toBeNull();
  });
});

describe('sticker layer count', () => {
  const layer = (refId?: string) => (refId === undefined ? { ty: 4 } : { ty: 0, refId });
  const layers = (count: number, refId?: string) => Array.from({ length: count }, () => layer(refId));
  it.each([
    ['no layers member', {}, 0],
    ['top-level layers', { layers: layers(3) }, 3],
    ['a composition used twice', { layers: layers(2, 'c'), assets: [{ id: 'c', layers: layers(4) }] }, 2 + 2 * 4],
    ['an asset that is a picture', { layers: layers(2, 'img'), assets: [{ id: 'img', p: 'a.png' }] }, 2],
    [
      'compositions nested three deep, ten of each',
      {
        layers: layers(10, 'a'),
        assets: [
          { id: 'a', layers: layers(10, 'b') },
          { id: 'b', layers: layers(10) },
        ],
      },
      STICKER_LAYER_LIMIT + 1,
    ],
    ['a composition that uses itself', { layers: layers(1, 'a'), assets: [{ id: 'a', layers: layers(1, 'a') }] }, STICKER_LAYER_LIMIT + 1],
    [
      'two compositions that use each other',
      {
        layers: layers(1, 'a'),
        assets: [
          { id: 'a', layers: layers(1, 'b') },
          { id: 'b', layers: layers(1, 'a') },
        ],
      },
      STICKER_LAYER_LIMIT + 1,
    ],
    ['a layers member that is no list', { layers: { 0: {} } }, 0],
  ])('%s', (_name, data, expected) => {
    expect(countStickerLayers(data as Record<string, unknown>)).toBe(expected);
  });
});

describe('sticker catalogue', () => {
  it('normalises items and drops those without an address', async () => {
    host.onHttp(() => ({
      body: {
        items: [
          { id: 3, emoji: '🙂', anim_url: 'stickers/smile.tgs' },
          { slug: 'cat', file: '/s/cat.webp', thumb_url: 'https://cdn/t.png' },
          { id: 4, title: 'пусто' },
        ],
      },
    }));
    expect(await loadStickers()).toEqual([
      { id: '3', title: '🙂', url: `${ORIGIN}/stickers/smile.tgs`, preview: null },
      { id: 'cat', title: '/s/cat.webp', url: `${ORIGIN}/s/cat.webp`, preview: 'https://cdn/t.png' },
    ]);
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/emojis`);
  });

  it('gives an empty list outside 2xx', async () => {
    host.onHttp(() => ({ status: 503, body: { items: [{ url: 'a.tgs' }] } }));
    expect(await loadStickers()).toEqual([]);
  });
});
