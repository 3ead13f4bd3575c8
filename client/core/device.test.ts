import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { setHostBridge } from './host';
import { buildFingerprint, currentFingerprint, fingerprintHash, fingerprintSource, getOrCreateDeviceId, renewFingerprint } from './device';

const WEEK = 604_800_000;
const NOW = Date.UTC(2026, 2, 10, 12, 0, 0);
let host: FakeHost;

function stubNavigator(values: { platform?: string; userAgent?: string; language?: string }) {
  vi.stubGlobal('navigator', { platform: 'Win32', userAgent: 'UA/1', language: 'ru-RU', ...values });
}

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
  stubNavigator({});
});

afterEach(() => {
  setHostBridge(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('fingerprintHash', () => {
  it('gives the published vector for "abc"', () => {
    expect(fingerprintHash('abc')).toBe('7a91f9f91ac18c8d');
  });

  it('works on UTF-16 code units, lone surrogates included', () => {
    expect(fingerprintHash('я')).not.toBe(fingerprintHash('O')); // U+044F differs from its low byte 0x4F
    expect(fingerprintHash('\ud83d')).toMatch(/^[0-9a-f]{16}$/);
    expect(fingerprintHash('\ud83d')).not.toBe(fingerprintHash('\ude00'));
  });

  it('keeps leading zeros of both lanes', () => {
    // Search a small space for a hash whose lane starts with zeros; each such hash must still be 16 long.
    const found = Array.from({ length: 4000 }, (_, i) => fingerprintHash(`k${i}`)).filter((h) => h.startsWith('0') || h[8] === '0');
    expect(found.length).toBeGreaterThan(0);
    for (const hash of found) expect(hash).toHaveLength(16);
  });
});

describe('fingerprintSource', () => {
  it('is compact JSON with the members in order and the standard escapes', () => {
    const source = fingerprintSource({
      deviceId: 'kesta_1',
      model: 'Win"32\\',
      brand: 'Kesta Desktop',
      vos: 'a\b\t\n\f\r\u0001\u001f z',
      lang: 'ru\u2028\ud83d',
    });
    expect(source).toBe(
      '{"deviceId":"kesta_1","model":"Win\\"32\\\\","brand":"Kesta Desktop",' +
        '"vos":"a\\b\\t\\n\\f\\r\\u0001\\u001f z","lang":"ru\u2028\ud83d"}',
    );
  });
});

describe('device identifier', () => {
  it('is made once, stored, and returned by every later call', async () => {
    const id = await getOrCreateDeviceId();
    expect(id).toMatch(/^kesta_[0-9a-z]+$/);
    expect(host.state.get('device_id')).toBe(id);
    expect(await getOrCreateDeviceId()).toBe(id);
  });

  it('is issued only once for overlapping first calls', async () => {
    const ids = await Promise.all([getOrCreateDeviceId(), getOrCreateDeviceId(), getOrCreateDeviceId()]);
    expect(new Set(ids).size).toBe(1);
    expect(host.calls.filter((c) => c.command === 'save_state_entry' && c.args.key === 'device_id')).toHaveLength(1);
  });

  it('replaces a stored value of spaces only', async () => {
    host.state.set('device_id', '   ');
    const id = await getOrCreateDeviceId();
    expect(id.startsWith('kesta_')).toBe(true);
    expect(host.state.get('device_id')).toBe(id);
  });
});

describe('fingerprint record', () => {
  it('falls back to "Desktop" and "unknown" and hashes the language without sending it', async () => {
    host.state.set('device_id', 'kesta_fixed');
    stubNavigator({ platform: '', userAgent: '', language: 'ru-RU' });
    const ru = await buildFingerprint();
    expect(ru).toEqual({
      hash: fingerprintHash('{"deviceId":"kesta_fixed","model":"Desktop","brand":"Kesta Desktop","vos":"unknown","lang":"ru-RU"}'),
      model: 'Desktop',
      brand: 'Kesta Desktop',
      vos: 'unknown',
      deviceId: 'kesta_fixed',
    });
    stubNavigator({ platform: '', userAgent: '', language: 'en-US' });
    const en = await buildFingerprint();
    expect(en.hash).not.toBe(ru.hash);
    expect(Object.keys(en)).not.toContain('lang');
  });
});

describe('fingerprint pin', () => {
  async function pinnedAt(age: number | string) {
    host.state.set('device_id', 'kesta_fixed');
    host.state.set('app_device_fingerprint_v1', 'aaaaaaaaaaaaaaaa');
    host.state.set('app_fingerprint_refresh_v1', typeof age === 'number' ? String(NOW - age) : age);
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    return currentFingerprint();
  }

  it('keeps the pinned hash at exactly 7 days', async () => {
    const record = await pinnedAt(WEEK);
    expect(record.hash).toBe('aaaaaaaaaaaaaaaa');
    expect(host.state.get('app_fingerprint_refresh_v1')).toBe(String(NOW - WEEK));
  });

  it('re-pins one millisecond later, hash first and time second', async () => {
    const record = await pinnedAt(WEEK + 1);
    const fresh = (await buildFingerprint()).hash;
    expect(record.hash).toBe(fresh);
    expect(host.state.get('app_device_fingerprint_v1')).toBe(fresh);
    expect(host.state.get('app_fingerprint_refresh_v1')).toBe(String(NOW));
    const writes = host.calls.filter((c) => c.command === 'save_state_entry').map((c) => c.args.key);
    expect(writes).toEqual(['app_device_fingerprint_v1', 'app_fingerprint_refresh_v1']);
  });

  it.each(['0', '-5', 'soon', ''])('counts a pin time of %j as absent', async (stored) => {
    const record = await pinnedAt(stored);
    expect(record.hash).not.toBe('aaaaaaaaaaaaaaaa');
    expect(host.state.get('app_fingerprint_refresh_v1')).toBe(String(NOW));
  });

  it('sends the new user agent with the old hash while the pin is young', async () => {
    stubNavigator({ userAgent: 'UA/2' });
    const record = await pinnedAt(1000);
    expect(record).toMatchObject({ hash: 'aaaaaaaaaaaaaaaa', vos: 'UA/2' });
  });

  it('is always renewed by renewFingerprint', async () => {
    await pinnedAt(1000);
    const renewed = await renewFingerprint();
    expect(renewed.hash).not.toBe('aaaaaaaaaaaaaaaa');
    expect(host.state.get('app_device_fingerprint_v1')).toBe(renewed.hash);
    expect(host.state.get('app_fingerprint_refresh_v1')).toBe(String(NOW));
  });
});
