// Token buckets for the requests an abuser would repeat: registration, key sign-in, login checks and
// user search, each counted per device fingerprint (or user) and per network address; and the
// per-account limits on what a signed-in user writes (messages, edits, calls, uploads...).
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

/** What one account may do within a period; `count` of them at once, then evenly spread. */
export interface AccountLimit {
  count: number;
  periodMs: number;
}

export type AccountAction =
  | 'messages-per-chat'
  | 'messages'
  | 'edits'
  | 'call-invites'
  | 'chat-opens'
  | 'secret-opens'
  | 'stories'
  | 'uploads'
  | 'upload-bytes'
  | 'user-reads';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
export const GIB = 1024 * 1024 * 1024;

/** The default limit of each account action (the names are those of `--account-limit NAME=COUNT`). */
export const ACCOUNT_LIMITS: Record<AccountAction, AccountLimit> = {
  'messages-per-chat': { count: 20, periodMs: 10_000 },
  messages: { count: 60, periodMs: MINUTE },
  edits: { count: 30, periodMs: MINUTE },
  'call-invites': { count: 10, periodMs: MINUTE },
  'chat-opens': { count: 30, periodMs: HOUR },
  'secret-opens': { count: 30, periodMs: HOUR },
  stories: { count: 20, periodMs: 24 * HOUR },
  uploads: { count: 100, periodMs: HOUR },
  'upload-bytes': { count: GIB, periodMs: HOUR },
  'user-reads': { count: 120, periodMs: MINUTE },
};

/** Bytes of uploads one account may keep stored. */
export const DEFAULT_STORAGE_QUOTA = 5 * GIB;

/** Reads `NAME=COUNT` settings of `--account-limit` into counts that replace the defaults. */
export function parseAccountLimits(settings: string[]): Partial<Record<AccountAction, number>> {
  const out: Partial<Record<AccountAction, number>> = {};
  for (const setting of settings) {
    const m = /^([a-z-]+)=([0-9]{1,15})$/.exec(setting.trim());
    if (!m || !(m[1] in ACCOUNT_LIMITS) || Number(m[2]) < 1) {
      throw new Error(`--account-limit takes NAME=COUNT, NAME one of ${Object.keys(ACCOUNT_LIMITS).join(', ')}`);
    }
    out[m[1] as AccountAction] = Number(m[2]);
  }
  return out;
}

/** Buckets are dropped once full again; past this many the full ones are swept out. */
const SWEEP_AT = 10_000;

interface Bucket {
  tokens: number;
  at: number;
  rule: RateRule;
}

export class RateLimiter {
  private readonly buckets = new Map<string, Bucket>();

  private readonly accountRules: Record<AccountAction, RateRule>;

  constructor(
    readonly enabled: boolean,
    private readonly now: () => number = Date.now,
    accountCounts: Partial<Record<AccountAction, number>> = {},
  ) {
    const rules = {} as Record<AccountAction, RateRule>;
    for (const [action, limit] of Object.entries(ACCOUNT_LIMITS) as Array<[AccountAction, AccountLimit]>) {
      const count = accountCounts[action] ?? limit.count;
      rules[action] = { burst: count, everyMs: limit.periodMs / count };
    }
    this.accountRules = rules;
  }

  /**
   * Takes `cost` tokens from the bucket of `key`; false (and nothing taken) when it holds fewer. A
   * cost above the burst is charged as the whole burst, so one large item is not refused for ever.
   */
  take(key: string, rule: RateRule, cost = 1): boolean {
    if (!this.enabled) return true;
    const now = this.now();
    if (this.buckets.size >= SWEEP_AT) this.sweep(now);
    const bucket = this.buckets.get(key) ?? { tokens: rule.burst, at: now, rule };
    bucket.tokens = Math.min(rule.burst, bucket.tokens + (now - bucket.at) / rule.everyMs);
    bucket.at = now;
    const charge = Math.min(cost, rule.burst);
    if (bucket.tokens < charge) {
      this.buckets.set(key, bucket);
      return false;
    }
    bucket.tokens -= charge;
    this.buckets.set(key, bucket);
    return true;
  }

  /**
   * Counts one `action` (or `cost` units of it) by account `userId`, within `scope` when the limit is
   * per chat; refuses with 429 `rate_limited` when the account has used up its bucket.
   */
  account(action: AccountAction, userId: number, scope = '', cost = 1): void {
    if (!this.allows(action, userId, scope, cost)) throw new HttpError(429, 'rate_limited');
  }

  /** Like `account`, answering false instead of refusing (for realtime events). */
  allows(action: AccountAction, userId: number, scope = '', cost = 1): boolean {
    return this.take(`acct|${action}|${userId}|${scope}`, this.accountRules[action], cost);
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

  private readonly inFlight = new Map<string, number>();

  /**
   * Starts one of at most `max` requests of `key` at once (a multipart body held in memory); false
   * when that many are under way. Each started one is ended with `end`.
   */
  begin(key: string, max: number): boolean {
    if (!this.enabled) return true;
    const n = this.inFlight.get(key) ?? 0;
    if (n >= max) return false;
    this.inFlight.set(key, n + 1);
    return true;
  }

  /** How many requests of `key` are under way. */
  underWay(key: string): number {
    return this.inFlight.get(key) ?? 0;
  }

  end(key: string): void {
    const n = (this.inFlight.get(key) ?? 0) - 1;
    if (n > 0) this.inFlight.set(key, n);
    else this.inFlight.delete(key);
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
