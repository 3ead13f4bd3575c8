import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64, decodeBase64Into } from './base64';

describe('base64', () => {
  it.each([0, 1, 2, 3, 255, 256, 257, 3 * 16 * 1024 - 1, 3 * 16 * 1024 + 2])('round-trips %i bytes of every value', (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 7 + (i >> 8)) % 256);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64ToBytes(text)).toEqual(bytes);
  });

  it('encodes across its slices of 384 KiB without padding between them', () => {
    const length = 3 * 128 * 1024 + 2;
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 7 + (i >> 8)) % 256;
    expect(bytesToBase64(bytes) === Buffer.from(bytes).toString('base64')).toBe(true);
  });

  it.each(['Zg=', 'Zg', 'Z===', '====', 'Zg==Zg==', 'Zm9v\n', 'Zm-v', 'Zm 9v', 'Zm9\u0100', 'Z\u0147=='])('refuses %j', (text) => {
    expect(() => base64ToBytes(text)).toThrow();
  });

  it('decodes at an offset and refuses to write past the end', () => {
    const target = new Uint8Array(6).fill(9);
    expect(decodeBase64Into('AQID', target, 2)).toBe(3);
    expect([...target]).toEqual([9, 9, 1, 2, 3, 9]);
    expect(() => decodeBase64Into('AQIDBA==', target, 3)).toThrow();
  });
});
