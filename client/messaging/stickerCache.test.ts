import { gzip } from 'pako';
import { describe, expect, it } from 'vitest';
import { ApiError } from '../core/apiError';
import { deferred, type Deferred } from '../testing/deferred';
import { manyLayerSticker } from '../testing/stickerFiles';
import { createStickerCache } from './stickerCache';
import { parseStickerData } from './stickers';

/** A cache whose reads the test answers by hand, counting every read and parse. */
function heldCache(limit = 8) {
  const reads: { url: string; held: Deferred<Uint8Array> }[] = [];
  let parses = 0;
  const cache = createStickerCache({
    read: (url) => {
      const held = deferred<Uint8Array>();
      reads.push({ url, held });
      return held.promise;
    },
    parse: (bytes) => {
      parses += 1;
      return parseStickerData(bytes);
    },
    limit,
  });
  return { cache, reads, parses: () => parses };
}

const file = (name: string) => new TextEncoder().encode(JSON.stringify({ v: '5.7.4', layers: [], nm: name }));

describe('sticker cache', () => {
  it('reads and parses an address once for every view that asks, at once or later', async () => {
    const { cache, reads, parses } = heldCache();
    const asked = Array.from({ length: 20 }, () => cache.get('a.tgs'));
    expect(reads).toHaveLength(1);
    reads[0].held.resolve(gzip(file('a')));
    const answers = await Promise.all(asked);
    expect(new Set(answers).size).toBe(1);
    expect(answers[0]).toMatchObject({ nm: 'a' });
    expect(await cache.get('a.tgs')).toBe(answers[0]);
    expect(reads).toHaveLength(1);
    expect(parses()).toBe(1);
  });

  it('keeps a refused file refused: a layer bomb and a body past the limit are read once', async () => {
    const { cache, reads } = heldCache();
    const bomb = cache.get('bomb.tgs');
    reads[0].held.resolve(gzip(manyLayerSticker(20_000)));
    expect(await bomb).toBeNull();
    const big = cache.get('big.tgs');
    reads[1].held.reject(new ApiError('body_too_large'));
    expect(await big).toBeNull();
    expect(await Promise.all([cache.get('bomb.tgs'), cache.get('big.tgs')])).toEqual([null, null]);
    expect(reads).toHaveLength(2);
  });

  it('forgets a file that could not be fetched, so a later view tries again', async () => {
    const { cache, reads } = heldCache();
    const first = cache.get('a.tgs');
    reads[0].held.reject(new ApiError('request_timeout'));
    expect(await first).toBeNull();
    const second = cache.get('a.tgs');
    expect(reads).toHaveLength(2);
    reads[1].held.resolve(file('a'));
    expect(await second).toMatchObject({ nm: 'a' });
  });

  it('keeps at most its bound of addresses, dropping the least recently used', async () => {
    const { cache, reads } = heldCache(2);
    void cache.get('one');
    void cache.get('two');
    void cache.get('one');
    void cache.get('three');
    expect(cache.addresses()).toEqual(['one', 'three']);
    void cache.get('two');
    expect(reads.map((read) => read.url)).toEqual(['one', 'two', 'three', 'two']);
  });
});
