// View model of the sign-in and registration screen: steps, the background login check,
// the timed registration and key sign-in, the progress grid and the stored account key.
import { LOGIN_RULE_TEXT, type BanInfo, type PublicConfig } from '../../core/account';
import type { SessionRecord } from '../../core/keyStore';
import { banFromError, withBanDefaults } from '../ban';
import { createStore, type Observable } from '../store';

export type SignInStep = 'enter_login' | 'entropy_new' | 'show_key' | 'enter_key' | 'entropy_login' | 'device_banned';
export type LoginStatus = 'idle' | 'checking' | 'taken' | 'available';
/** The public configuration (and with it the terms version): on its way, there, or not to be had. */
export type ConfigStatus = 'loading' | 'ready' | 'failed';

export interface SignInState {
  step: SignInStep;
  login: string;
  key: string;
  error: string;
  busy: boolean;
  consent: boolean;
  issuedLogin: string;
  pendingSession: SessionRecord | null;
  termsOpen: boolean;
  loginStatus: LoginStatus;
  ban: BanInfo | null;
  /** Lit cells of the progress grid, 0..100. */
  progress: number;
  /** Registration and key sign-in wait for 'ready': they never go out without the terms version. */
  configStatus: ConfigStatus;
}

export interface SignInServices {
  checkLogin(login: string): Promise<{ exists: boolean; deviceBanned: boolean; banInfo?: BanInfo | null }>;
  registerAccount(login: string, eulaVersion: string): Promise<SessionRecord>;
  loginWithKey(login: string, key: string, eulaVersion: string): Promise<SessionRecord>;
  isValidLogin(text: string): boolean;
  isValidKey(text: string): boolean;
  errorText(error: unknown): string;
  loadAccountKey(): Promise<string | null | undefined>;
  storeAccountKey(text: string | null): Promise<unknown>;
}

export interface SignInOptions {
  services: SignInServices;
  config: PublicConfig;
  /** Whether the configuration has been answered; 'ready' when not given. */
  configStatus?: ConfigStatus;
  /** Asks the root for the configuration again (the screen's «Повторить» after it failed). */
  reloadConfig?(): void;
  ban?: BanInfo | null;
  /** The root's completion: stores the session and opens the signed-in view. */
  complete(session: SessionRecord): Promise<unknown> | unknown;
}

export const LOGIN_CHECK_DELAY_MS = 320;
export const REGISTER_DELAY_MS = 1800;
export const KEY_LOGIN_DELAY_MS = 1500;
export const PROGRESS_TICK_MS = 25;
export const PROGRESS_CELLS = 100;

export const CONSENT_REQUIRED_TEXT = 'Нужно принять правила и условия использования.';
export const TERMS_MISSING_TEXT = 'Правила и условия QIR пока не загружены.';
export const CONFIG_FAILED_TEXT = 'Не удалось загрузить правила и условия с сервера. Повторите попытку.';

/** The terms panel's text: terms of use and community rules, trimmed, the empty ones dropped. */
export function termsText(config: PublicConfig): string {
  const parts = [config.eulaText, config.communityRules].map((t) => (t ?? '').trim()).filter(Boolean);
  return parts.length ? parts.join('\n\n') : TERMS_MISSING_TEXT;
}

/** Whether cell `index` (row-major from the top-left of the 10×10 grid) is lit when `lit` cells are. */
export function isCellLit(index: number, lit: number): boolean {
  return PROGRESS_CELLS - 1 - index < lit;
}

export interface SignInModel extends Observable<SignInState> {
  start(): void;
  dispose(): void;
  setConfig(config: PublicConfig, status?: ConfigStatus): void;
  /** «Повторить» after the configuration could not be loaded. */
  retryConfig(): void;
  /** The root's completion may be replaced by a re-render; the latest one is called. */
  setComplete(complete: SignInOptions['complete']): void;
  /** A ban handed over by the root; none leaves the screen as it is. */
  setBan(ban: BanInfo | null | undefined): void;
  setLogin(text: string): void;
  setKey(text: string): void;
  setConsent(value: boolean): void;
  openTerms(): void;
  acceptTerms(): void;
  closeTerms(): void;
  /** "Продолжить" on the login step. */
  submitLogin(): Promise<void>;
  /** "Продолжить" on the issued key. */
  finishRegistration(): Promise<void>;
  /** "У меня уже есть ключ". */
  useExistingKey(): void;
  /** "Проверить ключ". */
  submitKey(): void;
  /** "Назад к логину". */
  backToLogin(): void;
  loginPassesRule(): boolean;
  canSubmitLogin(): boolean;
  canSubmitKey(): boolean;
  canFinishRegistration(): boolean;
}

interface Timed {
  key: string;
  generation: number;
  timer: ReturnType<typeof setTimeout> | ReturnType<typeof setInterval> | null;
}

