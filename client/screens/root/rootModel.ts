// View model of the root application: the boot, completion of sign-in, sign-out, the theme and the
// loading of the signed-in part of the interface (a script of its own, fetched on first need).
import { publicConfigFrom, type BanInfo, type PublicConfig } from '../../core/account';
import { LOGIN_KEY, THEME_KEY, USER_ID_KEY, type SessionRecord } from '../../core/keyStore';
import { ApiError } from '../../core/apiError';
import { banFromError } from '../ban';
import { createStore, type Observable } from '../store';
import type { EarlyReads, StoredReads } from './earlyReads';
import type { RootServices, Theme } from './rootServices';
import { markStart } from './startMarks';

export type Phase = 'boot' | 'auth' | 'chats';
/** Where the signed-in part's script stands: not asked for, on its way, there, or failed to load. */
export type PartStatus = 'idle' | 'loading' | 'ready' | 'failed';
/** The public configuration: asked for, answered, or not to be had (a retry asks again). */
export type ConfigStatus = 'loading' | 'ready' | 'failed';

export interface RootState<P = unknown> {
  phase: Phase;
  session: SessionRecord | null;
  config: PublicConfig;
  configStatus: ConfigStatus;
  ban: BanInfo | null;
  theme: Theme;
  partStatus: PartStatus;
  /** The loaded signed-in part; set once partStatus is 'ready'. */
  part: P | null;
}

export interface RootModel<P = unknown> extends Observable<RootState<P>> {
  /** Runs the boot; call once when the root appears. */
  start(): void;
  /**
   * Starts loading the signed-in part unless it is loaded or on its way; after a failure, tries
   * again. Signing in asks for it by itself.
   */
  loadPart(): void;
  /** The sign-in screen is shown: loads the signed-in part once its card has been painted. */
  preparePart(): void;
  /** The root is gone: waits still running end without any further effect. */
  dispose(): void;
  /** Asks for the public configuration again after it could not be loaded. */
  reloadConfig(): void;
  complete(session: SessionRecord): Promise<void>;
  signOut(): Promise<void>;
  setTheme(theme: Theme): void;
}

export const EMPTY_CONFIG: PublicConfig = { eulaVersion: '', eulaText: '', communityRules: '' };

export function themeFrom(stored: string | null | undefined): Theme {
  return (stored ?? '').trim() === 'dark' ? 'dark' : 'light';
}

/**
 * Whether a failed request got no usable answer from the server: a transport failure or timeout
 * (no payload: the request never got an HTTP answer) or a server error status (500 and above),
 * which says nothing about the session. Such failures keep the stored session.
 */
export function isNoAnswer(error: unknown): boolean {
  if (error instanceof ApiError) return error.status === undefined || error.status >= 500;
  // Refusals read from a 2xx answer and local rule checks are plain errors; anything else
  // (a failed host command) is a transport failure.
  return !(error instanceof Error && error.constructor === Error);
}

/** A key login not sent: without the public configuration there is no terms version to send. */
export class ConfigUnavailable extends Error {
  constructor() {
    super('config_unavailable');
    this.name = 'ConfigUnavailable';
  }
}

type KeyLogin = { kind: 'none' } | { kind: 'ok'; session: SessionRecord } | { kind: 'failed'; error: unknown };

/** The login and key a key login would send (trimmed and normalised); null when either is empty. */
function keyLoginArgs(login: string | null | undefined, key: string | null | undefined): [string, string] | null {
  const l = (login ?? '').trim().toLowerCase();
  const k = (key ?? '').trim().toUpperCase();
  return l && k ? [l, k] : null;
}

/**
 * What the boot will show, when the stored reads alone decide it: the sign-in screen when nothing
 * is stored that could sign in, the signed-in view with a stored session; null when a key login
 * (a server request) decides.
 */
function phaseFromStored(stored: StoredReads): { phase: Phase; session: SessionRecord | null } | null {
  if (stored.session) return { phase: 'chats', session: stored.session };
  if (keyLoginArgs(stored.parts.login, stored.parts.key)) return null;
  return { phase: 'auth', session: null };
}

/** Whether the local copies say an account was signed in here (read without waiting). */
function likelySignedIn(services: RootServices): boolean {
  try {
    return [USER_ID_KEY, LOGIN_KEY].some((key) => (services.readLocal(key) ?? '').trim() !== '');
  } catch {
    return false;
  }
}

/**
 * What the first render shows from the host's flag alone, before any stored read is back: the
 * sign-in screen when the host holds no session and no account was signed in here (no local copy
 * of login or user id, so no key login can follow); null when the stored reads must decide.
 */
function phaseFromHostFlag(sessionStored: boolean | null, services: RootServices): { phase: Phase; session: null } | null {
  return sessionStored === false && !likelySignedIn(services) ? { phase: 'auth', session: null } : null;
}

/** Runs `run` once the next frame has been painted; returns a cancel. */
export type AfterPaint = (run: () => void) => () => void;

