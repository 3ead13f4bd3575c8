// Thin helpers over the platform's Web Cryptography (globalThis.crypto): ECDH P-256, HKDF-SHA-256,
// AES-256-GCM, Base64 and UTF-8. The same code runs in the browser view and in Node 20.
import { AES_KEY_BITS, AES_NONCE_BYTES, AES_TAG_BITS, EC_CURVE, ECDH_SHARED_BITS, HKDF_HASH } from '../shared/cryptoScheme';

/** The four members of an EC public JWK the envelopes carry, in their wire order. */
export interface EcPublicJwk {
  kty: 'EC';
  crv: 'P-256';
  x: string;
  y: string;
  ext: true;
}

/** The platform's SubtleCrypto and random source, or the failure word when either is missing. */
export function platformCrypto(): { subtle: SubtleCrypto; random: (n: number) => Uint8Array } {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (!c || !c.subtle || typeof c.getRandomValues !== 'function') {
    throw new Error('webcrypto_subtle_missing');
  }
  return {
    subtle: c.subtle,
    random: (n: number) => c.getRandomValues(new Uint8Array(n)),
  };
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

export function utf8(text: string): Uint8Array<ArrayBuffer> {
  return encoder.encode(text) as Uint8Array<ArrayBuffer>;
}

/** Strict UTF-8 decoding: invalid sequences throw. */
export function fromUtf8(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

/** Standard Base64 with padding. */
export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

/** Decodes standard Base64; throws on text that is not Base64. */
export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text.trim());
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** Reduces any EC JWK to the public members the envelopes use (absent coordinates become ""). */
export function publicJwkOf(jwk: { x?: unknown; y?: unknown } | null | undefined): EcPublicJwk {
  return {
    kty: 'EC',
    crv: 'P-256',
    x: jwk?.x == null ? '' : String(jwk.x),
    y: jwk?.y == null ? '' : String(jwk.y),
    ext: true,
  };
}

const ECDH = { name: 'ECDH', namedCurve: EC_CURVE } as const;

export async function generateEcdhPair(subtle: SubtleCrypto, extractable: boolean): Promise<CryptoKeyPair> {
  return (await subtle.generateKey(ECDH, extractable, ['deriveBits'])) as CryptoKeyPair;
}

export function importEcdhPublic(subtle: SubtleCrypto, jwk: JsonWebKey): Promise<CryptoKey> {
  return subtle.importKey('jwk', jwk, ECDH, false, []);
}

export function importEcdhPrivate(subtle: SubtleCrypto, jwk: JsonWebKey): Promise<CryptoKey> {
  // Only the members a private EC key needs: stored key_ops may name usages the import would refuse.
  const { kty, crv, x, y, d } = jwk;
  return subtle.importKey('jwk', { kty, crv, x, y, d, ext: true }, ECDH, false, ['deriveBits']);
}

/**
 * ECDH of a private and a public key (the 32-byte x-coordinate), then HKDF-SHA-256 with the given
 * salt and info texts into a 256-bit AES-GCM key.
 */
export async function deriveAesKey(
  subtle: SubtleCrypto,
  privateKey: CryptoKey,
  publicKey: CryptoKey,
  saltText: string,
  infoText: string,
): Promise<CryptoKey> {
  const shared = await subtle.deriveBits({ name: 'ECDH', public: publicKey }, privateKey, ECDH_SHARED_BITS);
  const ikm = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'HKDF', hash: HKDF_HASH, salt: utf8(saltText), info: utf8(infoText) },
    ikm,
    { name: 'AES-GCM', length: AES_KEY_BITS },
    false,
    ['encrypt', 'decrypt'],
  );
}

export function newNonce(random: (n: number) => Uint8Array): Uint8Array<ArrayBuffer> {
  return random(AES_NONCE_BYTES) as Uint8Array<ArrayBuffer>;
}

/** AES-256-GCM seal: ciphertext followed by the 16-byte tag. */
export async function aesGcmSeal(
  subtle: SubtleCrypto,
  key: CryptoKey,
  nonce: Uint8Array<ArrayBuffer>,
  aadText: string,
  plain: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array<ArrayBuffer>> {
  const out = await subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: utf8(aadText), tagLength: AES_TAG_BITS }, key, plain);
  return new Uint8Array(out);
}

/** AES-256-GCM open; throws when the tag does not verify. */
export async function aesGcmOpen(
  subtle: SubtleCrypto,
  key: CryptoKey,
  nonce: Uint8Array<ArrayBuffer>,
  aadText: string,
  sealed: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array<ArrayBuffer>> {
  const out = await subtle.decrypt({ name: 'AES-GCM', iv: nonce, additionalData: utf8(aadText), tagLength: AES_TAG_BITS }, key, sealed);
  return new Uint8Array(out);
}
