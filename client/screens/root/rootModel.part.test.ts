import { describe, expect, it, vi } from 'vitest';
import { afterElementPaint, afterNextPaint, createRootModel } from './rootModel';
import { fakeServices, STORED } from './testing/rootFakes';

describe('the signed-in part', () => {
  /** A loader whose every call waits until the test settles it. */
  function gatedLoader() {
    const calls: { resolve: (part: string) => void; reject: (error: unknown) => void }[] = [];
    const load = vi.fn(() => new Promise<string>((resolve, reject) => void calls.push({ resolve, reject })));
    return { load, calls };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('a start with nothing stored does not fetch it; signing in does, and the view waits for it', async () => {
    const { services } = fakeServices();
    const part = gatedLoader();
    const m = createRootModel(services, part.load);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('auth'));
    expect(part.load).not.toHaveBeenCalled();
    await m.complete(STORED);
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', partStatus: 'loading', part: null });
    expect(part.load).toHaveBeenCalledTimes(1);
    part.calls[0]!.resolve('workspace');
    await flush();
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', partStatus: 'ready', part: 'workspace' });
  });

  /** Paints on demand: the test says when the frame has been painted. */
  function manualPaint() {
    const pending = new Set<() => void>();
    const afterPaint = (run: () => void) => {
      pending.add(run);
      return () => void pending.delete(run);
    };
    const paint = () => {
      const runs = [...pending];
      pending.clear();
      runs.forEach((run) => run());
    };
    return { afterPaint, paint, pending };
  }

  it('asked for by the sign-in screen, it loads once the screen has been painted, and the sign-in reuses it', async () => {
    const { services } = fakeServices();
    const part = gatedLoader();
    const frame = manualPaint();
    const m2 = createRootModel(services, part.load, frame.afterPaint);
    m2.start();
    await vi.waitFor(() => expect(m2.getSnapshot().phase).toBe('auth'));
    m2.preparePart();
    m2.preparePart();
    expect(part.load).not.toHaveBeenCalled();
    expect(frame.pending.size).toBe(1);
    frame.paint();
    expect(part.load).toHaveBeenCalledTimes(1);
    m2.preparePart();
    m2.loadPart();
    expect(frame.pending.size).toBe(0);
    part.calls[0]!.resolve('workspace');
    await flush();
    expect(m2.getSnapshot().partStatus).toBe('ready');
    await m2.complete(STORED);
    expect(m2.getSnapshot()).toMatchObject({ phase: 'chats', part: 'workspace' });
    expect(part.load).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a stored user id', { id_user: '7' }],
    ['a stored login', { login: 'anna' }],
  ])('with %s it is fetched alongside the stored reads, before they answer', async (_name, local) => {
    let reads!: () => void;
    const gate = new Promise<void>((r) => (reads = r));
    const { services } = fakeServices({
      local,
      loadSession: () => gate.then(() => STORED),
      verifySession: () => new Promise(() => undefined),
    });
    const part = gatedLoader();
    const m = createRootModel(services, part.load);
    m.start();
    expect(part.load).toHaveBeenCalledTimes(1);
    expect(m.getSnapshot()).toMatchObject({ phase: 'boot', partStatus: 'loading' });
    reads();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('chats'));
    expect(part.load).toHaveBeenCalledTimes(1);
    part.calls[0]!.resolve('workspace');
    await flush();
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', session: STORED, partStatus: 'ready', part: 'workspace' });
  });

  it.each([
    ['rejects', (load: ReturnType<typeof gatedLoader>) => load.calls[0]!.reject(new Error('chunk gone'))],
    ['throws', null],
  ])('a loader that %s leaves the session shown as failed; trying again loads it', async (_name, fail) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { services } = fakeServices({ stored: STORED, verifySession: () => new Promise(() => undefined) });
    const part = gatedLoader();
    let first = true;
    const load = () => {
      if (first && fail === null) {
        first = false;
        throw new Error('chunk gone');
      }
      return part.load();
    };
    const m = createRootModel(services, load);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('chats'));
    fail?.(part);
    await flush();
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', session: STORED, partStatus: 'failed', part: null });
    expect(log).toHaveBeenCalled();
    m.loadPart();
    expect(m.getSnapshot().partStatus).toBe('loading');
    part.calls.at(-1)!.resolve('workspace');
    await flush();
    expect(m.getSnapshot()).toMatchObject({ phase: 'chats', session: STORED, partStatus: 'ready', part: 'workspace' });
    log.mockRestore();
  });

  it('a sign-in before the paint loads it at once; a root gone before the paint loads nothing', async () => {
    const part = gatedLoader();
    const frame = manualPaint();
    const m = createRootModel(fakeServices().services, part.load, frame.afterPaint);
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe('auth'));
    m.preparePart();
    await m.complete(STORED);
    expect(part.load).toHaveBeenCalledTimes(1);
    expect(frame.pending.size).toBe(0);

    const other = gatedLoader();
    const gone = createRootModel(fakeServices().services, other.load, frame.afterPaint);
    gone.start();
    await vi.waitFor(() => expect(gone.getSnapshot().phase).toBe('auth'));
    gone.preparePart();
    gone.dispose();
    frame.paint();
    expect(other.load).not.toHaveBeenCalled();
  });

  it('a part that arrives after the root is gone changes nothing', async () => {
    const { services } = fakeServices({ local: { id_user: '7' } });
    const part = gatedLoader();
    const m = createRootModel(services, part.load);
    m.start();
    m.dispose();
    part.calls[0]!.resolve('workspace');
    await flush();
    expect(m.getSnapshot().part).toBeNull();
    m.loadPart();
    expect(part.load).toHaveBeenCalledTimes(1);
  });
});

