// Sticker messages: only catalogue stickers, and only files within the sticker limits.
import { gzipSync } from 'node:zlib';
import { beforeAll, describe, expect, it } from 'vitest';
import { api, groupText, openSocket, seedChat, seedUsers, sendMessage, useHarness, type TestUser } from '../testing/harness';
import { countStickerLayers } from '../../../client/shared/stickerLimits';
import { stickerWithinLimits } from './media/stickerLimits';

/** A Lottie animation of `count` small shape layers; `extra` members are added to it. */
function animation(count: number, extra: Record<string, unknown> = {}): Record<string, unknown> {
  const layer = { ty: 4, ks: {}, shapes: [{ ty: 'rc', s: { a: 0, k: [8, 8] } }], ip: 0, op: 60 };
  return { v: '5.7.4', fr: 60, w: 512, h: 512, layers: Array.from({ length: count }, () => layer), ...extra };
}
const bytes = (value: unknown) => Buffer.from(JSON.stringify(value), 'utf8');
/** An animation whose top layer uses composition "c" `uses` times, "c" having `inner` layers. */
const nested = (inner: number, uses: number) => ({
  ...animation(0),
  assets: [{ id: 'c', layers: animation(inner).layers }],
  layers: Array.from({ length: uses }, () => ({ ty: 0, refId: 'c' })),
});

describe('sticker file limits', () => {
  it.each<[string, Uint8Array, boolean]>([
    ['a small plain animation', bytes(animation(3)), true],
    ['a small gzip animation', gzipSync(bytes(animation(3))), true],
    ['1,000 layers, compressed', gzipSync(bytes(animation(1000))), true],
    ['1,001 layers, compressed under 64 KiB', gzipSync(bytes(animation(1001))), false],
    ['a composition of 600 layers used twice', gzipSync(bytes(nested(600, 2))), false],
    [
      'a composition that uses itself',
      bytes({ ...animation(0), assets: [{ id: 'c', layers: [{ refId: 'c' }] }], layers: [{ refId: 'c' }] }),
      false,
    ],
    [
      'a stored file over 64 KiB',
      gzipSync(Buffer.from(JSON.stringify(animation(1, { pad: [...Array(40_000).keys()].map(String) })))),
      false,
    ],
    ['more than 2 MiB once inflated', gzipSync(bytes(animation(1, { pad: 'x'.repeat(3 * 1024 * 1024) }))), false],
    ['no JSON', Buffer.from('это не анимация'), false],
    ['a JSON list', bytes([1, 2, 3]), false],
    ['nothing', new Uint8Array(0), false],
  ])('%s: %s', (_name, file, ok) => {
    expect(stickerWithinLimits(file)).toBe(ok);
  });

  it('counts a nested composition each time it is used', () => {
    expect(countStickerLayers(nested(10, 3))).toBe(3 + 30);
  });
});

describe('sticker messages', () => {
  const h = useHarness();
  let ann: TestUser;
  let ben: TestUser;
  let group: number;
  let catalogue: string[];
  beforeAll(async () => {
    [ann, ben] = seedUsers(h, 'ann_st', 'ben_st');
    group = seedChat(h, 'group', [ann, ben]);
    catalogue = (await api(h, 'GET', '/api/emojis')).body.items.map((s: { url: string }) => s.url);
  });
  const send = async (extra: Record<string, unknown>) => {
    const socket = await openSocket(h, ann.token);
    const ack = await sendMessage(socket, 'group:message', groupText(ann, group, '', { text: null, ...extra }));
    socket.disconnect();
    return ack.error ?? 'ok';
  };

  it.each<[string, () => Record<string, unknown>, string]>([
    ['a catalogue sticker', () => ({ kind: 'sticker', file_url: catalogue[0] }), 'ok'],
    ['a catalogue sticker given on our own host', () => ({ kind: 'sticker', file_url: `${h.origin}${catalogue[0]}` }), 'ok'],
    ['a catalogue sticker given relative', () => ({ kind: 'sticker', file_url: catalogue[1].slice(1) }), 'ok'],
    ['an uploaded file as a sticker', () => ({ kind: 'sticker', file_url: '/uploads/bomb.tgs' }), 'bad_sticker'],
    [
      'an uploaded preview of a sticker',
      () => ({ kind: 'sticker', file_url: catalogue[0], preview_url: '/uploads/bomb.tgs' }),
      'bad_sticker',
    ],
    ['a GIF as a sticker', () => ({ kind: 'Sticker', file_url: '/gifs/cat.gif' }), 'bad_sticker'],
    [
      'an album of catalogue stickers',
      () => ({ kind: 'album', media: catalogue.map((url) => ({ kind: 'sticker', file_url: url })) }),
      'ok',
    ],
    [
      'an album with an uploaded sticker among them',
      () => ({
        kind: 'album',
        media: [
          { kind: 'sticker', file_url: catalogue[0] },
          { kind: 'sticker', file_url: '/uploads/bomb.tgs' },
        ],
      }),
      'bad_sticker',
    ],
    ['an uploaded picture that is no sticker', () => ({ kind: 'image', file_url: '/uploads/photo.png' }), 'ok'],
  ])('%s: %s', async (_name, extra, expected) => {
    expect(await send(extra())).toBe(expected);
  });

  it('an edit cannot turn a picture into a sticker of an uploaded file', async () => {
    const socket = await openSocket(h, ann.token);
    const ack = await sendMessage(
      socket,
      'group:message',
      groupText(ann, group, '', { text: null, kind: 'image', file_url: '/uploads/bomb.tgs' }),
    );
    const edit = await api(h, 'PUT', `/api/messages/${ack.id}`, { token: ann.token, json: { user_id: ann.id, kind: 'sticker' } });
    expect(edit).toEqual({ status: 400, body: { error: 'bad_sticker' } });
  });
});
