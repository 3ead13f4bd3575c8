import { describe, expect, it } from 'vitest';
import { HttpError } from './context';
import { RATE_RULES, RateLimiter } from './rateLimit';

function clock() {
  let t = 1_000_000;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

describe('RateLimiter', () => {
  const rule = { burst: 3, everyMs: 1000 };

  it.each([
    ['the burst passes, the next is refused', [0, 0, 0, 0], [true, true, true, false]],
    ['one token comes back per interval', [0, 0, 0, 999, 1], [true, true, true, false, true]],
    ['a long pause refills to the burst, not beyond', [0, 0, 0, 60_000, 0, 0, 0], [true, true, true, true, true, true, false]],
  ])('%s', (_name, gaps, expected) => {
    const c = clock();
    const limiter = new RateLimiter(true, c.now);
    const got = gaps.map((gap) => {
      c.advance(gap);
      return limiter.take('k', rule);
    });
    expect(got).toEqual(expected);
  });

  it('counts keys apart, and lets everything through when off', () => {
    const limiter = new RateLimiter(true, clock().now);
    for (let i = 0; i < 3; i++) limiter.take('a', rule);
    expect(limiter.take('a', rule)).toBe(false);
    expect(limiter.take('b', rule)).toBe(true);
    const off = new RateLimiter(false, clock().now);
    expect(Array.from({ length: 10 }, () => off.take('a', rule))).not.toContain(false);
  });

  it('charges the address whatever device is named, so new fingerprints do not help', () => {
    const limiter = new RateLimiter(true, clock().now);
    const burst = RATE_RULES.register.address.burst;
    for (let i = 0; i < burst; i++) limiter.check('register', `fp-${i}`, '10.0.0.1');
    expect(() => limiter.check('register', 'fp-new', '10.0.0.1')).toThrow(HttpError);
    expect(() => limiter.check('register', 'fp-new', '10.0.0.2')).not.toThrow();
  });

  it('forgets buckets that have filled up again once it holds many', () => {
    const c = clock();
    const limiter = new RateLimiter(true, c.now);
    for (let i = 0; i < 10_000; i++) limiter.take(`k${i}`, rule);
    c.advance(rule.everyMs);
    limiter.take('fresh', rule);
    expect(limiter.size).toBe(1);
  });
});
