import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../core/rest', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/rest')>();
  return { ...actual, browserJson: vi.fn() };
});

import { configureServerOrigin } from '../core/config';
import { ApiError } from '../core/apiError';
import { browserJson } from '../core/rest';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { PEER_KEY_UNCONFIRMED_TEXT, acceptPeerKey, notePeerKey, onPeerKeysChange, peerKeyChanged } from './peerKeys';
import { loadSecretHistory, prepareSecretText } from './secret';
import { registerDeviceKey, secretKeyFingerprint } from './secretKeys';

type Json = Record<string, unknown>;

/** One secret session between users 1 and 2; a replaced device key raises its version, as the server does. */
function fakeServer() {
  const keys = new Map<string, string>();
  let version = 1;
  const handle = async (url: string, init: RequestInit = {}): Promise<Json> => {
    const path = new URL(url).pathname.replace(/^\/api\/secret\//, '');
    const body = typeof init.body === 'string' ? (JSON.parse(init.body) as Json) : {};
    switch (path) {
      case 'device-key/register':
      case 'sessions/open': {
        const user = String(body.user_id);
        const before = keys.get(user);
        keys.set(user, String(body.public_key));
        if (before && before !== body.public_key) version += 1;
        if (path === 'device-key/register') return { ok: true };
        return { session_id: 17, session_version: version, peer_public_key: keys.get(String(body.peer_id)) ?? '' };
      }
      case 'messages':
        return { items: [], session_id: 17, session_version: version };
      default:
        throw new ApiError('http_404');
    }
  };
  return { handle };
}

let host: FakeHost;

beforeEach(() => {
  configureServerOrigin('https://qir.test:3010');
  localStorage.clear();
  host = installFakeHost();
  vi.mocked(browserJson).mockImplementation(fakeServer().handle as typeof browserJson);
});

afterEach(() => vi.restoreAllMocks());

const ALICE = '1';
const BOB = '2';
const toBob = { id: BOB, members: '' };

/** Bob on a new device: a new key pair and no cached session. */
async function bobChangesDevice() {
  host.state.delete(`kesta_secret_device_key_v2:${BOB}`);
  host.state.delete(`kesta_secret_session_v1:${BOB}:${ALICE}`);
  await registerDeviceKey(BOB);
}

describe('keys you can check', () => {
  it('gives both sides the same fingerprint', async () => {
    await registerDeviceKey(BOB);
    const alices = await secretKeyFingerprint(ALICE, BOB);
    const bobs = await secretKeyFingerprint(BOB, ALICE);
    expect(alices).toMatch(/^(\d{5} ){11}\d{5}$/);
    expect(bobs).toBe(alices);
  });

  it('notices a changed peer key at the next history load and refuses sends until it is accepted once', async () => {
    await registerDeviceKey(BOB);
    await loadSecretHistory(ALICE, toBob);
    const before = await secretKeyFingerprint(ALICE, BOB);
    expect(peerKeyChanged(ALICE, BOB)).toBe(false);
    expect(await prepareSecretText(ALICE, toBob, 'до смены', 'c1')).not.toBeNull();

    await bobChangesDevice();
    const heard = vi.fn();
    const stop = onPeerKeysChange(heard);
    await loadSecretHistory(ALICE, toBob);
    stop();
    expect(heard).toHaveBeenCalled();
    expect(peerKeyChanged(ALICE, BOB)).toBe(true);
    const after = await secretKeyFingerprint(ALICE, BOB);
    expect(after).not.toBe(before);
    expect(await secretKeyFingerprint(BOB, ALICE)).toBe(after);
    await expect(prepareSecretText(ALICE, toBob, 'после смены', 'c2')).rejects.toThrow(PEER_KEY_UNCONFIRMED_TEXT);

    await acceptPeerKey(ALICE, BOB);
    expect(peerKeyChanged(ALICE, BOB)).toBe(false);
    expect(await prepareSecretText(ALICE, toBob, 'принято', 'c3')).not.toBeNull();
    await loadSecretHistory(ALICE, toBob);
    expect(await prepareSecretText(ALICE, toBob, 'и дальше', 'c4')).not.toBeNull();
  });

  it('keeps the seen keys in the protected store only, and a key back to the accepted one is no change', async () => {
    const key = (y: string) => JSON.stringify({ kty: 'EC', crv: 'P-256', x: 'A'.repeat(43), y: y.repeat(43) });
    expect(await notePeerKey(ALICE, BOB, key('A'))).toBe('first');
    expect(await notePeerKey(ALICE, BOB, key('A'))).toBe('same');
    expect(await notePeerKey(ALICE, BOB, key('B'))).toBe('changed');
    expect(await notePeerKey(ALICE, BOB, key('C'))).toBe('changed');
    expect(await notePeerKey(ALICE, BOB, key('A'))).toBe('same');
    expect(peerKeyChanged(ALICE, BOB)).toBe(false);
    expect(await notePeerKey(ALICE, BOB, 'не ключ')).toBe('none');
    expect(host.state.get(`secret_peer_keys_v1:${ALICE}`)).toContain(BOB);
    expect(Object.keys(localStorage).filter((name) => name.startsWith('secret_peer_keys'))).toEqual([]);
  });
});
