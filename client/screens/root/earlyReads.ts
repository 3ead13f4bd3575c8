// The boot's first three reads (the stored session, its stored fields and the public configuration)
// started as soon as the interface script runs, before anything is rendered: the host and the server
// answer while the page is still being drawn, and when the stored reads are back before the first
// render, the root starts on the right screen at once instead of drawing the boot text first.
import type { SessionParts, SessionRecord } from '../../core/keyStore';
import type { RootServices } from './rootServices';
import { markStart } from './startMarks';

/** The two stored reads, both answered. */
export interface StoredReads {
  session: SessionRecord | null;
  parts: SessionParts;
}

export interface EarlyReads {
  session: Promise<SessionRecord | null | undefined>;
  parts: Promise<SessionParts>;
  config: Promise<unknown>;
  /** Both stored reads as answered; null while either is on its way, or when either failed. */
  settled(): StoredReads | null;
  /** Resolves once both stored reads are over (answered or failed), or after `waitMs`, whichever is first. */
  ready(waitMs: number): Promise<void>;
}

/** Starts the reads now; each is asked once, and its failure is left to whoever awaits it. */
export function startEarlyReads(services: Pick<RootServices, 'loadSession' | 'loadSessionParts' | 'getPublicConfig'>): EarlyReads {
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
