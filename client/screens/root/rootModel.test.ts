import { describe, expect, it, vi } from 'vitest';
import type { SessionParts, SessionRecord } from '../../core/keyStore';
import { HostError } from '../../core/host';
import { NotJsonAnswerError } from '../../core/apiError';
import { startEarlyReads } from './earlyReads';
import { createRootModel, isNoAnswer, themeFrom } from './rootModel';
import type { RootServices } from './rootServices';
import { apiError, booted, fakeServices, loadNothing, NO_PARTS, STORED, timeout } from './testing/rootFakes';
describe('boot without a stored session', () => {
  it('first start: sign-in screen with the public configuration, nothing written', async () => {
    const { services, writes } = fakeServices();
    const login = vi.spyOn(services, 'loginWithKey');
    const m = await booted(services);
    expect(m.getSnapshot()).toMatchObject({
      phase: 'auth',
      session: null,
      ban: null,
      config: { eulaVersion: 'v3', eulaText: 'Условия', communityRules: 'Правила' },
    });
    expect(login).not.toHaveBeenCalled();
    expect(writes).toEqual([]);
  });

  it('signs in with the stored login and key (normalised) and keeps the stored key', async () => {
    const loginWithKey = vi.fn(async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }));
    const { services, writes } = fakeServices({
      parts: { ...NO_PARTS, login: ' Anna ', key: ' qir-aaaa-bbbb-cccc ' },
      loginWithKey,
    });
    const m = await booted(services);
    expect(loginWithKey).toHaveBeenCalledWith('anna', 'QIR-AAAA-BBBB-CCCC', 'v3');
    expect(writes).toEqual(['save:tok-new:QIR-AAAA-BBBB-CCCC:-']);
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', session: { token: 'tok-new' } });
  });

  it('a ban from the key login reaches the sign-in screen with defaults; nothing is removed', async () => {
    const { services, writes } = fakeServices({
      parts: { ...NO_PARTS, login: 'anna', key: 'QIR-AAAA-BBBB-CCCC' },
      loginWithKey: async () => {
        throw apiError('device_banned', { device_banned: true }, 403);
      },
    });
    const m = await booted(services);
    expect(m.getSnapshot()).toMatchObject({
      phase: 'auth',
      ban: { reason: 'Нарушение правил', banned_at: '', until_at: 'permanent' },
    });
    expect(writes).toEqual([]);
  });

  it('an unreachable public configuration gives an empty one, marked failed until a retry loads it', async () => {
    const getPublicConfig = vi
      .fn<RootServices['getPublicConfig']>()
      .mockRejectedValueOnce(timeout())
      .mockResolvedValueOnce({ eula_version: 'v4' });
    const { services } = fakeServices({ getPublicConfig });
    const m = await booted(services);
    expect(m.getSnapshot()).toMatchObject({
      phase: 'auth',
      configStatus: 'failed',
      config: { eulaVersion: '', eulaText: '', communityRules: '' },
    });
    m.reloadConfig();
    expect(m.getSnapshot().configStatus).toBe('loading');
    await vi.waitFor(() => expect(m.getSnapshot()).toMatchObject({ configStatus: 'ready', config: { eulaVersion: 'v4' } }));
    m.reloadConfig();
    expect(getPublicConfig).toHaveBeenCalledTimes(2);
  });

  it('without the public configuration the stored key is not sent (no terms version); nothing is removed', async () => {
    const loginWithKey = vi.fn(async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }));
    const { services, writes } = fakeServices({
      parts: { ...NO_PARTS, login: 'anna', key: 'QIR-AAAA-BBBB-CCCC' },
      getPublicConfig: () => Promise.reject(timeout()),
      loginWithKey,
    });
    const m = await booted(services);
    expect(loginWithKey).not.toHaveBeenCalled();
    expect(m.getSnapshot()).toMatchObject({ phase: 'auth', ban: null, configStatus: 'failed' });
    expect(writes).toEqual([]);
  });

  it('an unexpected failure of the stored reads still ends in the sign-in screen', async () => {
    const { services } = fakeServices({ loadSession: () => Promise.reject(new Error('boom')) });
    const m = await booted(services);
    expect(m.getSnapshot().phase).toBe('auth');
  });
});

