// Token buckets for the requests an abuser would repeat: registration, key sign-in, login checks and
// user search, each counted per device fingerprint (or user) and per network address.
import { HttpError } from './httpError';

/** `burst` requests at once, then one more every `everyMs`. */
export interface RateRule {
  burst: number;
  everyMs: number;
}

export type RateLimitedAction = 'register' | 'login_with_key' | 'login_check' | 'user_search';

/** Per action: the rule for one device (or signed-in user), and the rule for one network address. */
export const RATE_RULES: Record<RateLimitedAction, { device: RateRule; address: RateRule }> = {
  register: { device: { burst: 10, everyMs: 6 * 60_000 }, address: { burst: 40, everyMs: 90_000 } },
  login_with_key: { device: { burst: 20, everyMs: 30_000 }, address: { burst: 60, everyMs: 10_000 } },
  login_check: { device: { burst: 60, everyMs: 2_000 }, address: { burst: 200, everyMs: 500 } },
  user_search: { device: { burst: 60, everyMs: 1_000 }, address: { burst: 240, everyMs: 250 } },
};

/** Buckets are dropped once full again; past this many the full ones are swept out. */
const SWEEP_AT = 10_000;

interface Bucket {
  tokens: number;
  at: number;
  rule: RateRule;
}

export class RateLimiter {
  private readonly buckets = new Map<string, Bucket>();

  constructor(
    readonly enabled: boolean,
    private readonly now: () => number = Date.now,
  ) {}

  /** Takes one token from the bucket of `key`; false when it is empty. */
  take(key: string, rule: RateRule): boolean {
    if (!this.enabled) return true;
    const now = this.now();
    if (this.buckets.size >= SWEEP_AT) this.sweep(now);
    const bucket = this.buckets.get(key) ?? { tokens: rule.burst, at: now, rule };
    bucket.tokens = Math.min(rule.burst, bucket.tokens + (now - bucket.at) / rule.everyMs);
    bucket.at = now;
    if (bucket.tokens < 1) {
      this.buckets.set(key, bucket);
      return false;
    }
    bucket.tokens -= 1;
    this.buckets.set(key, bucket);
    return true;
  }

  /**
   * Counts one request of `action` from a device (or user) and an address; refuses with 429
   * `rate_limited` when either has used up its bucket. Both buckets are always charged, so
   * changing the device does not reset the address's count.
   */
  check(action: RateLimitedAction, device: string | null, address: string | null): void {
    const rules = RATE_RULES[action];
    const byDevice = device == null || this.take(`${action}|d|${device}`, rules.device);
    const byAddress = address == null || this.take(`${action}|a|${address}`, rules.address);
    if (!byDevice || !byAddress) throw new HttpError(429, 'rate_limited');
  }

  get size(): number {
    return this.buckets.size;
  }

  private sweep(now: number): void {
    for (const [key, b] of this.buckets) {
      if (b.tokens + (now - b.at) / b.rule.everyMs >= b.rule.burst) this.buckets.delete(key);
    }
  }
}
