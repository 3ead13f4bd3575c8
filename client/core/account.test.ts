import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { rejection } from '../testing/deferred';
import { setHostBridge } from './host';
import { configureServerOrigin } from './config';
import { ApiError, NotJsonAnswerError } from './apiError';
import {
  banInfoFrom,
  checkLogin,
  deleteAccount,
  endOtherSessions,
  getPublicConfig,
  isValidKey,
  isValidLogin,
  listSessions,
  loginWithKey,
  logoutSession,
  publicConfigFrom,
  registerAccount,
  verifySession,
} from './account';

const ORIGIN = 'https://localhost:3010';
let host: FakeHost;

beforeEach(() => {
  localStorage.clear();
  configureServerOrigin(ORIGIN);
  host = installFakeHost();
  host.state.set('device_id', 'kesta_dev');
  vi.stubGlobal('navigator', { platform: 'Win32', userAgent: 'UA/1', language: 'ru-RU' });
});

afterEach(() => {
  setHostBridge(null);
  vi.unstubAllGlobals();
});

function sentBodies(): Record<string, unknown>[] {
  return host.requests.map((r) => JSON.parse(r.bodyText ?? 'null'));
}

describe('login and key rules', () => {
  it.each([
    ['abc', true],
    ['a'.repeat(32), true],
    ['ab', false],
    ['a'.repeat(33), false],
    ['  Alice_01 ', true],
    ['al ice', false],
    ['alice-1', false],
    ['алиса', false],
  ])('login %j valid: %s', (login, valid) => {
    expect(isValidLogin(login)).toBe(valid);
  });

  it.each([
    ['QIR-1234567890', true],
    ['QIR-123456789', false],
    [' qir-abcd-efgh-ijkl ', true],
    ['QIR-ABCD_EFGH-IJ', false],
    ['KEY-1234567890', false],
  ])('key %j valid: %s', (key, valid) => {
    expect(isValidKey(key)).toBe(valid);
  });
});

describe('banInfoFrom', () => {
  it.each([
    [null, null],
    [{ banned: false, device_banned: 0, error: 'x' }, null],
    [{ banned: '', device_banned: null }, null],
    [
      { device_banned: true, reason: 'spam' },
      { reason: 'spam', banned_at: '', until_at: 'permanent' },
    ],
    [
      { banned: 1, banned_at: '2026-01-01', until_at: '2026-02-01' },
      { reason: 'Нарушение правил', banned_at: '2026-01-01', until_at: '2026-02-01' },
    ],
    [
      { error: 'device_banned', reason: 42 },
      { reason: '42', banned_at: '', until_at: 'permanent' },
    ],
    [{ banned: 'yes' }, { reason: 'Нарушение правил', banned_at: '', until_at: 'permanent' }],
  ])('%j gives %j', (source, ban) => {
    expect(banInfoFrom(source)).toEqual(ban);
  });
});

describe('checkLogin', () => {
  it('sends the normalised login with the fingerprint members in order', async () => {
    host.answerNext({ status: 200, body: { exists: 1 } });
    expect(await checkLogin('  Alice ')).toEqual({ exists: true, deviceBanned: false, banInfo: null });
    const [body] = sentBodies();
    expect(Object.keys(body)).toEqual(['action', 'login', 'device_fingerprint', 'model', 'brend', 'vos']);
    expect(body).toMatchObject({ action: 'login_check', login: 'alice', model: 'Win32', brend: 'Kesta Desktop', vos: 'UA/1' });
    expect(host.requests[0].url).toBe(`${ORIGIN}/api`);
  });

  it.each(['ab', 'a'.repeat(33)])('refuses %j locally', async (login) => {
    const error = await rejection(checkLogin(login));
    expect(error.message).toBe('Логин: a-z, 0-9, _, 3-32 символа.');
    expect(host.requests).toHaveLength(0);
  });

  it('turns a 403 ban payload into deviceBanned', async () => {
    host.answerNext({ status: 403, body: { device_banned: true, reason: 'спам' } });
    expect(await checkLogin('alice')).toEqual({
      exists: false,
      deviceBanned: true,
      banInfo: { reason: 'спам', banned_at: '', until_at: 'permanent' },
    });
  });

  it('raises other failures with their payload', async () => {
    host.answerNext({ status: 409, body: { error: 'login_taken' } });
    const error = await rejection(checkLogin('alice'));
    expect(error.message).toBe('login_taken');
    expect((error as ApiError).payload).toEqual({ error: 'login_taken' });
  });
});