describe('boot with a stored session', () => {
  it('opens the signed-in view before the server answers', async () => {
    let answer!: (v: { session: SessionRecord | null; banInfo: null }) => void;
    const { services, writes } = fakeServices({
      stored: STORED,
      verifySession: () => new Promise((r) => (answer = r)),
    });
    const m = createRootModel(services, loadNothing);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('chats'));
    expect(m.getSnapshot().session).toEqual(STORED);
    answer({ session: { token: 'tok-old', userId: '7', login: 'anna', idNew: null, key: null }, banInfo: null });
    await vi.waitFor(() => expect(writes).toEqual(['save:tok-old:QIR-AAAA-BBBB-CCCC:1007']));
    // The confirmed record is completed from the stored key and public ID.
    expect(m.getSnapshot().session).toMatchObject({ key: 'QIR-AAAA-BBBB-CCCC', idNew: '1007' });
  });

  it('a reported ban clears the stored session and shows the ban', async () => {
    const ban = { reason: 'Спам', banned_at: '2026-01-02T03:04:05Z', until_at: 'permanent' };
    const { services, writes } = fakeServices({ stored: STORED, verifySession: async () => ({ session: null, banInfo: ban }) });
    const m = await booted(services);
    expect(writes).toEqual(['clear']);
    expect(m.getSnapshot()).toMatchObject({ phase: 'auth', session: null, ban });
  });

  // The server answered that the session is no longer valid: the stored key decides.
  it.each([
    {
      name: 'key still valid: new token stored, stays signed in',
      login: async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }),
      writes: ['save:tok-new:QIR-AAAA-BBBB-CCCC:-'],
      phase: 'chats',
      ban: null,
    },
    {
      name: 'key refused by the server: session cleared',
      login: async () => {
        throw apiError('bad_key', { error: 'bad_key' }, 401);
      },
      writes: ['clear'],
      phase: 'auth',
      ban: null,
    },
    {
      name: 'device banned on key login: session cleared, ban shown',
      login: async () => {
        throw apiError('device_banned', { device_banned: 1, reason: 'Спам', until_at: '2027-01-01T00:00:00Z' }, 403);
      },
      writes: ['clear'],
      phase: 'auth',
      ban: { reason: 'Спам', banned_at: '', until_at: '2027-01-01T00:00:00Z' },
    },
    {
      name: 'server unreachable on key login: nothing removed',
      login: async () => {
        throw timeout();
      },
      writes: [],
      phase: 'auth',
      ban: null,
    },
    {
      name: 'server error status on key login counts as no answer: nothing removed',
      login: async () => {
        throw apiError('http_502', {}, 502);
      },
      writes: [],
      phase: 'auth',
      ban: null,
    },
  ])('invalid session, $name', async ({ login, writes: expected, phase, ban }) => {
    const { services, writes } = fakeServices({ stored: STORED, loginWithKey: login });
    const m = await booted(services);
    expect(writes).toEqual(expected);
    expect(m.getSnapshot()).toMatchObject({ phase, ban });
    expect(m.getSnapshot().session === null).toBe(phase === 'auth');
  });

  it('invalid session without a stored key: no attempt, session cleared', async () => {
    const loginWithKey = vi.fn();
    const { services, writes } = fakeServices({ stored: { ...STORED, key: null }, loginWithKey });
    const m = await booted(services);
    expect(loginWithKey).not.toHaveBeenCalled();
    expect(writes).toEqual(['clear']);
    expect(m.getSnapshot().phase).toBe('auth');
  });

  it('server unreachable and key login failing: the stored session stays, nothing written', async () => {
    const { services, writes } = fakeServices({
      stored: STORED,
      verifySession: () => Promise.reject(timeout()),
      loginWithKey: () => Promise.reject(apiError('bad_key', { error: 'bad_key' }, 401)),
    });
    const m = await booted(services);
    expect(writes).toEqual([]);
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', session: STORED, ban: null });
  });

  it('server unreachable for validation but the key login works: the new session is stored', async () => {
    const { services, writes } = fakeServices({
      stored: STORED,
      verifySession: () => Promise.reject(timeout()),
      loginWithKey: async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }),
    });
    const m = await booted(services);
    expect(writes).toEqual(['save:tok-new:QIR-AAAA-BBBB-CCCC:-']);
    expect(m.getSnapshot().session?.token).toBe('tok-new');
  });
});

