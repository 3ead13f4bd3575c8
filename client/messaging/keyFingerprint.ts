// The fingerprint two people compare to check the keys of their secret chat: the SHA-256 of both
// device public keys (each as its uncompressed P-256 point, the two in byte order so both sides hash
// the same bytes), written as twelve groups of five digits. A server that handed either side another
// key gives the two sides different fingerprints.
import { fromBase64, platformCrypto } from './webCrypto';

const COORDINATE_BYTES = 32;
const GROUPS = 12;
const GROUP_DIGITS = 5;

function fromBase64Url(text: string): Uint8Array | null {
  if (!/^[A-Za-z0-9_-]+$/.test(text)) return null;
  const standard = text.replace(/-/g, '+').replace(/_/g, '/');
  try {
    return fromBase64(standard + '='.repeat((4 - (standard.length % 4)) % 4));
  } catch {
    return null;
  }
}

/**
 * The uncompressed point (0x04, x, y) of a P-256 public key given as JWK text; null for anything else.
 * Members other than the two coordinates (order, spacing, key_ops) do not change it.
 */
export function publicKeyPoint(keyText: string | null | undefined): Uint8Array | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(keyText ?? '');
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object') return null;
  const { x, y, kty, crv } = parsed as Record<string, unknown>;
  if ((kty !== undefined && kty !== 'EC') || (crv !== undefined && crv !== 'P-256')) return null;
  if (typeof x !== 'string' || typeof y !== 'string') return null;
  const xs = fromBase64Url(x);
  const ys = fromBase64Url(y);
  if (!xs || !ys || xs.length !== COORDINATE_BYTES || ys.length !== COORDINATE_BYTES) return null;
  const point = new Uint8Array(1 + 2 * COORDINATE_BYTES);
  point[0] = 4;
  point.set(xs, 1);
  point.set(ys, 1 + COORDINATE_BYTES);
  return point;
}

function compareBytes(a: Uint8Array, b: Uint8Array): number {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return a[i] - b[i];
  return a.length - b.length;
}

/** A key as a short text to keep and compare (its point in hexadecimal); null when it is no key. */
export function keyIdentity(keyText: string | null | undefined): string | null {
  const point = publicKeyPoint(keyText);
  return point ? Array.from(point, (byte) => byte.toString(16).padStart(2, '0')).join('') : null;
}

/**
 * The fingerprint of two public keys, the same whichever is given first: "12345 67890 …", twelve
 * groups of five digits (the SHA-256 of the two points in byte order, read as a number, its last sixty
 * decimal digits). Null when either text is no P-256 key.
 */
export async function keyFingerprint(oneKey: string, otherKey: string): Promise<string | null> {
  const one = publicKeyPoint(oneKey);
  const other = publicKeyPoint(otherKey);
  if (!one || !other) return null;
  const [first, second] = compareBytes(one, other) <= 0 ? [one, other] : [other, one];
  const joined = new Uint8Array(first.length + second.length);
  joined.set(first);
  joined.set(second, first.length);
  const hash = new Uint8Array(await platformCrypto().subtle.digest('SHA-256', joined));
  const value = hash.reduce((total, byte) => (total << 8n) | BigInt(byte), 0n);
  const digits = (value % 10n ** BigInt(GROUPS * GROUP_DIGITS)).toString().padStart(GROUPS * GROUP_DIGITS, '0');
  return Array.from({ length: GROUPS }, (_, i) => digits.slice(i * GROUP_DIGITS, (i + 1) * GROUP_DIGITS)).join(' ');
}
