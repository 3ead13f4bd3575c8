import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { setHostBridge } from './host';
import { configureServerOrigin } from './config';
import { apiRequest } from './httpBridge';
import { currentSessionToken, setSessionToken } from './sessionToken';
import {
  clearSession,
  loadAccountKey,
  loadCredential,
  loadEntry,
  loadSession,
  loadSessionParts,
  readCredential,
  readLocal,
  saveEntry,
  saveSession,
  storeAccountKey,
  writeLocal,
  outboxKey,
} from './keyStore';

let host: FakeHost;

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
});

afterEach(() => {
  setHostBridge(null);
  setSessionToken(null);
});

describe('mirrored entries', () => {
  it('trim the host value and refresh the local copy with it', async () => {
    host.state.set('login', '  alice  ');
    expect(await loadEntry('login')).toBe('alice');
    expect(localStorage.getItem('login')).toBe('alice');
  });

  it('fall back to the local copy when the host fails or holds only white space', async () => {
    localStorage.setItem('device_id', 'kesta_local');
    host.failState = true;
    expect(await loadEntry('device_id')).toBe('kesta_local');
    host.failState = false;
    host.state.set('device_id', '   ');
    expect(await loadEntry('device_id')).toBe('kesta_local');
  });

  it('come back into a reset local storage from the host', async () => {
    await saveEntry('device_id', 'kesta_abc');
    localStorage.clear();
    expect(await loadEntry('device_id')).toBe('kesta_abc');
    expect(localStorage.getItem('device_id')).toBe('kesta_abc');
  });

  it('are written to local storage first, then to the host; a failing host keeps the local write', async () => {
    host.failState = true;
    await saveEntry('id_user', '42');
    expect(localStorage.getItem('id_user')).toBe('42');
    expect(host.commandNames()).toEqual(['save_state_entry']);
  });
});

describe('credentials', () => {
  it('never reach local storage, whichever operation writes them', async () => {
    await saveSession({ token: 'tok', userId: '1', login: 'alice', key: 'QIR-AAAA-BBBB' });
    await saveEntry('session_token', 'tok2');
    writeLocal('qir_windows_key', 'QIR-X');
    writeLocal('kesta_secret_device_key_v2:1', '{}');
    writeLocal(outboxKey('1'), '{"entries":[]}');
    await saveEntry(outboxKey('2'), '{"entries":[]}');
    writeLocal('secret_peer_keys_v1:1', '{}');
    await saveEntry('secret_peer_keys_v1:2', '{}');
    expect(localStorage.getItem('secret_peer_keys_v1:1')).toBeNull();
    expect(localStorage.getItem('secret_peer_keys_v1:2')).toBeNull();
    expect(host.state.get('secret_peer_keys_v1:2')).toBe('{}');
    expect(localStorage.getItem(outboxKey('1'))).toBeNull();
    expect(localStorage.getItem(outboxKey('2'))).toBeNull();
    expect(host.state.get(outboxKey('2'))).toBe('{"entries":[]}');
    expect(localStorage.getItem('session_token')).toBeNull();
    expect(localStorage.getItem('qir_windows_key')).toBeNull();
    expect(localStorage.getItem('kesta_secret_device_key_v2:1')).toBeNull();
    expect(host.state.get('session_token')).toBe('tok2');
  });

  it('move once from local storage into the host store', async () => {
    localStorage.setItem('session_token', ' legacy-token ');
    expect(await loadCredential('session_token')).toBe('legacy-token');
    expect(host.state.get('session_token')).toBe('legacy-token');
    expect(localStorage.getItem('session_token')).toBeNull();
    expect(host.commandNames()).toEqual(['load_state_entry', 'save_state_entry']);
    expect(await loadCredential('session_token')).toBe('legacy-token');
  });

  it('stay in local storage when the move cannot be saved', async () => {
    localStorage.setItem('session_token', 'legacy');
    const save = host.invoke.bind(host);
    host.invoke = async (command, args) => {
      if (command === 'save_state_entry') throw 'disk full';
      return save(command, args);
    };
    expect(await loadCredential('session_token')).toBe('legacy');
    expect(localStorage.getItem('session_token')).toBe('legacy');
  });

  it('read as absent when the host fails, without touching local storage', async () => {
    localStorage.setItem('session_token', 'legacy');
    host.failState = true;
    expect(await loadCredential('session_token')).toBeNull();
    expect(localStorage.getItem('session_token')).toBe('legacy');
    expect(await loadSession()).toBeNull();
  });

  it('tell a store that could not be read from an absent entry', async () => {
    host.state.set('kesta_secret_device_key_v2:1', ' {"a":1} ');
    expect(await readCredential('kesta_secret_device_key_v2:1')).toEqual({ ok: true, value: '{"a":1}' });
    expect(await readCredential('kesta_secret_device_key_v2:2')).toEqual({ ok: true, value: null });
    host.failLoads = true;
    expect(await readCredential('kesta_secret_device_key_v2:1')).toEqual({ ok: false });
  });
});