describe('the public configuration does not hold up the first screen', () => {
  const CONFIG = { eula_version: 'v3', eula_text: 'Условия', community_rules: 'Правила' };
  /** A configuration request that answers only when the test says so. */
  function pendingConfig() {
    let answer!: (v: unknown) => void;
    const getPublicConfig = vi.fn(() => new Promise<unknown>((r) => (answer = r)));
    return { getPublicConfig, answer: (v: unknown) => answer(v) };
  }

  it.each<[string, Parameters<typeof fakeServices>[0], string]>([
    ['nothing stored: the sign-in screen', {}, 'auth'],
    ['a stored session: the signed-in view', { stored: STORED, verifySession: () => new Promise(() => undefined) }, 'chats'],
  ])('%s opens while the request is unanswered, and the answer fills in later', async (_name, over, phase) => {
    const config = pendingConfig();
    const { services } = fakeServices({ ...over, getPublicConfig: config.getPublicConfig });
    const m = createRootModel(services, loadNothing);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe(phase));
    expect(m.getSnapshot().config).toEqual({ eulaVersion: '', eulaText: '', communityRules: '' });
    config.answer(CONFIG);
    await vi.waitFor(() => expect(m.getSnapshot().config).toEqual({ eulaVersion: 'v3', eulaText: 'Условия', communityRules: 'Правила' }));
    expect(m.getSnapshot().phase).toBe(phase);
    expect(config.getPublicConfig).toHaveBeenCalledTimes(1);
  });

  it('a key login at start waits for the terms version', async () => {
    const config = pendingConfig();
    const loginWithKey = vi.fn(async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }));
    const { services, writes } = fakeServices({
      parts: { ...NO_PARTS, login: 'anna', key: 'QIR-AAAA-BBBB-CCCC' },
      getPublicConfig: config.getPublicConfig,
      loginWithKey,
    });
    const m = createRootModel(services, loadNothing);
    m.start();
    await new Promise((r) => setTimeout(r, 5));
    expect(loginWithKey).not.toHaveBeenCalled();
    expect(m.getSnapshot().phase).toBe('boot');
    config.answer(CONFIG);
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('chats'));
    expect(loginWithKey).toHaveBeenCalledWith('anna', 'QIR-AAAA-BBBB-CCCC', 'v3');
    expect(writes).toEqual(['save:tok-new:QIR-AAAA-BBBB-CCCC:-']);
  });

  it('an answer that arrives after the root is gone changes nothing', async () => {
    const config = pendingConfig();
    const { services } = fakeServices({ getPublicConfig: config.getPublicConfig });
    const m = createRootModel(services, loadNothing);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('auth'));
    m.dispose();
    config.answer(CONFIG);
    await new Promise((r) => setTimeout(r, 5));
    expect(m.getSnapshot().config.eulaVersion).toBe('');
  });

  it('the configuration still arrives after a sign-in completed before it', async () => {
    const config = pendingConfig();
    const { services } = fakeServices({ getPublicConfig: config.getPublicConfig });
    const m = createRootModel(services, loadNothing);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('auth'));
    await m.complete(STORED);
    config.answer(CONFIG);
    await vi.waitFor(() => expect(m.getSnapshot().config.eulaVersion).toBe('v3'));
  });
});