describe('registerAccount', () => {
  it('re-pins the fingerprint and returns the session with the key upper-cased', async () => {
    host.state.set('app_device_fingerprint_v1', 'aaaaaaaaaaaaaaaa');
    host.state.set('app_fingerprint_refresh_v1', String(Date.now()));
    host.answerNext({ status: 200, body: { ok: true, token: 't', user_id: 5, login: 'bob', id_new: 77, key: ' qir-abcd-efgh ' } });
    const session = await registerAccount(' Bob ', '');
    expect(session).toEqual({ token: 't', userId: '5', login: 'bob', idNew: '77', key: 'QIR-ABCD-EFGH' });
    const [body] = sentBodies();
    expect(Object.keys(body)).toEqual([
      'action',
      'login',
      'device_id',
      'model',
      'brend',
      'vos',
      'accepted_eula_version',
      'device_fingerprint',
    ]);
    expect(body.accepted_eula_version).toBe('');
    expect(body.device_id).toBe('kesta_dev');
    expect(body.device_fingerprint).not.toBe('aaaaaaaaaaaaaaaa');
    expect(host.state.get('app_device_fingerprint_v1')).toBe(body.device_fingerprint);
    for (const value of Object.values(body)) expect(typeof value).toBe('string');
  });

  it.each([
    [{ ok: true, token: 't', user_id: 1, login: 'bob' }, 'Не удалось зарегистрироваться.'],
    [{ ok: true, token: 't', user_id: 1, login: 'bob', key: '   ' }, 'Не удалось зарегистрироваться.'],
    [{ ok: 'true', token: 't', user_id: 1, login: 'bob', key: 'QIR-1' }, 'Не удалось зарегистрироваться.'],
    [{ ok: false, error: 'login_taken' }, 'login_taken'],
  ])('raises for the 2xx answer %j', async (answer, message) => {
    host.answerNext({ status: 200, body: answer });
    const error = await rejection(registerAccount('bob', '1'));
    expect(error.message).toBe(message);
    // No answer payload rides along: the sign-in screen shows the message itself.
    expect(error).not.toHaveProperty('payload');
  });
});

describe('loginWithKey', () => {
  it('sends the upper-cased key and keeps it in the session', async () => {
    host.answerNext({ status: 200, body: { ok: true, token: 't', user_id: '5', login: 'bob' } });
    const session = await loginWithKey('BOB', ' qir-abcd-efgh-ij ', 'v2');
    expect(session).toEqual({ token: 't', userId: '5', login: 'bob', idNew: null, key: 'QIR-ABCD-EFGH-IJ' });
    const [body] = sentBodies();
    expect(Object.keys(body)).toEqual([
      'action',
      'login',
      'key',
      'device_id',
      'model',
      'brend',
      'vos',
      'accepted_eula_version',
      'device_fingerprint',
    ]);
    expect(body).toMatchObject({ action: 'login_with_key', key: 'QIR-ABCD-EFGH-IJ', accepted_eula_version: 'v2' });
  });

  it('refuses a key with 9 characters after the prefix without a request', async () => {
    const error = await rejection(loginWithKey('bob', 'QIR-123456789', ''));
    expect(error.message).toBe('Ключ должен быть в формате QIR-...');
    expect(host.requests).toHaveLength(0);
  });

  it('raises the fallback when the answer lacks the token', async () => {
    host.answerNext({ status: 200, body: { ok: true, user_id: '5', login: 'bob' } });
    expect((await rejection(loginWithKey('bob', 'QIR-1234567890', ''))).message).toBe('Не удалось войти.');
  });
});

describe('verifySession', () => {
  it('returns the session with the stated members only', async () => {
    host.answerNext({ status: 200, body: { ok: true, user_id: 9, login: 'eve', key: 'qir-k' } });
    expect(await verifySession('tok')).toEqual({
      session: { token: 'tok', userId: '9', login: 'eve', idNew: null, key: 'QIR-K' },
      banInfo: null,
    });
    expect(Object.keys(sentBodies()[0])).toEqual(['action', 'token', 'device_fingerprint']);
  });

  it('prefers a ban over a complete answer', async () => {
    host.answerNext({ status: 200, body: { ok: true, user_id: 9, login: 'eve', banned: true, reason: 'r' } });
    expect(await verifySession('tok')).toEqual({ session: null, banInfo: { reason: 'r', banned_at: '', until_at: 'permanent' } });
  });

  it.each([
    [{ status: 401, body: { error: 'invalid_session' } }],
    [{ status: 200, body: { ok: false } }],
    [{ status: 200, body: { ok: true, user_id: 9 } }],
  ])('gives no session and no ban for %j', async (answer) => {
    host.answerNext(answer);
    expect(await verifySession('tok')).toEqual({ session: null, banInfo: null });
  });

  it.each([
    [{ sendError: 'connect timeout' }, 'request_timeout'],
    [{ sendError: 'error sending request for url (x)' }, 'error sending request for url (x)'],
    [{ status: 503, body: 'busy' }, 'http_503'],
  ])('raises when the server gave no verdict: %j', async (answer, message) => {
    host.answerNext(answer);
    expect((await rejection(verifySession('tok'))).message).toBe(message);
  });
});

describe('deleteAccount', () => {
  it('sends the key upper-cased and raises the error word of a refusal', async () => {
    host.answerNext({ status: 200, body: { ok: true } }, { status: 200, body: { ok: false } }, { status: 200, body: { error: 'bad_key' } });
    await deleteAccount('tok', ' qir-key ');
    expect(sentBodies()[0]).toEqual({ action: 'account_delete', token: 'tok', key: 'QIR-KEY' });
    expect((await rejection(deleteAccount('tok', 'k'))).message).toBe('Не удалось удалить аккаунт.');
    expect((await rejection(deleteAccount('tok', 'k'))).message).toBe('bad_key');
  });
});

