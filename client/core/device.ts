// Device identity: a device identifier made once and kept for good, and a fingerprint hash over it and
// a few properties of the browser view, pinned for 7 days.
import { loadEntry, saveEntry, DEVICE_ID_KEY, FINGERPRINT_KEY, FINGERPRINT_REFRESH_KEY } from './keyStore';

export interface DeviceFingerprint {
  hash: string;
  model: string;
  brand: string;
  vos: string;
  deviceId: string;
}

export const FINGERPRINT_REFRESH_MS = 604_800_000;
export const DEVICE_BRAND = 'Kesta Desktop';

function makeDeviceId(): string {
  const random = Math.random().toString(36).split('.')[1] ?? '';
  return `kesta_${random}${Date.now().toString(36)}`;
}

let creating: Promise<string> | null = null;

/**
 * The stored device identifier, made and stored when there is none. Overlapping first calls share
 * one creation, so only one identifier is ever issued.
 */
export function getOrCreateDeviceId(): Promise<string> {
  if (!creating) {
    creating = (async () => {
      const stored = (await loadEntry(DEVICE_ID_KEY))?.trim() ?? '';
      if (stored !== '') return stored;
      const made = makeDeviceId();
      await saveEntry(DEVICE_ID_KEY, made);
      return made;
    })().finally(() => {
      creating = null;
    });
  }
  return creating;
}

/** JSON string literal with the standard escapes; every other code unit (lone surrogates too) as is. */
function jsonString(text: string): string {
  let out = '"';
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const ch = text[i];
    if (ch === '"' || ch === '\\') out += `\\${ch}`;
    else if (unit === 0x08) out += '\\b';
    else if (unit === 0x09) out += '\\t';
    else if (unit === 0x0a) out += '\\n';
    else if (unit === 0x0c) out += '\\f';
    else if (unit === 0x0d) out += '\\r';
    else if (unit < 0x20) out += `\\u${unit.toString(16).padStart(4, '0')}`;
    else out += ch;
  }
  return `${out}"`;
}

/** The compact JSON text the fingerprint hash is taken over. */
export function fingerprintSource(fields: { deviceId: string; model: string; brand: string; vos: string; lang: string }): string {
  const members = (['deviceId', 'model', 'brand', 'vos', 'lang'] as const).map((name) => `${jsonString(name)}:${jsonString(fields[name])}`);
  return `{${members.join(',')}}`;
}

/** cyrb53 with seed 0 over UTF-16 code units, printed as its two 32-bit lanes (B then A). */
export function fingerprintHash(text: string): string {
  let a = 0xdeadbeef;
  let b = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x9e3779b1);
    b = Math.imul(b ^ c, 0x5f356495);
  }
  a = Math.imul(a ^ (a >>> 16), 0x85ebca6b) ^ Math.imul(b ^ (b >>> 13), 0xc2b2ae35);
  b = Math.imul(b ^ (b >>> 16), 0x85ebca6b) ^ Math.imul(a ^ (a >>> 13), 0xc2b2ae35);
  const hex = (lane: number) => (lane >>> 0).toString(16).padStart(8, '0');
  return hex(b) + hex(a);
}

function viewProperties(): { model: string; vos: string; lang: string } {
  const nav = (globalThis as { navigator?: Partial<Navigator> }).navigator;
  const platform = typeof nav?.platform === 'string' ? nav.platform : '';
  const agent = typeof nav?.userAgent === 'string' ? nav.userAgent : '';
  const lang = typeof nav?.language === 'string' ? nav.language : '';
  return { model: platform || 'Desktop', vos: agent || 'unknown', lang };
}

/** A fresh fingerprint record; stores nothing but a newly made device identifier. */
export async function buildFingerprint(): Promise<DeviceFingerprint> {
  const deviceId = await getOrCreateDeviceId();
  const { model, vos, lang } = viewProperties();
  const hash = fingerprintHash(fingerprintSource({ deviceId, model, brand: DEVICE_BRAND, vos, lang }));
  return { hash, model, brand: DEVICE_BRAND, vos, deviceId };
}

async function pin(record: DeviceFingerprint, now: number): Promise<void> {
  await saveEntry(FINGERPRINT_KEY, record.hash);
  await saveEntry(FINGERPRINT_REFRESH_KEY, String(now));
}

/**
 * The fingerprint sent with the account actions: a fresh record carrying the pinned hash while the pin
 * is at most 7 days old; otherwise the fresh hash, which becomes the new pin.
 */
export async function currentFingerprint(): Promise<DeviceFingerprint> {
  const pinText = (await loadEntry(FINGERPRINT_REFRESH_KEY))?.trim() ?? '';
  const pinTime = pinText === '' ? NaN : Number(pinText);
  const pinnedHash = (await loadEntry(FINGERPRINT_KEY))?.trim() ?? '';
  const now = Date.now();
  const fresh = await buildFingerprint();
  const pinValid = Number.isFinite(pinTime) && pinTime > 0;
  if (!pinValid || now - pinTime > FINGERPRINT_REFRESH_MS || pinnedHash === '') {
    await pin(fresh, now);
    return fresh;
  }
  return { ...fresh, hash: pinnedHash };
}

/** A fresh record whose hash always becomes the new pin (registration). */
export async function renewFingerprint(): Promise<DeviceFingerprint> {
  const fresh = await buildFingerprint();
  await pin(fresh, Date.now());
  return fresh;
}