describe('afterNextPaint', () => {
  it('runs after the next frame, once; a cancel before or between the steps stops it', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    try {
      const runs: string[] = [];
      afterNextPaint(() => runs.push('a'));
      const cancelEarly = afterNextPaint(() => runs.push('b'));
      cancelEarly();
      const cancelLate = afterNextPaint(() => runs.push('c'));
      expect(runs).toEqual([]);
      vi.advanceTimersToNextFrame();
      cancelLate();
      vi.runAllTimers();
      expect(runs).toEqual(['a']);
      vi.advanceTimersToNextFrame();
      vi.runAllTimers();
      expect(runs).toEqual(['a']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('afterElementPaint', () => {
  /** A stand-in for the browser's observer: the test reports entries to every observer. */
  function fakeObserver(types: string[]) {
    const live = new Set<(entries: { identifier: string }[]) => void>();
    const observed: unknown[] = [];
    class Observer {
      static supportedEntryTypes = types;
      constructor(private callback: (list: { getEntries(): unknown[] }) => void) {}
      readonly report = (entries: { identifier: string }[]) => this.callback({ getEntries: () => entries });
      observe(options: unknown) {
        observed.push(options);
        live.add(this.report);
      }
      disconnect() {
        live.delete(this.report);
      }
    }
    const report = (identifier: string) => [...live].forEach((r) => r([{ identifier }]));
    return { Observer, report, observed, live };
  }

  it('runs once the named element has painted, once; a cancel stops it', () => {
    const fake = fakeObserver(['paint', 'element']);
    vi.stubGlobal('PerformanceObserver', fake.Observer);
    try {
      const runs: string[] = [];
      afterElementPaint('signin-card')(() => runs.push('a'));
      const cancel = afterElementPaint('signin-card')(() => runs.push('b'));
      cancel();
      fake.report('dialog-row');
      expect(runs).toEqual([]);
      fake.report('signin-card');
      fake.report('signin-card');
      expect(runs).toEqual(['a']);
      expect(fake.live.size).toBe(0);
      expect(fake.observed[0]).toEqual({ type: 'element', buffered: true });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('without element paints reported, runs after the next frame', () => {
    const fake = fakeObserver(['paint']);
    vi.stubGlobal('PerformanceObserver', fake.Observer);
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    try {
      const runs: string[] = [];
      afterElementPaint('signin-card')(() => runs.push('a'));
      expect(fake.observed).toEqual([]);
      vi.advanceTimersToNextFrame();
      vi.runAllTimers();
      expect(runs).toEqual(['a']);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});
