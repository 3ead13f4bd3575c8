// Random secrets of the accounts: session tokens, account keys and the public numbers.
import crypto from 'node:crypto';

const KEY_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

/** A session token: 32 random bytes (256 bits), base64url. */
export function newSessionToken(): string {
  return crypto.randomBytes(32).toString('base64url');
}

/** Tokens and keys are high-entropy, so one SHA-256 is enough to keep them out of the store. */
export function hashToken(token: string): string {
  return crypto.createHash('sha256').update(token, 'utf8').digest('hex');
}

/** An account key "QIR-XXXX-XXXX-XXXX-XXXX": 16 characters of a 32-letter alphabet (80 bits). */
export function newAccountKey(): string {
  const groups: string[] = [];
  for (let g = 0; g < 4; g++) {
    let group = '';
    for (let i = 0; i < 4; i++) group += KEY_ALPHABET[crypto.randomInt(KEY_ALPHABET.length)];
    groups.push(group);
  }
  return `QIR-${groups.join('-')}`;
}

export function hashAccountKey(key: string): string {
  return hashToken(`account-key:${key.trim().toUpperCase()}`);
}

/** Compares two hex digests in constant time. */
export function sameDigest(a: string, b: string): boolean {
  const x = Buffer.from(a, 'hex');
  const y = Buffer.from(b, 'hex');
  return x.length === y.length && x.length > 0 && crypto.timingSafeEqual(x, y);
}

/** A public user number: 9 decimal digits, not starting with 0. */
export function newPublicNumber(): string {
  return String(100_000_000 + crypto.randomInt(900_000_000));
}

/** A random name for a stored file. */
export function randomFileStem(): string {
  return crypto.randomBytes(12).toString('hex');
}
