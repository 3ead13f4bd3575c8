import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PublicConfig } from '../../core/account';
import type { SessionRecord } from '../../core/keyStore';
import { ApiError } from '../../core/apiError';
import { deferred } from '../../testing/deferred';
import { CONFIG_FAILED_TEXT, createSignInModel, isCellLit, termsText, type ConfigStatus, type SignInServices } from './signInModel';
import { fakeSignInServices } from './testing/signInFixtures';

const CONFIG: PublicConfig = { eulaVersion: 'v1', eulaText: 'Условия', communityRules: '' };
const KEY = 'QIR-ABCD-EFGH-JKLM';
const SESSION: SessionRecord = { token: 'tok', userId: '5', login: 'anna', idNew: '105', key: KEY };

function setup(over: Partial<SignInServices> = {}, config: PublicConfig = CONFIG, configStatus: ConfigStatus = 'ready') {
  const services = fakeSignInServices(over, SESSION);
  const complete = vi.fn(async (_s: SessionRecord) => undefined);
  const reloadConfig = vi.fn();
  const model = createSignInModel({ services, config, configStatus, reloadConfig, complete });
  model.start();
  return { model, services, complete, reloadConfig, s: () => model.getSnapshot() };
}

/** Types a login and ticks consent, then presses "Продолжить". */
async function toStep(m: ReturnType<typeof setup>, login = 'anna') {
  m.model.setLogin(login);
  m.model.setConsent(true);
  await m.model.submitLogin();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('background login check', () => {
  it('waits 320 ms after the last keystroke and checks only the final text', async () => {
    const m = setup();
    m.model.setLogin('an');
    expect(m.s().loginStatus).toBe('idle');
    for (const text of ['ann', 'anna', ' Anna_K ']) {
      m.model.setLogin(text);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(m.s()).toMatchObject({ login: 'anna_k', loginStatus: 'checking' });
    expect(m.services.checkLogin).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(119);
    expect(m.services.checkLogin).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(m.services.checkLogin).toHaveBeenCalledTimes(1);
    expect(m.services.checkLogin).toHaveBeenCalledWith('anna_k');
    expect(m.s().loginStatus).toBe('available');
  });

  it('drops a result that arrives after a newer change', async () => {
    const first = deferred<{ exists: boolean; deviceBanned: boolean }>();
    const checkLogin = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce({ exists: true, deviceBanned: false });
    const m = setup({ checkLogin });
    m.model.setLogin('anna');
    await vi.advanceTimersByTimeAsync(320);
    m.model.setLogin('annab');
    first.resolve({ exists: false, deviceBanned: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(m.s().loginStatus).toBe('checking');
    await vi.advanceTimersByTimeAsync(320);
    expect(m.s().loginStatus).toBe('taken');
  });

  it('drops a result that arrives after the step left "enter_login"', async () => {
    const late = deferred<{ exists: boolean; deviceBanned: boolean; banInfo: null }>();
    const m = setup({
      checkLogin: vi.fn().mockReturnValueOnce(late.promise).mockResolvedValue({ exists: true, deviceBanned: false }),
    });
    m.model.setLogin('anna');
    await vi.advanceTimersByTimeAsync(320);
    m.model.setConsent(true);
    await m.model.submitLogin();
    expect(m.s().step).toBe('enter_key');
    late.resolve({ exists: false, deviceBanned: false, banInfo: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(m.s().loginStatus).toBe('checking');
    expect(m.s().step).toBe('enter_key');
  });

  it('a failed check goes back to idle without an error; a ban switches to the ban notice', async () => {
    const m = setup({ checkLogin: vi.fn().mockRejectedValueOnce(new ApiError('request_timeout')) });
    m.model.setLogin('anna');
    await vi.advanceTimersByTimeAsync(320);
    expect(m.s()).toMatchObject({ loginStatus: 'idle', error: '' });

    const ban = { reason: 'Спам', banned_at: '', until_at: 'permanent' };
    const b = setup({ checkLogin: vi.fn(async () => ({ exists: false, deviceBanned: true, banInfo: ban })) });
    b.model.setLogin('anna');
    await vi.advanceTimersByTimeAsync(320);
    expect(b.s()).toMatchObject({ step: 'device_banned', ban });
  });
});

describe('"Продолжить" on the login step', () => {
  it.each([
    { login: 'an', consent: true, error: 'Логин: a-z, 0-9, _, 3-32 символа.' },
    { login: 'anna', consent: false, error: 'Нужно принять правила и условия использования.' },
  ])('refuses $login (consent $consent) locally', async ({ login, consent, error }) => {
    const m = setup();
    m.model.setLogin(login);
    m.model.setConsent(consent);
    expect(m.model.canSubmitLogin()).toBe(false);
    await m.model.submitLogin();
    expect(m.s()).toMatchObject({ step: 'enter_login', error, busy: false });
  });

  it.each([
    { exists: true, step: 'enter_key' },
    { exists: false, step: 'entropy_new' },
  ])('checks afresh; exists=$exists leads to $step', async ({ exists, step }) => {
    const m = setup({ checkLogin: vi.fn(async () => ({ exists, deviceBanned: false })) });
    await toStep(m);
    expect(m.s().step).toBe(step);
    expect(m.services.checkLogin).toHaveBeenCalledWith('anna');
  });

  it('a failure shows the Russian text and stays', async () => {
    const m = setup({
      checkLogin: vi.fn().mockRejectedValue(new ApiError('login_taken', { payload: { error: 'login_taken' }, status: 409 })),
    });
    await toStep(m);
    expect(m.s()).toMatchObject({ step: 'enter_login', error: 'Этот логин уже занят.', busy: false });
  });
});

describe('registration', () => {
  it('waits 1800 ms, registers, stores the issued key at once and shows it', async () => {
    const m = setup();
    await toStep(m);
    expect(m.s()).toMatchObject({ step: 'entropy_new', busy: true });
    await vi.advanceTimersByTimeAsync(1799);
    expect(m.services.registerAccount).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(m.services.registerAccount).toHaveBeenCalledWith('anna', 'v1');
    expect(m.services.storeAccountKey).toHaveBeenLastCalledWith(KEY);
    expect(m.s()).toMatchObject({ step: 'show_key', key: KEY, issuedLogin: 'anna', pendingSession: SESSION, busy: false });
    expect(m.complete).not.toHaveBeenCalled();

    expect(m.model.canFinishRegistration()).toBe(true);
    await m.model.finishRegistration();
    expect(m.complete).toHaveBeenCalledWith(SESSION);
  });

  it('a new terms version during the wait cancels the pending registration and starts again', async () => {
    const m = setup();
    await toStep(m);
    await vi.advanceTimersByTimeAsync(1000);
    m.model.setConfig({ ...CONFIG, eulaVersion: 'v2' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(m.services.registerAccount).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(800);
    expect(m.services.registerAccount).toHaveBeenCalledTimes(1);
    expect(m.services.registerAccount).toHaveBeenCalledWith('anna', 'v2');
  });

  it('a ban from the root during the wait drops the registration', async () => {
    const m = setup();
    await toStep(m);
    m.model.setBan({ reason: 'Спам', banned_at: '', until_at: 'permanent' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(m.services.registerAccount).not.toHaveBeenCalled();
    expect(m.s()).toMatchObject({ step: 'device_banned', busy: false });
  });

  it.each([
    {
      name: 'refusal returns to the login step with its text',
      error: new ApiError('login_taken', { payload: { error: 'login_taken' }, status: 409 }),
      expected: { step: 'enter_login', error: 'Этот логин уже занят.', ban: null },
    },
    {
      name: 'device ban shows the ban with defaults',
      error: new ApiError('forbidden', { payload: { device_banned: true, banned_at: '2026-03-01T10:00:00Z' }, status: 403 }),
      expected: {
        step: 'device_banned',
        error: '',
        ban: { reason: 'Нарушение правил', banned_at: '2026-03-01T10:00:00Z', until_at: 'permanent' },
      },
    },
  ])('$name', async ({ error, expected }) => {
    const m = setup({ registerAccount: vi.fn().mockRejectedValue(error) });
    await toStep(m);
    await vi.advanceTimersByTimeAsync(1800);
    expect(m.s()).toMatchObject({ ...expected, busy: false });
  });

  it('"У меня уже есть ключ" drops the pending session and keeps the issued key in the field', async () => {
    const m = setup();
    await toStep(m);
    await vi.advanceTimersByTimeAsync(1800);
    m.model.useExistingKey();
    expect(m.s()).toMatchObject({ step: 'enter_key', key: KEY, pendingSession: null });
  });
});

describe('the terms version', () => {
  const EMPTY: PublicConfig = { eulaVersion: '', eulaText: '', communityRules: '' };
  const existing = { checkLogin: vi.fn(async () => ({ exists: true, deviceBanned: false })) };

  it.each([
    ['registration', {}, 'registerAccount', ['anna', 'v1']],
    ['key sign-in', existing, 'loginWithKey', ['anna', KEY, 'v1']],
  ] as const)('a %s waits for the configuration still on its way, then sends its version', async (_name, over, service, args) => {
    const m = setup({ ...over }, EMPTY, 'loading');
    await toStep(m);
    if (service === 'loginWithKey') {
      m.model.setKey(KEY);
      m.model.submitKey();
    }
    expect(m.s().busy).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(m.services[service]).not.toHaveBeenCalled();
    m.model.setConfig(CONFIG, 'ready');
    await vi.advanceTimersByTimeAsync(1800);
    expect(m.services[service]).toHaveBeenCalledTimes(1);
    expect(m.services[service]).toHaveBeenCalledWith(...args);
  });

  it.each([
    ['registration', {}, 'registerAccount', 'enter_login'],
    ['key sign-in', existing, 'loginWithKey', 'enter_key'],
  ] as const)('a %s without a configuration is not sent: it says so and «Повторить» asks again', async (_name, over, service, back) => {
    const m = setup({ ...over }, EMPTY, 'loading');
    await toStep(m);
    if (service === 'loginWithKey') {
      m.model.setKey(KEY);
      m.model.submitKey();
    }
    m.model.setConfig(EMPTY, 'failed');
    await vi.advanceTimersByTimeAsync(5000);
    expect(m.services[service]).not.toHaveBeenCalled();
    expect(m.s()).toMatchObject({ step: back, busy: false, error: CONFIG_FAILED_TEXT, configStatus: 'failed', login: 'anna' });
    m.model.retryConfig();
    expect(m.reloadConfig).toHaveBeenCalledTimes(1);
    m.model.setConfig(CONFIG, 'ready');
    expect(m.s().error).toBe('');
  });
});

describe('key sign-in', () => {
  async function atKeyStep(over: Partial<SignInServices> = {}) {
    const m = setup({ checkLogin: vi.fn(async () => ({ exists: true, deviceBanned: false })), ...over });
    await toStep(m);
    return m;
  }

  it('stores the key field at every keystroke, upper-cased', async () => {
    const m = await atKeyStep();
    for (const text of ['q', 'qi', 'qir-abcd-efgh-jklm']) m.model.setKey(text);
    expect(m.services.storeAccountKey).toHaveBeenCalledTimes(3);
    expect(m.services.storeAccountKey).toHaveBeenLastCalledWith(KEY);
    m.model.setKey('');
    expect(m.services.storeAccountKey).toHaveBeenLastCalledWith('');
    expect(m.s().key).toBe('');
  });

  it('"Проверить ключ" needs a key of the right shape', async () => {
    const m = await atKeyStep();
    m.model.setKey('QIR-123456789');
    expect(m.model.canSubmitKey()).toBe(false);
    m.model.submitKey();
    expect(m.s().step).toBe('enter_key');
    m.model.setKey('QIR-1234567890');
    expect(m.model.canSubmitKey()).toBe(true);
  });

  it('waits 1500 ms, then hands the session to the root', async () => {
    const m = await atKeyStep();
    m.model.setKey(KEY.toLowerCase());
    m.model.submitKey();
    expect(m.s()).toMatchObject({ step: 'entropy_login', busy: true });
    await vi.advanceTimersByTimeAsync(1499);
    expect(m.services.loginWithKey).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(m.services.loginWithKey).toHaveBeenCalledWith('anna', KEY, 'v1');
    expect(m.complete).toHaveBeenCalledWith(SESSION);
  });

  it('a wrong key returns to the key step with "Ключ введён неверно."', async () => {
    const m = await atKeyStep({
      loginWithKey: vi.fn().mockRejectedValue(new ApiError('bad_key', { payload: { error: 'bad_key' }, status: 401 })),
    });
    m.model.setKey(KEY);
    m.model.submitKey();
    await vi.advanceTimersByTimeAsync(1500);
    expect(m.s()).toMatchObject({ step: 'enter_key', error: 'Ключ введён неверно.', busy: false });
    expect(m.complete).not.toHaveBeenCalled();
  });
});

describe('start, bans and the terms panel', () => {
  it('the stored key fills the key field only while it is empty', async () => {
    const m = setup({ loadAccountKey: vi.fn(async () => KEY) });
    await vi.advanceTimersByTimeAsync(0);
    expect(m.s().key).toBe(KEY);

    const slow = deferred<string>();
    const t = setup({ loadAccountKey: () => slow.promise });
    t.model.setKey('QIR-TYPED');
    slow.resolve(KEY);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.s().key).toBe('QIR-TYPED');
  });

  it('an initial ban shows the notice; "Назад к логину" forgets it and keeps the login', async () => {
    const services = { ...setup().services };
    const model = createSignInModel({
      services,
      config: CONFIG,
      ban: { reason: 'Спам', banned_at: '', until_at: 'permanent' },
      complete: vi.fn(),
    });
    model.start();
    expect(model.getSnapshot().step).toBe('device_banned');
    model.setLogin('anna');
    model.backToLogin();
    expect(model.getSnapshot()).toMatchObject({ step: 'enter_login', ban: null, login: 'anna' });
  });

  it('a screen opened with a ban is on the notice from its first render, before start()', () => {
    const ban = { reason: 'Спам', banned_at: '', until_at: 'permanent' };
    const model = createSignInModel({ services: setup().services, config: CONFIG, ban, complete: vi.fn() });
    expect(model.getSnapshot()).toMatchObject({ step: 'device_banned', ban });
  });

  it('"Принять и вернуться" gives consent; "Назад" leaves it', () => {
    const m = setup();
    m.model.openTerms();
    m.model.closeTerms();
    expect(m.s()).toMatchObject({ termsOpen: false, consent: false });
    m.model.openTerms();
    m.model.acceptTerms();
    expect(m.s()).toMatchObject({ termsOpen: false, consent: true });
  });

  it.each([
    [{ eulaText: ' Условия ', communityRules: ' Правила ' }, 'Условия\n\nПравила'],
    [{ eulaText: '', communityRules: 'Правила' }, 'Правила'],
    [{ eulaText: '  ', communityRules: '' }, 'Правила и условия QIR пока не загружены.'],
  ])('terms text of %j', (texts, expected) => {
    expect(termsText({ eulaVersion: '', ...texts })).toBe(expected);
  });
});

describe('progress grid', () => {
  it('lights one cell every 25 ms from zero, all 100 after 2.5 s, restarting on the next panel', async () => {
    const m = setup({ checkLogin: vi.fn(async () => ({ exists: true, deviceBanned: false })) });
    await toStep(m);
    m.model.setKey(KEY);
    m.model.submitKey();
    expect(m.s().progress).toBe(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(m.s().progress).toBe(10);
    m.services.loginWithKey = vi.fn();
    await vi.advanceTimersByTimeAsync(5000);
    expect(m.s().progress).toBe(100);
  });

  it('lights from the bottom-right corner, right to left, then the row above', () => {
    const litAfter = (n: number) => Array.from({ length: 100 }, (_, i) => i).filter((i) => isCellLit(i, n));
    expect(litAfter(0)).toEqual([]);
    expect(litAfter(1)).toEqual([99]);
    expect(litAfter(10)).toEqual([90, 91, 92, 93, 94, 95, 96, 97, 98, 99]);
    expect(litAfter(11)).toContain(89);
    expect(litAfter(100)).toHaveLength(100);
  });
});
