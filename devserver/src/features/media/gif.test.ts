import { describe, expect, it } from 'vitest';
import { encodeGif, lzwEncode } from './gif';
import { renderGif, seedGifs } from './seedArt';

// A straightforward GIF LZW decoder, written from the format's description, to check the encoder.
function lzwDecode(data: Uint8Array, minCodeSize: number, expected: number): number[] {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  let codeSize = minCodeSize + 1;
  let dict: number[][] = [];
  const reset = (): void => {
    dict = Array.from({ length: clear + 2 }, (_, i) => (i < clear ? [i] : []));
    codeSize = minCodeSize + 1;
  };
  reset();
  const out: number[] = [];
  let pos = 0;
  const read = (): number => {
    let code = 0;
    for (let i = 0; i < codeSize; i += 1) {
      const byte = data[(pos + i) >> 3];
      if (byte === undefined) throw new Error('ran out of data');
      code |= ((byte >> ((pos + i) & 7)) & 1) << i;
    }
    pos += codeSize;
    return code;
  };
  let prev: number[] | null = null;
  for (;;) {
    const code = read();
    if (code === clear) {
      reset();
      prev = null;
      continue;
    }
    if (code === end) break;
    let entry: number[];
    if (code < dict.length) entry = dict[code];
    else if (code === dict.length && prev) entry = [...prev, prev[0]];
    else throw new Error(`bad code ${code}`);
    out.push(...entry);
    if (prev && dict.length < 4096) {
      dict.push([...prev, entry[0]]);
      if (dict.length === 1 << codeSize && codeSize < 12) codeSize += 1;
    }
    prev = entry;
  }
  expect(out.length).toBe(expected);
  return out;
}

interface ParsedGif {
  width: number;
  height: number;
  frames: number[][];
  loops: boolean;
}

function parseGif(bytes: Uint8Array): ParsedGif {
  const text = (a: number, b: number): string => String.fromCharCode(...bytes.subarray(a, b));
  expect(text(0, 6)).toBe('GIF89a');
  const width = bytes[6] | (bytes[7] << 8);
  const height = bytes[8] | (bytes[9] << 8);
  const packed = bytes[10];
  let pos = 13 + (packed & 0x80 ? 3 * (1 << ((packed & 7) + 1)) : 0);
  const frames: number[][] = [];
  let loops = false;
  const subBlocks = (): Uint8Array => {
    const parts: number[] = [];
    while (bytes[pos] !== 0) {
      const len = bytes[pos];
      parts.push(...bytes.subarray(pos + 1, pos + 1 + len));
      pos += 1 + len;
    }
    pos += 1;
    return Uint8Array.from(parts);
  };
  for (;;) {
    const tag = bytes[pos];
    if (tag === 0x3b) break;
    if (tag === 0x21) {
      if (bytes[pos + 1] === 0xff && text(pos + 3, pos + 14) === 'NETSCAPE2.0') loops = true;
      pos += 2;
      subBlocks();
    } else if (tag === 0x2c) {
      const w = bytes[pos + 5] | (bytes[pos + 6] << 8);
      const h = bytes[pos + 7] | (bytes[pos + 8] << 8);
      const minCode = bytes[pos + 10];
      pos += 11;
      frames.push(lzwDecode(subBlocks(), minCode, w * h));
    } else {
      throw new Error(`unexpected block ${tag} at ${pos}`);
    }
  }
  return { width, height, frames, loops };
}

describe('GIF encoder', () => {
  it('LZW output decodes back to the input, also past a full code table', () => {
    let seed = 7;
    const noise = Uint8Array.from({ length: 20000 }, () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % 16;
    });
    const cases: Array<[string, Uint8Array, number]> = [
      ['single pixel', Uint8Array.of(3), 2],
      ['repeats (KwKwK case)', new Uint8Array(300).fill(1), 2],
      ['noise with table resets', noise, 4],
      ['all byte values', Uint8Array.from({ length: 2048 }, (_, i) => (i * 37) % 256), 8],
    ];
    for (const [name, input, minCode] of cases) {
      expect(lzwDecode(lzwEncode(input, minCode), minCode, input.length), name).toEqual([...input]);
    }
  });

  it('writes a looping GIF89a whose frames decode to the drawn pixels', () => {
    const a = Uint8Array.from({ length: 12 }, (_, i) => i % 3);
    const b = Uint8Array.from({ length: 12 }, (_, i) => (i * 5) % 3);
    const gif = parseGif(
      encodeGif({
        width: 4,
        height: 3,
        palette: [
          [0, 0, 0],
          [255, 0, 0],
          [0, 0, 255],
        ],
        frames: [
          { indices: a, delayCs: 10 },
          { indices: b, delayCs: 10 },
        ],
      }),
    );
    expect(gif).toEqual({ width: 4, height: 3, frames: [[...a], [...b]], loops: true });
  });

  it('refuses frames that do not match the image or palette', () => {
    const palette: Array<[number, number, number]> = [[0, 0, 0]];
    expect(() => encodeGif({ width: 2, height: 2, palette, frames: [{ indices: new Uint8Array(3), delayCs: 1 }] })).toThrow(
      'gif_bad_frame',
    );
    expect(() => encodeGif({ width: 1, height: 1, palette, frames: [{ indices: Uint8Array.of(1), delayCs: 1 }] })).toThrow('gif_bad_index');
  });

  it('every seed GIF is animated and decodes', () => {
    for (const seed of seedGifs()) {
      const parsed = parseGif(renderGif(seed));
      expect(parsed.frames.length, seed.slug).toBeGreaterThan(1);
      expect(new Set(parsed.frames.map((f) => f.join())).size, seed.slug).toBeGreaterThan(1);
    }
  });
});
