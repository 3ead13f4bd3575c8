import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAudioContext } from './testing/fakes';
import { createTonePlayer, INCOMING_RING, OUTGOING_RINGBACK } from './tones';

const timers = {
  setInterval: (callback: () => void, ms: number) => setInterval(callback, ms),
  clearInterval: (handle: unknown) => clearInterval(handle as ReturnType<typeof setInterval>),
};

let contexts: FakeAudioContext[];
const makeContext = () => {
  const context = new FakeAudioContext();
  contexts.push(context);
  return context;
};

beforeEach(() => {
  vi.useFakeTimers();
  contexts = [];
});
afterEach(() => vi.useRealTimers());

describe('tones', () => {
  it('schedules each burst with its waveform, frequency and gain envelope, at once and every cycle', () => {
    const player = createTonePlayer(makeContext, timers);
    player.play(INCOMING_RING);
    const [context] = contexts;
    expect(context.resumes).toBe(1);
    const [first, second] = context.oscillators;
    expect(first).toMatchObject({ type: 'triangle', frequency: 880, startAt: 10, stopAt: 10.36 });
    expect(first.ramps).toEqual([
      ['set', 0.0001, 10],
      ['ramp', 0.05, 10.02],
      ['ramp', 0.0001, 10.32],
    ]);
    expect(second).toMatchObject({ type: 'triangle', frequency: 660, startAt: 10.42 });
    expect(second.stopAt).toBeCloseTo(10.78);
    expect(second.ramps[1][1]).toBe(0.045);

    vi.advanceTimersByTime(2599);
    expect(context.oscillators).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(context.oscillators).toHaveLength(4);
  });

  it('plays one pattern at a time and silences on stop', () => {
    const player = createTonePlayer(makeContext, timers);
    player.play(INCOMING_RING);
    player.play(OUTGOING_RINGBACK);
    const [context] = contexts;
    expect(context.oscillators.slice(0, 2).every((o) => o.stopped)).toBe(true);
    expect(context.oscillators.slice(2).map((o) => [o.type, o.frequency])).toEqual([
      ['sine', 425],
      ['sine', 425],
    ]);

    player.stop();
    expect(context.state).toBe('suspended');
    vi.advanceTimersByTime(10_000);
    expect(context.oscillators).toHaveLength(4);
    expect(contexts).toHaveLength(1);
  });

  it('replaces a closed context and plays nothing without one', () => {
    const player = createTonePlayer(makeContext, timers);
    player.play(OUTGOING_RINGBACK);
    player.close();
    expect(contexts[0].state).toBe('closed');
    player.play(OUTGOING_RINGBACK);
    expect(contexts).toHaveLength(2);

    const silent = createTonePlayer(() => null, timers);
    expect(() => silent.play(INCOMING_RING)).not.toThrow();
    vi.advanceTimersByTime(10_000);
  });
});
