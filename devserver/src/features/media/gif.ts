// A small GIF89a encoder for the animated GIFs of the seed catalogue: indexed frames over one
// global palette, LZW-compressed, looping forever.

export type Rgb = readonly [number, number, number];

export interface GifFrame {
  /** One palette index per pixel, row by row, width × height entries. */
  readonly indices: Uint8Array;
  /** Frame delay in hundredths of a second. */
  readonly delayCs: number;
}

export interface GifImage {
  readonly width: number;
  readonly height: number;
  /** At most 256 colours. */
  readonly palette: readonly Rgb[];
  readonly frames: readonly GifFrame[];
}

class ByteWriter {
  private chunks: number[] = [];
  byte(b: number): void {
    this.chunks.push(b & 0xff);
  }
  word(w: number): void {
    this.byte(w & 0xff);
    this.byte((w >> 8) & 0xff);
  }
  bytes(bs: ArrayLike<number>): void {
    for (let i = 0; i < bs.length; i += 1) this.byte(bs[i]);
  }
  ascii(text: string): void {
    for (let i = 0; i < text.length; i += 1) this.byte(text.charCodeAt(i));
  }
  result(): Uint8Array {
    return Uint8Array.from(this.chunks);
  }
}

/** Bits needed to index the palette, at least 1 (a GIF colour table has 2^(n) entries, n ≥ 1). */
function paletteBits(colours: number): number {
  let bits = 1;
  while (1 << bits < colours) bits += 1;
  return bits;
}

/**
 * LZW-compresses palette indices as GIF image data: variable-width codes packed least significant
 * bit first, starting with a clear code, resetting when the 4096-entry table is full.
 */
export function lzwEncode(indices: Uint8Array, minCodeSize: number): Uint8Array {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  const out: number[] = [];
  let bitBuffer = 0;
  let bitCount = 0;
  let codeSize = minCodeSize + 1;
  let next = end + 1;
  const table = new Map<number, number>();

  const emit = (code: number): void => {
    bitBuffer |= code << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      out.push(bitBuffer & 0xff);
      bitBuffer >>>= 8;
      bitCount -= 8;
    }
  };

  emit(clear);
  if (indices.length > 0) {
    let prefix = indices[0];
    for (let i = 1; i < indices.length; i += 1) {
      const k = indices[i];
      const key = prefix * 256 + k;
      const known = table.get(key);
      if (known !== undefined) {
        prefix = known;
        continue;
      }
      emit(prefix);
      if (next === 4096) {
        emit(clear);
        table.clear();
        next = end + 1;
        codeSize = minCodeSize + 1;
      } else {
        if (next >= 1 << codeSize) codeSize += 1;
        table.set(key, next);
        next += 1;
      }
      prefix = k;
    }
    emit(prefix);
  }
  emit(end);
  if (bitCount > 0) out.push(bitBuffer & 0xff);
  return Uint8Array.from(out);
}

export function encodeGif(image: GifImage): Uint8Array {
  const { width, height, palette, frames } = image;
  if (width < 1 || height < 1 || width > 0xffff || height > 0xffff) throw new Error('gif_bad_size');
  if (palette.length < 1 || palette.length > 256) throw new Error('gif_bad_palette');
  if (frames.length < 1) throw new Error('gif_no_frames');
  const bits = paletteBits(palette.length);
  const w = new ByteWriter();

  w.ascii('GIF89a');
  w.word(width);
  w.word(height);
  w.byte(0x80 | ((bits - 1) << 4) | (bits - 1)); // global table, colour resolution, table size
  w.byte(0); // background colour index
  w.byte(0); // pixel aspect ratio
  for (let i = 0; i < 1 << bits; i += 1) {
    const c = palette[i] ?? [0, 0, 0];
    w.bytes(c);
  }
  // Loop forever.
  w.bytes([0x21, 0xff, 0x0b]);
  w.ascii('NETSCAPE2.0');
  w.bytes([0x03, 0x01, 0x00, 0x00, 0x00]);

  const minCodeSize = Math.max(2, bits);
  for (const frame of frames) {
    if (frame.indices.length !== width * height) throw new Error('gif_bad_frame');
    for (const index of frame.indices) if (index >= palette.length) throw new Error('gif_bad_index');
    // Graphic control: dispose to background, no transparency.
    w.bytes([0x21, 0xf9, 0x04, 0x08]);
    w.word(Math.max(0, Math.min(0xffff, Math.round(frame.delayCs))));
    w.bytes([0x00, 0x00]);
    // Image descriptor covering the whole screen, no local table, not interlaced.
    w.byte(0x2c);
    w.word(0);
    w.word(0);
    w.word(width);
    w.word(height);
    w.byte(0);
    w.byte(minCodeSize);
    const data = lzwEncode(frame.indices, minCodeSize);
    for (let at = 0; at < data.length; at += 255) {
      const block = data.subarray(at, at + 255);
      w.byte(block.length);
      w.bytes(block);
    }
    w.byte(0);
  }
  w.byte(0x3b);
  return w.result();
}