/** Runs an async job after `ms`; the job handles its own failures. */
function later(job: () => Promise<void>, ms: number): ReturnType<typeof setTimeout> {
  return setTimeout(() => void job(), ms);
}

export function createSignInModel(options: SignInOptions): SignInModel {
  const { services } = options;
  let config = options.config;
  let complete = options.complete;
  let disposed = false;
  // A ban handed over at opening shows at once, without a first frame of the login step.
  const openingBan = options.ban ?? null;
  const store = createStore<SignInState>({
    step: openingBan ? 'device_banned' : 'enter_login',
    login: '',
    key: '',
    error: '',
    busy: false,
    consent: false,
    issuedLogin: '',
    pendingSession: null,
    termsOpen: false,
    loginStatus: 'idle',
    ban: openingBan,
    progress: 0,
    configStatus: options.configStatus ?? 'ready',
  });
  const get = store.getSnapshot;

  // Each timed job runs under a key made of what it depends on; a change of the key cancels it
  // (its timer is cleared and its late result dropped through the generation number).
  const check: Timed = { key: '', generation: 0, timer: null };
  const entropy: Timed = { key: '', generation: 0, timer: null };
  const grid: Timed = { key: '', generation: 0, timer: null };

  function cancel(job: Timed) {
    if (job.timer !== null) {
      clearTimeout(job.timer as ReturnType<typeof setTimeout>);
      clearInterval(job.timer as ReturnType<typeof setInterval>);
    }
    job.timer = null;
    job.generation += 1;
  }

  function update(patch: Partial<SignInState>) {
    if (disposed) return;
    store.update(patch);
    sync();
  }

  function sync() {
    syncLoginCheck();
    syncEntropy();
    syncGrid();
  }

  function syncLoginCheck() {
    const s = get();
    const key = s.step === 'enter_login' ? `login\u0000${s.login}` : '';
    if (key === check.key) return;
    check.key = key;
    cancel(check);
    if (!key) return;
    if (!services.isValidLogin(s.login)) {
      store.update({ loginStatus: 'idle' });
      return;
    }
    store.update({ loginStatus: 'checking' });
    const generation = check.generation;
    const login = s.login;
    check.timer = later(async () => {
      check.timer = null;
      let result: Awaited<ReturnType<SignInServices['checkLogin']>>;
      try {
        result = await services.checkLogin(login);
      } catch {
        if (generation === check.generation && !disposed) store.update({ loginStatus: 'idle' });
        return;
      }
      if (generation !== check.generation || disposed) return;
      if (result.deviceBanned) showBan(result.banInfo ?? null);
      else store.update({ loginStatus: result.exists ? 'taken' : 'available' });
    }, LOGIN_CHECK_DELAY_MS);
  }

  function entropyKey(s: SignInState): string {
    const version = `${s.configStatus}:${config.eulaVersion ?? ''}`;
    if (s.step === 'entropy_new') return ['new', s.login, s.consent, version].join('\u0000');
    if (s.step === 'entropy_login') return ['key', s.login, s.key, s.consent, version].join('\u0000');
    return '';
  }

  function syncEntropy() {
    const s = get();
    const key = entropyKey(s);
    if (key === entropy.key) return;
    const wasRunning = entropy.key !== '';
    entropy.key = key;
    cancel(entropy);
    const ready =
      s.consent &&
      services.isValidLogin(s.login) &&
      (s.step === 'entropy_new' || (s.step === 'entropy_login' && services.isValidKey(s.key)));
    if (!key || !ready) {
      if (wasRunning) store.update({ busy: false });
      return;
    }
    if (s.configStatus === 'failed') {
      // No terms version to send: back to the step that sends, saying why; «Повторить» asks again.
      update({ busy: false, error: CONFIG_FAILED_TEXT, step: s.step === 'entropy_new' ? 'enter_login' : 'enter_key' });
      return;
    }
    // While the configuration is on its way the progress panel stays; its answer restarts this job.
    store.update({ busy: true, error: '' });
    if (s.configStatus !== 'ready') return;
    const generation = entropy.generation;
    const live = () => generation === entropy.generation && !disposed;
    if (s.step === 'entropy_new') {
      const login = s.login;
      entropy.timer = later(async () => {
        entropy.timer = null;
        try {
          const session = await services.registerAccount(login, config.eulaVersion ?? '');
          if (!live()) return;
          void services.storeAccountKey(session.key ?? null);
          update({
            issuedLogin: session.login,
            key: session.key ?? '',
            pendingSession: session,
            busy: false,
            step: 'show_key',
          });
        } catch (error) {
          if (!live()) return;
          const ban = banFromError(error);
          if (ban) showBan(ban);
          else update({ error: services.errorText(error), busy: false, step: 'enter_login' });
        }
      }, REGISTER_DELAY_MS);
    } else {
      const { login, key: accountKey } = s;
      entropy.timer = later(async () => {
        entropy.timer = null;
        let session: SessionRecord;
        try {
          session = await services.loginWithKey(login, accountKey, config.eulaVersion ?? '');
        } catch (error) {
          if (!live()) return;
          const ban = banFromError(error);
          if (ban) showBan(ban);
          else update({ error: services.errorText(error), busy: false, step: 'enter_key' });
          return;
        }
        if (!live()) return;
        await complete(session);
        if (live()) store.update({ busy: false });
      }, KEY_LOGIN_DELAY_MS);
    }
  }

  function syncGrid() {
    const s = get();
    const key = s.step === 'entropy_new' || s.step === 'entropy_login' ? s.step : '';
    if (key === grid.key) return;
    grid.key = key;
    cancel(grid);
    store.update({ progress: 0 });
    if (!key) return;
    grid.timer = setInterval(() => {
      const lit = Math.min(PROGRESS_CELLS, get().progress + 1);
      store.update({ progress: lit });
      if (lit >= PROGRESS_CELLS) cancel(grid);
    }, PROGRESS_TICK_MS);
  }

  function showBan(ban: BanInfo | null) {
    update({ ban: ban ?? withBanDefaults(null), error: '', busy: false, step: 'device_banned' });
  }

  const model: SignInModel = {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,

    start() {
      disposed = false;
      if (options.ban && get().step !== 'device_banned') showBan(options.ban);
      void services.loadAccountKey().then(
        (stored) => {
          const key = (stored ?? '').trim();
          if (key && !disposed && get().key === '') update({ key });
        },
        () => undefined,
      );
      sync();
    },

    dispose() {
      // Late results of the running jobs are dropped from here on.
      disposed = true;
      for (const job of [check, entropy, grid]) {
        cancel(job);
        job.key = '';
      }
    },

    setConfig(next, status = 'ready') {
      // The terms version is part of the registration's and key sign-in's key: a new one restarts them.
      config = next;
      if (status !== get().configStatus) store.update({ configStatus: status });
      if (status !== 'failed' && get().error === CONFIG_FAILED_TEXT) store.update({ error: '' });
      sync();
    },

    retryConfig() {
      if (get().configStatus === 'failed') options.reloadConfig?.();
    },

    setComplete(next) {
      complete = next;
    },

    setBan(ban) {
      if (ban) showBan(ban);
    },

    setLogin(text) {
      update({ login: text.trim().toLowerCase(), error: '' });
    },

    setKey(text) {
      const key = text.toUpperCase();
      void services.storeAccountKey(key);
      update({ key, error: '' });
    },

    setConsent(value) {
      update({ consent: value });
    },

    openTerms() {
      update({ termsOpen: true });
    },

    acceptTerms() {
      update({ consent: true, termsOpen: false, error: '' });
    },

    closeTerms() {
      update({ termsOpen: false });
    },

    async submitLogin() {
      const s = get();
      if (s.busy || s.step !== 'enter_login') return;
      if (!services.isValidLogin(s.login)) return update({ error: LOGIN_RULE_TEXT });
      if (!s.consent) return update({ error: CONSENT_REQUIRED_TEXT });
      update({ busy: true, error: '' });
      try {
        const result = await services.checkLogin(s.login);
        // The screen moved on meanwhile (a ban from the root): the answer no longer applies.
        if (disposed || get().step !== 'enter_login') return update({ busy: false });
        if (result.deviceBanned) return showBan(result.banInfo ?? null);
        update({ busy: false, step: result.exists ? 'enter_key' : 'entropy_new' });
      } catch (error) {
        if (get().step !== 'enter_login') return update({ busy: false });
        update({ busy: false, error: services.errorText(error) });
      }
    },

    async finishRegistration() {
      const s = get();
      if (!model.canFinishRegistration() || !s.pendingSession) return;
      update({ busy: true });
      try {
        await complete(s.pendingSession);
      } finally {
        update({ busy: false });
      }
    },

    useExistingKey() {
      update({ pendingSession: null, error: '', step: 'enter_key' });
    },

    submitKey() {
      if (model.canSubmitKey()) update({ step: 'entropy_login' });
    },

    backToLogin() {
      update({ ban: null, error: '', step: 'enter_login' });
    },

    loginPassesRule() {
      return services.isValidLogin(get().login);
    },

    canSubmitLogin() {
      const s = get();
      return !s.busy && s.consent && services.isValidLogin(s.login);
    },

    canSubmitKey() {
      const s = get();
      return s.step === 'enter_key' && !s.busy && s.consent && services.isValidKey(s.key);
    },

    canFinishRegistration() {
      const s = get();
      return s.step === 'show_key' && !s.busy && s.pendingSession !== null;
    },
  };
  return model;
}
