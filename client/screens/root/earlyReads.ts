// The boot's first three reads (the stored session, its stored fields and the public configuration)
// started as soon as the interface script runs, before anything is rendered: the host and the server
// answer while the page is still being drawn. Beside them the host's flag from its start script says
// whether a session is stored, so the first render can choose its screen without waiting for them.
import type { SessionParts, SessionRecord } from '../../core/keyStore';
import type { RootServices } from './rootServices';
import { markStart } from './startMarks';

/** The two stored reads, both answered. */
export interface StoredReads {
  session: SessionRecord | null;
  parts: SessionParts;
}

export interface EarlyReads {
  /**
   * What the host's start script says before any command is answered: whether a session is stored
   * (a flag only; the credential itself is read behind it). Null when the host says nothing.
   */
  sessionStored: boolean | null;
  session: Promise<SessionRecord | null | undefined>;
  parts: Promise<SessionParts>;
  config: Promise<unknown>;
  /** Both stored reads as answered; null while either is on its way, or when either failed. */
  settled(): StoredReads | null;
  /** Resolves once both stored reads are over (answered or failed), or after `waitMs`, whichever is first. */
  ready(waitMs: number): Promise<void>;
}

/** The host's flag from its start script (`window.qirHost.sessionStored`); null when there is none. */
export function hostSessionFlag(host: unknown = (globalThis as { qirHost?: unknown }).qirHost): boolean | null {
  if (typeof host !== 'object' || host === null) return null;
  const flag = (host as { sessionStored?: unknown }).sessionStored;
  return typeof flag === 'boolean' ? flag : null;
}

/**
 * Starts the reads now; each is asked once, and its failure is left to whoever awaits it.
 * `sessionStored` is the host's flag (see hostSessionFlag), known at once.
 */
export function startEarlyReads(
  services: Pick<RootServices, 'loadSession' | 'loadSessionParts' | 'getPublicConfig'>,
  sessionStored: boolean | null = null,
): EarlyReads {
  const ask = <T>(read: () => Promise<T>): Promise<T> => {
    try {
      return read();
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const session = ask(() => services.loadSession());
  const parts = ask(() => services.loadSessionParts());
  const config = ask(() => services.getPublicConfig());
  // Kept apart from the promises handed on, so a failure no one awaits yet is not reported as unhandled.
  config.catch(() => undefined);

  let stored: StoredReads | null = null;
  const over = Promise.all([session, parts]).then(
    ([s, p]) => {
      stored = { session: s ?? null, parts: p };
      markStart('state read');
    },
    () => undefined,
  );

  return {
    sessionStored,
    session,
    parts,
    config,
    settled: () => stored,
    ready(waitMs) {
      return new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, waitMs);
        void over.then(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    },
  };
}
