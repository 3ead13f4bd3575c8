// Ring tones synthesised with oscillators: the incoming ring and the outgoing ringback, each a short
// pattern of bursts scheduled at once and then once per cycle.

export interface ToneBurst {
  /** Offset from the cycle's start, ms. */
  start: number;
  length: number;
  frequency: number;
  peak: number;
  wave: OscillatorType;
}

export interface TonePattern {
  cycle: number;
  bursts: readonly ToneBurst[];
}

export const INCOMING_RING: TonePattern = {
  cycle: 2600,
  bursts: [
    { start: 0, length: 320, frequency: 880, peak: 0.05, wave: 'triangle' },
    { start: 420, length: 320, frequency: 660, peak: 0.045, wave: 'triangle' },
  ],
};

export const OUTGOING_RINGBACK: TonePattern = {
  cycle: 3000,
  bursts: [
    { start: 0, length: 900, frequency: 425, peak: 0.04, wave: 'sine' },
    { start: 1500, length: 900, frequency: 425, peak: 0.04, wave: 'sine' },
  ],
};

const SILENT_GAIN = 0.0001;

/** The part of an AudioContext the tones use. */
export interface ToneContext {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: AudioNode;
  createOscillator(): OscillatorNode;
  createGain(): GainNode;
  resume(): Promise<void>;
  suspend(): Promise<void>;
  close(): Promise<void>;
}

export interface ToneTimers {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface TonePlayer {
  play(pattern: TonePattern): void;
  stop(): void;
  /** Stops and closes the audio context for good. */
  close(): void;
}

/**
 * One audio context serves both patterns; a closed or missing one is replaced (nothing plays when
 * the view offers none). Playing a pattern stops whatever played before.
 */
export function createTonePlayer(createContext: () => ToneContext | null, timers: ToneTimers): TonePlayer {
  let context: ToneContext | null = null;
  let loop: unknown = null;
  // Bursts already scheduled: stopped with the tones so that a later resume does not replay them.
  const live = new Set<OscillatorNode>();

  const ensureContext = (): ToneContext | null => {
    if (!context || context.state === 'closed') {
      try {
        context = createContext();
      } catch {
        context = null;
      }
    }
    return context;
  };

  const schedule = (ctx: ToneContext, pattern: TonePattern) => {
    const cycleStart = ctx.currentTime;
    for (const burst of pattern.bursts) {
      try {
        const from = cycleStart + burst.start / 1000;
        const to = from + burst.length / 1000;
        const oscillator = ctx.createOscillator();
        const gain = ctx.createGain();
        oscillator.type = burst.wave;
        oscillator.frequency.value = burst.frequency;
        gain.gain.setValueAtTime(SILENT_GAIN, cycleStart);
        gain.gain.exponentialRampToValueAtTime(burst.peak, from + 0.02);
        gain.gain.exponentialRampToValueAtTime(SILENT_GAIN, to);
        oscillator.connect(gain);
        gain.connect(ctx.destination);
        live.add(oscillator);
        oscillator.onended = () => {
          live.delete(oscillator);
          try {
            gain.disconnect();
          } catch {
            // already disconnected
          }
        };
        oscillator.start(from);
        oscillator.stop(to + 0.04);
      } catch {
        // a burst that cannot be scheduled is skipped
      }
    }
  };

  const clearLoop = () => {
    if (loop !== null) timers.clearInterval(loop);
    loop = null;
    for (const oscillator of live) {
      try {
        oscillator.stop();
      } catch {
        // not started or already stopped
      }
    }
    live.clear();
  };

  return {
    play(pattern) {
      clearLoop();
      const ctx = ensureContext();
      if (!ctx) return;
      ctx.resume().catch(() => undefined);
      schedule(ctx, pattern);
      loop = timers.setInterval(() => schedule(ctx, pattern), pattern.cycle);
    },
    stop() {
      clearLoop();
      if (context && context.state !== 'closed') context.suspend().catch(() => undefined);
    },
    close() {
      clearLoop();
      const ctx = context;
      context = null;
      if (ctx && ctx.state !== 'closed') ctx.close().catch(() => undefined);
    },
  };
}
