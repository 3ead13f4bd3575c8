import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionParts, SessionRecord } from '../../core/keyStore';
import { hostSessionFlag, startEarlyReads } from './earlyReads';

const SESSION: SessionRecord = { token: 't', userId: '7', login: 'anna', idNew: null, key: null };
const NO_PARTS: SessionParts = { token: null, userId: null, login: null, idNew: null, key: null };

/** A read that answers or fails when the test says so. */
function gate<T>() {
  let answer!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    answer = resolve;
    fail = reject;
  });
  return { promise, answer, fail, read: vi.fn(() => promise) };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('startEarlyReads', () => {
  it('asks each of the three reads once, at once', () => {
    const services = {
      loadSession: vi.fn(async () => null),
      loadSessionParts: vi.fn(async () => NO_PARTS),
      getPublicConfig: vi.fn(async () => ({})),
    };
    const early = startEarlyReads(services);
    expect([services.loadSession, services.loadSessionParts, services.getPublicConfig].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
    expect(early.settled()).toBeNull();
  });

  type Gates = { session: ReturnType<typeof gate<SessionRecord | null>>; parts: ReturnType<typeof gate<SessionParts>> };
  it.each<[string, (g: Gates) => void, unknown]>([
    ['both answered', (g) => (g.session.answer(SESSION), g.parts.answer(NO_PARTS)), { session: SESSION, parts: NO_PARTS }],
    ['no stored session', (g) => (g.session.answer(null), g.parts.answer(NO_PARTS)), { session: null, parts: NO_PARTS }],
    ['the session read failed', (g) => (g.session.fail(new Error('host')), g.parts.answer(NO_PARTS)), null],
    ['only the session answered', (g) => g.session.answer(SESSION), null],
  ])('settled: %s', async (_name, act, expected) => {
    const g: Gates = { session: gate<SessionRecord | null>(), parts: gate<SessionParts>() };
    const early = startEarlyReads({ loadSession: g.session.read, loadSessionParts: g.parts.read, getPublicConfig: async () => ({}) });
    act(g);
    await new Promise((r) => setTimeout(r, 0));
    expect(early.settled()).toEqual(expected);
  });

  it('ready: resolves when the stored reads are over, or after the wait at the latest', async () => {
    vi.useFakeTimers();
    const session = gate<SessionRecord | null>();
    const parts = gate<SessionParts>();
    const early = startEarlyReads({ loadSession: session.read, loadSessionParts: parts.read, getPublicConfig: async () => ({}) });
    let ready = false;
    void early.ready(100).then(() => (ready = true));
    session.answer(null);
    await vi.advanceTimersByTimeAsync(99);
    expect(ready).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ready).toBe(true);

    // Answered before the wait is over: ready at once.
    const early2 = startEarlyReads({
      loadSession: async () => null,
      loadSessionParts: async () => NO_PARTS,
      getPublicConfig: async () => ({}),
    });
    let ready2 = false;
    void early2.ready(100).then(() => (ready2 = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(ready2).toBe(true);
  });

  it('a failed or throwing read is handed on as a failure, never thrown at the start', async () => {
    const early = startEarlyReads({
      loadSession: () => {
        throw new Error('no bridge');
      },
      loadSessionParts: async () => NO_PARTS,
      getPublicConfig: () => Promise.reject(new Error('offline')),
    });
    await expect(early.session).rejects.toThrow('no bridge');
    await expect(early.config).rejects.toThrow('offline');
    expect(early.settled()).toBeNull();
  });
});

describe('hostSessionFlag', () => {
  it.each<[string, unknown, boolean | null]>([
    ['a session stored', { invoke: () => undefined, sessionStored: true }, true],
    ['none stored', { invoke: () => undefined, sessionStored: false }, false],
    ['a host that says nothing (an older host, a fake bridge)', { invoke: () => undefined }, null],
    ['a flag that is not a boolean', { sessionStored: 'true' }, null],
    ['no host at all', undefined, null],
    ['a host that is not an object', 'qirHost', null],
  ])('%s', (_name, host, expected) => {
    expect(hostSessionFlag(host)).toBe(expected);
  });

  it('reads the window bridge by default and is handed on by the early reads', () => {
    vi.stubGlobal('qirHost', { invoke: () => Promise.resolve(null), sessionStored: false });
    try {
      const early = startEarlyReads(
        { loadSession: async () => null, loadSessionParts: async () => NO_PARTS, getPublicConfig: async () => ({}) },
        hostSessionFlag(),
      );
      expect(early.sessionStored).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