/** A timer set from inside a frame callback fires after that frame's paint. */
export const afterNextPaint: AfterPaint = (run) => {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
};

/** The element timing name of the sign-in card's title (the elementtiming attribute). */
export const SIGN_IN_CARD_TIMING = 'signin-card';

/**
 * Runs `run` once the browser reports the element named `identifier` (its elementtiming attribute)
 * painted; where element paints are not reported, after the next frame.
 */
export function afterElementPaint(identifier: string): AfterPaint {
  return (run) => {
    const types = typeof PerformanceObserver === 'undefined' ? [] : (PerformanceObserver.supportedEntryTypes ?? []);
    if (!types.includes('element')) return afterNextPaint(run);
    let done = false;
    const observer = new PerformanceObserver((list) => {
      if (done || !list.getEntries().some((entry) => (entry as { identifier?: unknown }).identifier === identifier)) return;
      done = true;
      observer.disconnect();
      run();
    });
    // Buffered: a paint reported before the observer existed counts too.
    observer.observe({ type: 'element', buffered: true });
    return () => {
      done = true;
      observer.disconnect();
    };
  };
}

/**
 * `loadSignedInPart` fetches the signed-in part of the interface (the workspace and what only it
 * uses); the sign-in path never waits for it. `early` are the boot's reads started before the root
 * (see ./earlyReads): the boot takes them instead of asking again, and when the stored reads have
 * already answered and decide the screen, the root starts on that screen without a boot phase.
 */
