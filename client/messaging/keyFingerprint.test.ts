import { describe, expect, it } from 'vitest';
import { keyFingerprint, keyIdentity, publicKeyPoint } from './keyFingerprint';
import { generateEcdhPair, platformCrypto } from './webCrypto';

async function newKeyText(): Promise<{ text: string; jwk: JsonWebKey }> {
  const { subtle } = platformCrypto();
  const pair = await generateEcdhPair(subtle, true);
  const jwk = await subtle.exportKey('jwk', pair.publicKey);
  return { text: JSON.stringify(jwk), jwk };
}

describe('key fingerprint', () => {
  it('is twelve groups of five digits, the same whichever key comes first', async () => {
    const [a, b] = await Promise.all([newKeyText(), newKeyText()]);
    const ab = await keyFingerprint(a.text, b.text);
    expect(ab).toMatch(/^(\d{5} ){11}\d{5}$/);
    expect(await keyFingerprint(b.text, a.text)).toBe(ab);
  });

  it('does not depend on how the key text is written, and changes with either key', async () => {
    const [a, b, c] = await Promise.all([newKeyText(), newKeyText(), newKeyText()]);
    const rewritten = JSON.stringify({ y: b.jwk.y, ext: true, x: b.jwk.x, crv: 'P-256', kty: 'EC' }, null, 2);
    expect(await keyFingerprint(a.text, rewritten)).toBe(await keyFingerprint(a.text, b.text));
    expect(await keyFingerprint(a.text, c.text)).not.toBe(await keyFingerprint(a.text, b.text));
    expect(await keyFingerprint(c.text, b.text)).not.toBe(await keyFingerprint(a.text, b.text));
  });

  it('matches a fixed vector', async () => {
    const key = (byte: number) =>
      JSON.stringify({ kty: 'EC', crv: 'P-256', x: 'A'.repeat(42) + 'A', y: Buffer.alloc(32, byte).toString('base64url') });
    const point = publicKeyPoint(key(1))!;
    expect(point.length).toBe(65);
    expect(point[0]).toBe(4);
    const digest = new Uint8Array(
      await platformCrypto().subtle.digest('SHA-256', new Uint8Array([...publicKeyPoint(key(1))!, ...publicKeyPoint(key(2))!])),
    );
    const expected = (BigInt('0x' + Buffer.from(digest).toString('hex')) % 10n ** 60n).toString().padStart(60, '0');
    expect((await keyFingerprint(key(2), key(1)))!.replace(/ /g, '')).toBe(expected);
  });

  it.each([
    ['not JSON', 'QIR-KEY'],
    ['an RSA key', JSON.stringify({ kty: 'RSA', n: 'AQAB', e: 'AQAB' })],
    ['another curve', JSON.stringify({ kty: 'EC', crv: 'P-384', x: 'A'.repeat(43), y: 'A'.repeat(43) })],
    ['a short coordinate', JSON.stringify({ kty: 'EC', crv: 'P-256', x: 'AAAA', y: 'A'.repeat(43) })],
    ['a coordinate that is not base64url', JSON.stringify({ kty: 'EC', crv: 'P-256', x: '+'.repeat(43), y: 'A'.repeat(43) })],
    ['nothing', ''],
  ])('refuses %s', async (_name, text) => {
    const good = (await newKeyText()).text;
    expect(publicKeyPoint(text)).toBeNull();
    expect(keyIdentity(text)).toBeNull();
    expect(await keyFingerprint(good, text)).toBeNull();
  });
});