describe('root lifetime', () => {
  it('a root gone during a wait has no further effect', async () => {
    let answer!: (v: { session: null; banInfo: { reason: string; banned_at: string; until_at: string } }) => void;
    const { services, writes } = fakeServices({ stored: STORED, verifySession: () => new Promise((r) => (answer = r)) });
    const m = createRootModel(services, loadNothing);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('chats'));
    m.dispose();
    answer({ session: null, banInfo: { reason: 'x', banned_at: '', until_at: 'permanent' } });
    await new Promise((r) => setTimeout(r, 5));
    expect(writes).toEqual([]);
    expect(m.getSnapshot().phase).toBe('chats');
  });

  // Signing out while the stored session is still being validated: the late result must not
  // sign the user in again, store the old session or reopen the signed-in view.
  type Verdict = Awaited<ReturnType<RootServices['verifySession']>>;
  it.each<[string, (resolve: (v: Verdict) => void, reject: (e: unknown) => void) => void]>([
    ['the server confirms the session', (resolve) => resolve({ session: STORED, banInfo: null })],
    ['the server cannot be reached', (_resolve, reject) => reject(timeout())],
    ['the session is gone but the key still works', (resolve) => resolve({ session: null, banInfo: null })],
  ])('sign-out during validation wins when %s', async (_name, settle) => {
    let answer!: () => void;
    const { services, writes } = fakeServices({
      stored: STORED,
      verifySession: () => new Promise<Verdict>((resolve, reject) => (answer = () => settle(resolve, reject))),
      loginWithKey: async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }),
    });
    const m = createRootModel(services, loadNothing);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('chats'));
    await m.signOut();
    answer();
    await new Promise((r) => setTimeout(r, 5));
    expect(writes).toEqual(['logout:tok-old', 'clear']);
    expect(m.getSnapshot()).toMatchObject({ phase: 'auth', session: null });
  });

  it('completion stores the session before opening the signed-in view; sign-out clears it', async () => {
    const { services, writes } = fakeServices();
    const m = await booted(services);
    const saved = m.complete(STORED);
    expect(m.getSnapshot().phase).toBe('auth');
    await saved;
    expect(writes).toEqual(['save:tok-old:QIR-AAAA-BBBB-CCCC:1007']);
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', session: STORED });
    await m.signOut();
    expect(writes.slice(-2)).toEqual(['logout:tok-old', 'clear']);
    expect(m.getSnapshot()).toMatchObject({ phase: 'auth', session: null, ban: null });
  });

  it.each([
    ['refuses', () => Promise.reject(new Error('invalid_session'))],
    ['never answers', () => new Promise<never>(() => undefined)],
  ])('sign-out tells the server the session ended and signs out even when it %s', async (_name, logoutSession) => {
    const logout = vi.fn(logoutSession);
    const { services, writes } = fakeServices({
      stored: STORED,
      verifySession: async () => ({ session: STORED, banInfo: null }),
      logoutSession: logout,
    });
    const m = await booted(services);
    await m.signOut();
    expect(logout).toHaveBeenCalledWith('tok-old');
    expect(writes.at(-1)).toBe('clear');
    expect(m.getSnapshot()).toMatchObject({ phase: 'auth', session: null });
  });
});

describe('theme', () => {
  it.each([
    ['dark', 'dark'],
    [' dark ', 'dark'],
    ['light', 'light'],
    ['Dark', 'light'],
    ['', 'light'],
    [undefined, 'light'],
  ])('stored %j gives %s', (stored, theme) => {
    expect(themeFrom(stored)).toBe(theme);
  });

  it('the stored theme is on the page as soon as the root exists, before the boot starts', () => {
    const { services, local } = fakeServices({ local: { 'qir-kesta-theme': ' dark ' } });
    createRootModel(services, loadNothing);
    expect(services.applyTheme).toHaveBeenCalledWith('dark');
    expect(local['qir-kesta-theme']).toBe('dark');
  });

  it('is applied and written at start and at every change; unreadable storage gives light', async () => {
    const { services, local } = fakeServices({ local: { 'qir-kesta-theme': 'dark' } });
    const m = createRootModel(services, loadNothing);
    m.start();
    expect(services.applyTheme).toHaveBeenLastCalledWith('dark');
    m.setTheme('light');
    expect(services.applyTheme).toHaveBeenLastCalledWith('light');
    expect(local['qir-kesta-theme']).toBe('light');

    const broken = fakeServices({
      readLocal: () => {
        throw new Error('denied');
      },
      writeLocal: () => {
        throw new Error('denied');
      },
    });
    const m2 = createRootModel(broken.services, loadNothing);
    expect(m2.getSnapshot().theme).toBe('light');
    expect(() => m2.setTheme('dark')).not.toThrow();
  });
});

describe('isNoAnswer', () => {
  it.each([
    ['timeout', timeout(), true],
    ['server error status', apiError('http_503', {}, 503), true],
    ['server error status with a message', apiError('Internal', { message: 'Internal' }, 500), true],
    ['refusal status', apiError('bad_key', { error: 'bad_key' }, 401), false],
    ['refusal from a 2xx answer', new Error('Не удалось войти.'), false],
    ['failed host command', new HostError('connection refused'), true],
    ['a page in place of the answer', new NotJsonAnswerError(), true],
  ])('%s', (_n, error, expected) => {
    expect(isNoAnswer(error)).toBe(expected);
  });
});

