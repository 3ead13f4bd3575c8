// The reveal of a secret text message: the text appears left to right out of random glyphs.
// Pure step arithmetic here; the conversation model runs the timers.
import type { ChatMessage } from '../../messaging/messages';

/** Messages older than this show their plain text at once. */
export const REVEAL_MAX_AGE_MS = 15_000;

const GLYPHS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+[]{};:,.<>/?|~';

export interface RevealPlan {
  /** Characters of the text. */
  chars: string[];
  /** Steps until the text is fully shown. */
  steps: number;
  /** Milliseconds between steps. */
  intervalMs: number;
}

export function revealPlan(text: string, mine: boolean): RevealPlan {
  const chars = Array.from(text);
  const length = chars.length;
  return {
    chars,
    steps: mine ? Math.max(length + 4, 10) : Math.max(length + 6, 12),
    intervalMs: mine ? 30 : 38,
  };
}

/** Whether the user asked the system for less motion (then the text shows at once). */
export function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Whether a message plays the reveal when it is drawn now. */
export function shouldReveal(
  message: Pick<ChatMessage, 'id' | 'kind' | 'createdAt'>,
  decoded: ReadonlySet<string>,
  now: number,
  reducedMotion: boolean = prefersReducedMotion(),
): boolean {
  return !reducedMotion && message.kind === 'text' && !decoded.has(message.id) && now - message.createdAt < REVEAL_MAX_AGE_MS;
}

/** The text at a step: the revealed head as it is, the rest as random glyphs (spaces and breaks kept). */
export function revealFrame(plan: RevealPlan, step: number, random: () => number = Math.random): string {
  const length = plan.chars.length;
  const shown = Math.min(length, Math.floor((step / plan.steps) * length));
  let out = plan.chars.slice(0, shown).join('');
  for (const char of plan.chars.slice(shown)) {
    out += char === ' ' || char === '\n' || char === '\t' ? char : GLYPHS[Math.floor(random() * GLYPHS.length)];
  }
  return out;
}

/** Whether the reveal is over at this step. */
export function revealDone(plan: RevealPlan, step: number): boolean {
  return step >= plan.steps;
}
