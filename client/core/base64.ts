// Standard base64 <-> bytes, the form request and answer bodies take on the host bridge. Both ways go
// through lookup tables: no intermediate binary string, and several times faster than btoa/atob with a
// copy loop.
const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// Value of every UTF-16 code unit: 0..63 for the alphabet, -1 for the rest.
const BASE64_VALUES = (() => {
  const values = new Int8Array(65536).fill(-1);
  for (let i = 0; i < 64; i++) values[BASE64_ALPHABET.charCodeAt(i)] = i;
  return values;
})();
// The two characters of every 12-bit value, laid out so that one 16-bit store writes them in order.
const BASE64_PAIRS = (() => {
  const pairs = new Uint16Array(4096);
  const littleEndian = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;
  for (let i = 0; i < 4096; i++) {
    const first = BASE64_ALPHABET.charCodeAt(i >> 6);
    const second = BASE64_ALPHABET.charCodeAt(i & 63);
    pairs[i] = littleEndian ? first | (second << 8) : (first << 8) | second;
  }
  return pairs;
})();
// Bytes encoded per slice (a multiple of 3, so the slices' texts join without padding between): the
// character buffer stays small however large the body is.
const ENCODE_SLICE = 3 * 128 * 1024;
const asciiText = new TextDecoder();

export function bytesToBase64(bytes: Uint8Array): string {
  const pairs = BASE64_PAIRS;
  const characters = new Uint8Array(Math.ceil(Math.min(bytes.length, ENCODE_SLICE) / 3) * 4);
  const quads = new Uint16Array(characters.buffer, 0, characters.length >> 1);
  let text = '';
  for (let start = 0; start < bytes.length; start += ENCODE_SLICE) {
    const end = Math.min(start + ENCODE_SLICE, bytes.length);
    const whole = end - ((end - start) % 3);
    let q = 0;
    for (let i = start; i < whole; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      quads[q] = pairs[v >> 12];
      quads[q + 1] = pairs[v & 4095];
      q += 2;
    }
    let length = q * 2;
    if (whole < end) {
      // The last one or two bytes, with padding.
      const v = (bytes[whole] << 16) | (end - whole === 2 ? bytes[whole + 1] << 8 : 0);
      characters[length] = BASE64_ALPHABET.charCodeAt(v >> 18);
      characters[length + 1] = BASE64_ALPHABET.charCodeAt((v >> 12) & 63);
      characters[length + 2] = end - whole === 2 ? BASE64_ALPHABET.charCodeAt((v >> 6) & 63) : 61;
      characters[length + 3] = 61;
      length += 4;
    }
    text += asciiText.decode(characters.subarray(0, length));
  }
  return text;
}

/** How many bytes a base64 text (with padding) stands for; -1 when its length cannot be base64. */
export function base64Length(text: string): number {
  if (text.length % 4 !== 0) return -1;
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

/**
 * Decodes standard base64 into `target` from `offset` and returns the byte count; throws on text that
 * is not base64. Reads the text's code units through a table: no intermediate string, and several times
 * faster than atob and a copy loop.
 */
export function decodeBase64Into(text: string, target: Uint8Array, offset: number): number {
  const length = base64Length(text);
  if (length < 0 || offset + length > target.length) throw new Error('not base64 or no room');
  const values = BASE64_VALUES;
  const groups = text.length / 4;
  const whole = length % 3 === 0 ? groups : groups - 1;
  let o = offset;
  let bad = 0;
  for (let i = 0, end = whole * 4; i < end; i += 4) {
    const a = values[text.charCodeAt(i)];
    const b = values[text.charCodeAt(i + 1)];
    const c = values[text.charCodeAt(i + 2)];
    const d = values[text.charCodeAt(i + 3)];
    bad |= a | b | c | d;
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    target[o] = v >> 16;
    target[o + 1] = v >> 8;
    target[o + 2] = v;
    o += 3;
  }
  if (whole < groups) {
    const i = whole * 4;
    const rest = length % 3; // 1 or 2 bytes in the padded group
    const a = values[text.charCodeAt(i)];
    const b = values[text.charCodeAt(i + 1)];
    const c = rest === 2 ? values[text.charCodeAt(i + 2)] : 0;
    bad |= a | b | c;
    const v = (a << 18) | (b << 12) | (c << 6);
    target[o] = v >> 16;
    if (rest === 2) target[o + 1] = v >> 8;
  }
  if (bad < 0) throw new Error('not base64');
  return length;
}

/** Decodes standard base64 into a new Uint8Array; throws on text that is not base64. */
export function base64ToBytes(text: string): Uint8Array {
  const length = base64Length(text);
  const bytes = new Uint8Array(Math.max(length, 0));
  decodeBase64Into(text, bytes, 0);
  return bytes;
}