describe('reads started before the root', () => {
  /** Early reads over these answers, already settled. */
  async function settledEarly(stored: SessionRecord | null, parts: SessionParts = NO_PARTS) {
    const early = startEarlyReads({
      loadSession: async () => stored,
      loadSessionParts: async () => parts,
      getPublicConfig: async () => ({ eula_version: 'v9' }),
    });
    await new Promise((r) => setTimeout(r, 0));
    return early;
  }

  /** Services whose own reads must not be asked: the early ones stand in for them. */
  function noReads(over: Partial<RootServices> = {}) {
    const unexpected = (what: string) => () => Promise.reject(new Error(`${what} asked again`));
    return fakeServices({
      loadSession: vi.fn(unexpected('loadSession')),
      loadSessionParts: vi.fn(unexpected('loadSessionParts')),
      getPublicConfig: vi.fn(unexpected('getPublicConfig')),
      ...over,
    });
  }

  it.each([
    ['nothing stored: the sign-in screen', null, NO_PARTS, 'auth', null],
    ['a stored login without a key: the sign-in screen', null, { ...NO_PARTS, login: 'anna' }, 'auth', null],
    ['a stored session: the signed-in view', STORED, NO_PARTS, 'chats', STORED],
    ['a stored login and key: the key login decides', null, { ...NO_PARTS, login: 'anna', key: 'QIR-AAAA-BBBB-CCCC' }, 'boot', null],
  ] as const)('answered before the root exists, %s from the first snapshot', async (_name, stored, parts, phase, session) => {
    const { services } = noReads({ verifySession: () => new Promise(() => undefined), loginWithKey: () => new Promise(() => undefined) });
    const m = createRootModel(services, loadNothing, undefined, await settledEarly(stored, parts));
    expect(m.getSnapshot()).toMatchObject({ phase, session });
  });

  it('a root that starts on the sign-in screen never passes through the boot phase and asks nothing again', async () => {
    const { services, writes } = noReads();
    const m = createRootModel(services, loadNothing, undefined, await settledEarly(null));
    const phases: string[] = [m.getSnapshot().phase];
    m.subscribe(() => phases.push(m.getSnapshot().phase));
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().config.eulaVersion).toBe('v9'));
    await new Promise((r) => setTimeout(r, 0));
    expect(phases.every((p) => p === 'auth')).toBe(true);
    expect(services.loadSession).not.toHaveBeenCalled();
    expect(services.loadSessionParts).not.toHaveBeenCalled();
    expect(services.getPublicConfig).not.toHaveBeenCalled();
    expect(writes).toEqual([]);
  });

  it('reads still on their way: the boot waits for them instead of asking again', async () => {
    let answer!: (s: SessionRecord | null) => void;
    const early = startEarlyReads({
      loadSession: () => new Promise((r) => (answer = r)),
      loadSessionParts: async () => NO_PARTS,
      getPublicConfig: async () => ({}),
    });
    const { services } = noReads();
    const m = createRootModel(services, loadNothing, undefined, early);
    m.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(m.getSnapshot().phase).toBe('boot');
    answer(null);
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('auth'));
    expect(services.loadSession).not.toHaveBeenCalled();
  });

  it('a stored session from the early reads is validated and its part fetched at start', async () => {
    const verifySession = vi.fn(async () => ({ session: STORED, banInfo: null }));
    const { services } = noReads({ verifySession });
    const load = vi.fn(async () => ({}));
    const m = createRootModel(services, load, undefined, await settledEarly(STORED));
    expect(load).not.toHaveBeenCalled();
    m.start();
    expect(load).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(verifySession).toHaveBeenCalledWith('tok-old'));
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', session: STORED });
  });

  it('a stored login and key: the key login sends the early configuration terms version', async () => {
    const loginWithKey = vi.fn(async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }));
    const { services } = noReads({ loginWithKey });
    const early = await settledEarly(null, { ...NO_PARTS, login: 'Anna', key: 'qir-aaaa-bbbb-cccc' });
    const m = createRootModel(services, loadNothing, undefined, early);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('chats'));
    expect(loginWithKey).toHaveBeenCalledWith('anna', 'QIR-AAAA-BBBB-CCCC', 'v9');
  });
});