export function createRootModel<P>(
  services: RootServices,
  loadSignedInPart: () => Promise<P>,
  afterPaint: AfterPaint = afterElementPaint(SIGN_IN_CARD_TIMING),
  early: EarlyReads | null = null,
): RootModel<P> {
  let theme: Theme;
  try {
    theme = themeFrom(services.readLocal(THEME_KEY));
  } catch {
    theme = 'light';
  }
  const known = early?.settled() ?? null;
  const decided = known ? phaseFromStored(known) : phaseFromHostFlag(early?.sessionStored ?? null, services);
  const store = createStore<RootState<P>>({
    phase: decided?.phase ?? 'boot',
    session: decided?.session ?? null,
    config: EMPTY_CONFIG,
    configStatus: 'loading',
    ban: null,
    theme,
    partStatus: 'idle',
    part: null,
  });
  let generation = 0;
  let disposed = false;
  let partLoads = 0;
  let cancelPrepare: (() => void) | null = null;

  function loadPart() {
    cancelPrepare?.();
    cancelPrepare = null;
    if (disposed) return;
    const status = store.getSnapshot().partStatus;
    if (status === 'loading' || status === 'ready') return;
    partLoads += 1;
    const attempt = partLoads;
    store.update({ partStatus: 'loading' });
    let loading: Promise<P>;
    try {
      loading = loadSignedInPart();
    } catch (error) {
      loading = Promise.reject(error);
    }
    loading.then(
      (part) => {
        if (disposed || attempt !== partLoads) return;
        store.update({ part, partStatus: 'ready' });
      },
      (error: unknown) => {
        if (disposed || attempt !== partLoads) return;
        console.error('[kesta.app.error]', error);
        store.update({ partStatus: 'failed' });
      },
    );
  }

  /** Shows the signed-in view; its script is asked for unless it is there, on its way or failed. */
  function showSignedIn(update: Partial<RootState<P>>) {
    store.update({ ...update, phase: 'chats' });
    if (store.getSnapshot().partStatus === 'idle') loadPart();
  }
  // The public configuration, read once per start (again after a failure, on request). Nothing on
  // screen waits for it: it fills in when it arrives; only a key login waits, for its terms
  // version, and is not sent when the configuration cannot be had (null).
  let config: Promise<PublicConfig | null> | null = null;
  let configReads = 0;

  function readConfig(): Promise<PublicConfig | null> {
    if (config) return config;
    configReads += 1;
    const asked = configReads === 1 && early ? early.config : services.getPublicConfig();
    config = asked.then(
      (answer) => {
        const read = publicConfigFrom(answer);
        markStart('config answered');
        if (!disposed) store.update({ config: read, configStatus: 'ready' });
        return read;
      },
      () => {
        markStart('config answered');
        if (!disposed) store.update({ configStatus: 'failed' });
        return null;
      },
    );
    return config;
  }

  function writeTheme(value: Theme) {
    services.applyTheme(value);
    try {
      services.writeLocal(THEME_KEY, value);
    } catch {
      // The theme is then not remembered; nothing else depends on it.
    }
  }

  // Applied once as the root comes into being, so the first frame already has the right palette.
  writeTheme(theme);

  async function keyLogin(login: string | null | undefined, key: string | null | undefined): Promise<KeyLogin> {
    const args = keyLoginArgs(login, key);
    if (!args) return { kind: 'none' };
    const [l, k] = args;
    try {
      const read = await readConfig();
      if (!read) throw new ConfigUnavailable();
      const { eulaVersion } = read;
      const session = await services.loginWithKey(l, k, eulaVersion);
      // A record without a key is completed with the stored one, as it was sent.
      return { kind: 'ok', session: { ...session, key: session.key || k } };
    } catch (error) {
      return { kind: 'failed', error };
    }
  }

  function withStored(session: SessionRecord, stored: SessionRecord): SessionRecord {
    return { ...session, key: session.key || stored.key || null, idNew: session.idNew || stored.idNew || null };
  }

  /** A session from the key login: stored, then shown in the signed-in view. */
  async function signedIn(session: SessionRecord, alive: () => boolean) {
    await services.saveSession(session);
    if (alive()) showSignedIn({ ban: null, session });
  }

  async function boot(gen: number) {
    const alive = () => gen === generation;
    void readConfig();
    const [stored, parts] = early
      ? await Promise.all([early.session, early.parts])
      : await Promise.all([services.loadSession(), services.loadSessionParts()]);
    if (!early) markStart('state read');
    if (!alive()) return;

    if (!stored) {
      const attempt = await keyLogin(parts.login, parts.key);
      if (!alive()) return;
      if (attempt.kind === 'ok') return signedIn(attempt.session, alive);
      const ban = attempt.kind === 'failed' ? banFromError(attempt.error) : null;
      store.update({ ban, session: null, phase: 'auth' });
      return;
    }

    showSignedIn({ ban: null, session: stored });
    let verdict: Awaited<ReturnType<RootServices['verifySession']>>;
    try {
      verdict = await services.verifySession(stored.token);
    } catch {
      if (!alive()) return;
      // No answer: try the stored key; failing that, keep the stored session as it is.
      const attempt = await keyLogin(stored.login, stored.key);
      if (!alive()) return;
      if (attempt.kind === 'ok') return signedIn(attempt.session, alive);
      showSignedIn({ ban: null, session: stored });
      return;
    }
    if (!alive()) return;

    if (verdict.banInfo) {
      await services.clearSession();
      if (!alive()) return;
      store.update({ ban: verdict.banInfo, session: null, phase: 'auth' });
      return;
    }
    if (verdict.session) {
      const session = withStored(verdict.session, stored);
      await services.saveSession(session);
      if (!alive()) return;
      store.update({ ban: null, session });
      return;
    }

    // The server no longer knows the session: sign in again with the stored key.
    const attempt = await keyLogin(stored.login, stored.key);
    if (!alive()) return;
    if (attempt.kind === 'ok') return signedIn(attempt.session, alive);
    if (attempt.kind === 'failed' && isNoAnswer(attempt.error) && !banFromError(attempt.error)) {
      // Nothing removed: the sign-in screen still offers the stored account key.
      store.update({ ban: null, session: null, phase: 'auth' });
      return;
    }
    await services.clearSession();
    if (!alive()) return;
    const ban = attempt.kind === 'failed' ? banFromError(attempt.error) : null;
    store.update({ ban, session: null, phase: 'auth' });
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,

    start() {
      generation += 1;
      const gen = generation;
      // A root that starts on a decided screen shows no boot phase; the boot confirms that screen.
      if (!decided) store.update({ phase: 'boot' });
      // A start that opens, or will most likely open, the signed-in view fetches its script at once.
      if (decided?.phase === 'chats' || early?.sessionStored === true || likelySignedIn(services)) loadPart();
      void boot(gen)
        .catch(() => undefined)
        .finally(() => {
          if (gen === generation && store.getSnapshot().phase === 'boot') store.update({ phase: 'auth' });
        });
    },

    loadPart,

    reloadConfig() {
      if (disposed || store.getSnapshot().configStatus !== 'failed') return;
      config = null;
      store.update({ configStatus: 'loading' });
      void readConfig();
    },

    preparePart() {
      if (disposed || cancelPrepare || store.getSnapshot().partStatus !== 'idle') return;
      cancelPrepare = afterPaint(() => {
        cancelPrepare = null;
        loadPart();
      });
    },

    dispose() {
      generation += 1;
      disposed = true;
      cancelPrepare?.();
      cancelPrepare = null;
    },

    async complete(session) {
      // The user's own sign-in supersedes whatever the boot is still waiting for.
      generation += 1;
      await services.saveSession(session);
      showSignedIn({ ban: null, session });
    },

    async signOut() {
      // A validation still running must not bring the signed-out session back.
      generation += 1;
      // The server is told the session ended; signing out neither waits for it nor minds its failure.
      const token = store.getSnapshot().session?.token;
      if (token) services.logoutSession(token).catch(() => undefined);
      await services.clearSession();
      store.update({ ban: null, session: null, phase: 'auth' });
    },

    setTheme(next) {
      if (next === store.getSnapshot().theme) return;
      store.update({ theme: next });
      writeTheme(next);
    },
  };
}