describe('sessions', () => {
  it('signs out with the token in the body and raises a refusal', async () => {
    host.answerNext({ status: 200, body: { ok: true } }, { status: 401, body: { error: 'invalid_session' } });
    await logoutSession('tok');
    expect(sentBodies()[0]).toEqual({ action: 'session_logout', token: 'tok' });
    expect((await rejection<ApiError>(logoutSession('tok'))).payload).toEqual({ error: 'invalid_session' });
  });

  it('lists the sessions, this one first then the most recently used, dropping entries without an id', async () => {
    host.answerNext({
      status: 200,
      body: {
        sessions: [
          { id: 's1', device_model: 'Pixel 7', last_used_at: 1000, current: false },
          { id: 's2', device_model: ' Linux x86_64 ', last_used_at: 500, current: true },
          { id: 3, device_model: null, last_used_at: 'soon', current: 'yes' },
          { device_model: 'no id', last_used_at: 9000 },
          { id: 's4', device_model: 'iPhone', last_used_at: 2000 },
          null,
        ],
      },
    });
    expect(await listSessions('tok')).toEqual([
      { id: 's2', deviceModel: 'Linux x86_64', lastUsedAt: 500, current: true },
      { id: 's4', deviceModel: 'iPhone', lastUsedAt: 2000, current: false },
      { id: 's1', deviceModel: 'Pixel 7', lastUsedAt: 1000, current: false },
      { id: '3', deviceModel: '', lastUsedAt: null, current: false },
    ]);
    expect(sentBodies()[0]).toEqual({ action: 'sessions_list', token: 'tok' });
  });

  it.each([
    ['a count', { ok: true, ended: 2 }, 2],
    ['no count', { ok: true }, 0],
  ])('ends the other sessions and gives the number ended: %s', async (_name, body, ended) => {
    host.answerNext({ status: 200, body });
    expect(await endOtherSessions('tok')).toBe(ended);
    expect(sentBodies()[0]).toEqual({ action: 'sessions_end_others', token: 'tok' });
  });

  it('raises on an answer without sessions or ok', async () => {
    host.answerNext({ status: 200, body: { error: 'rate_limited' } }, { status: 200, body: {} });
    expect((await rejection(listSessions('tok'))).message).toBe('rate_limited');
    expect((await rejection(endOtherSessions('tok'))).message).toBe('Не удалось завершить другие сеансы.');
  });
});

describe('public configuration', () => {
  it('is read with GET and gives empty texts for a failing answer', async () => {
    host.answerNext(
      { status: 200, body: { eula_version: 3, eula_text: 'Правила', community_rules: 'Будьте вежливы' } },
      { status: 500, body: { eula_version: 'x' } },
    );
    expect(publicConfigFrom(await getPublicConfig())).toEqual({ eulaVersion: '3', eulaText: 'Правила', communityRules: 'Будьте вежливы' });
    expect(host.requests[0]).toMatchObject({ method: 'GET', url: `${ORIGIN}/api/public-config` });
    expect(host.requests[0].headerMap.accept).toBe('application/json');
    expect(publicConfigFrom(await getPublicConfig())).toEqual({ eulaVersion: '', eulaText: '', communityRules: '' });
  });

  it('raises a transport failure', async () => {
    host.answerNext({ sendError: 'timeout' });
    expect(await rejection(getPublicConfig())).toBeInstanceOf(ApiError);
  });
});

describe('a page in place of the server answer', () => {
  // A proxy or portal answering 200 with HTML says nothing about the account: every action raises an
  // error without status or text, so the boot keeps what it stores and the sign-in screen shows its
  // generic sentence instead of a verdict read from an empty object.
  const actions: Array<[string, () => Promise<unknown>]> = [
    ['login_check', () => checkLogin('bob')],
    ['register_create', () => registerAccount('bob', 'v1')],
    ['login_with_key', () => loginWithKey('bob', 'QIR-1234567890', 'v1')],
    ['session_verify', () => verifySession('tok')],
    ['account_delete', () => deleteAccount('tok', 'QIR-1234567890')],
  ];

  it.each(actions)('%s raises NotJsonAnswerError', async (action, call) => {
    host.answerNext({ status: 200, body: '<!DOCTYPE html><html><body>Maintenance</body></html>' });
    const error = await rejection(call());
    expect(error).toBeInstanceOf(NotJsonAnswerError);
    expect(error.message).toBe('');
    expect((error as ApiError).status).toBeUndefined();
    expect(sentBodies()[0]).toMatchObject({ action });
  });

  it('a JSON answer that is not an object is no verdict either', async () => {
    host.answerNext({ status: 200, body: '[]' });
    expect(await rejection(verifySession('tok'))).toBeInstanceOf(NotJsonAnswerError);
  });
});