describe('session record', () => {
  it('is saved key by key in the stated order', async () => {
    await saveSession({ token: 't', userId: '7', login: 'bob', idNew: null, key: 'QIR-1234567890' });
    expect(host.calls.map((c) => `${c.command}:${c.args.key}`)).toEqual([
      'save_state_entry:session_token',
      'save_state_entry:id_user',
      'save_state_entry:login',
      'remove_state_entry:id_new',
      'save_state_entry:qir_windows_key',
    ]);
  });

  it('removes a previous id_new and account key when saved without them', async () => {
    await saveSession({ token: 't', userId: '7', login: 'bob', idNew: '555', key: 'QIR-1234567890' });
    await saveSession({ token: 't', userId: '7', login: 'bob', idNew: null, key: null });
    expect(host.state.has('id_new')).toBe(false);
    expect(localStorage.getItem('id_new')).toBeNull();
    expect(host.state.has('qir_windows_key')).toBe(false);
    expect(await loadSession()).toEqual({ token: 't', userId: '7', login: 'bob', idNew: null, key: null });
  });

  it('is complete or nothing, while the parts give whatever is stored', async () => {
    host.state.set('session_token', ' tok ');
    host.state.set('id_user', '3');
    host.state.set('login', '  ');
    host.state.set('qir_windows_key', 'QIR-KEY-0000000');
    expect(await loadSession()).toBeNull();
    expect(await loadSessionParts()).toEqual({ token: 'tok', userId: '3', login: null, idNew: null, key: 'QIR-KEY-0000000' });
  });

  it.each([
    ['loadSession', loadSession],
    ['loadSessionParts', loadSessionParts],
  ] as const)('%s reads the five keys one after the other in order', async (_name, load) => {
    await saveSession({ token: 't', userId: '7', login: 'bob', idNew: '9', key: 'QIR-1234567890' });
    host.calls.length = 0;
    await load();
    expect(host.calls.map((c) => `${c.command}:${c.args.key}`)).toEqual([
      'load_state_entry:session_token',
      'load_state_entry:id_user',
      'load_state_entry:login',
      'load_state_entry:id_new',
      'load_state_entry:qir_windows_key',
    ]);
  });

  it('is cleared in order, account key included', async () => {
    await saveSession({ token: 't', userId: '7', login: 'bob', idNew: '9', key: 'QIR-1234567890' });
    host.calls.length = 0;
    await clearSession();
    expect(host.calls.map((c) => `${c.command}:${c.args.key}`)).toEqual([
      'remove_state_entry:session_token',
      'remove_state_entry:id_user',
      'remove_state_entry:login',
      'remove_state_entry:id_new',
      'remove_state_entry:qir_windows_key',
    ]);
    expect(host.state.size).toBe(0);
    expect(readLocal('login')).toBeNull();
    expect(await loadSession()).toBeNull();
  });

  it('sets the token requests carry on save and load, and forgets it on clear', async () => {
    configureServerOrigin('https://localhost:3010');
    host.onHttp(() => ({ status: 200 }));
    await saveSession({ token: 'first', userId: '1', login: 'amy' });
    expect(currentSessionToken()).toBe('first');
    setSessionToken(null);
    await loadSession();
    await apiRequest('https://localhost:3010/api/x');
    expect(host.requests[0].headerMap.authorization).toBe('Bearer first');
    await clearSession();
    expect(currentSessionToken()).toBeNull();
  });
});

describe('account key', () => {
  it.each([
    ['  qir-abcd-efgh-ijkl ', 'QIR-ABCD-EFGH-IJKL'],
    ['QIR-1', 'QIR-1'],
  ])('stores %j as %j', async (typed, stored) => {
    await storeAccountKey(typed);
    expect(host.state.get('qir_windows_key')).toBe(stored);
    expect(await loadAccountKey()).toBe(stored);
  });

  it('is removed by a text of spaces only', async () => {
    host.state.set('qir_windows_key', 'QIR-OLD-0000000');
    await storeAccountKey('   ');
    expect(host.state.has('qir_windows_key')).toBe(false);
    expect(await loadAccountKey()).toBeNull();
  });
});

describe('local keys', () => {
  it('survive a broken local storage as absent values', () => {
    const original = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new Error('SecurityError');
      },
    });
    try {
      writeLocal('qir-kesta-theme', 'dark');
      expect(readLocal('qir-kesta-theme')).toBeNull();
    } finally {
      if (original) Object.defineProperty(globalThis, 'localStorage', original);
    }
  });
});
