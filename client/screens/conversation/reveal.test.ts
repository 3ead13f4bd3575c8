import { afterEach, describe, expect, it, vi } from 'vitest';
import { REVEAL_MAX_AGE_MS, prefersReducedMotion, shouldReveal } from './reveal';

const NOW = 1_000_000;

describe('shouldReveal', () => {
  it.each([
    { name: 'a fresh text plays', kind: 'text', age: 0, decoded: false, reduced: false, want: true },
    { name: 'reduced motion shows the text at once', kind: 'text', age: 0, decoded: false, reduced: true, want: false },
    { name: 'an already decoded text does not play again', kind: 'text', age: 0, decoded: true, reduced: false, want: false },
    { name: 'an old text shows at once', kind: 'text', age: REVEAL_MAX_AGE_MS, decoded: false, reduced: false, want: false },
    { name: 'just under the age limit still plays', kind: 'text', age: REVEAL_MAX_AGE_MS - 1, decoded: false, reduced: false, want: true },
    { name: 'a picture does not play', kind: 'image', age: 0, decoded: false, reduced: false, want: false },
  ] as const)('$name', ({ kind, age, decoded, reduced, want }) => {
    const message = { id: 'm1', kind, createdAt: NOW - age };
    expect(shouldReveal(message, new Set(decoded ? ['m1'] : []), NOW, reduced)).toBe(want);
  });
});

describe('prefersReducedMotion', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([true, false])('reads the system preference (%s)', (matches) => {
    const query = vi.fn((q: string) => ({ matches: matches && q === '(prefers-reduced-motion: reduce)' }));
    vi.stubGlobal('matchMedia', query);
    expect(prefersReducedMotion()).toBe(matches);
    expect(shouldReveal({ id: 'm1', kind: 'text', createdAt: NOW }, new Set(), NOW)).toBe(!matches);
  });
});
