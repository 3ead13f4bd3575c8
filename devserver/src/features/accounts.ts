// Accounts: the action endpoint (login check, registration, key sign-in, session check, the
// account's sessions, deletion), device records, device and account bans, and the public configuration with the terms and community rules.
import { HttpError, type ApiRequest, type ServerContext } from '../context';
import { hashAccountKey, hashToken, newAccountKey, newPublicNumber, newSessionToken, sameDigest } from '../secrets';
import { bodyObject, optText, type Json } from '../validate';
import { welcomeNewUser } from '../demo';
import type { AccountRow } from '../store/accounts';
import { forgetFiles } from './media';

export const EULA_VERSION = '2026-12-01';

export const EULA_TEXT = `Условия использования QIR (версия ${EULA_VERSION})

1. QIR — мессенджер для личного общения, групп и каналов. Аккаунт создаётся без пароля: вход выполняется по логину и ключу аккаунта, который выдаётся один раз при регистрации.
2. Ключ аккаунта хранится только у вас. Сервер держит лишь его отпечаток и не может восстановить утерянный ключ.
3. Сообщения обычных чатов шифруются на устройстве для ключа сервера; секретные чаты шифруются между устройствами собеседников, и сервер их не читает.
4. Запрещено использовать сервис для рассылки спама, мошенничества, распространения вредоносных программ и материалов, нарушающих закон.
5. За нарушение правил устройство или аккаунт могут быть заблокированы — на время или навсегда.
6. Вы можете удалить аккаунт в настройках; восстановить его после удаления нельзя.`;

export const COMMUNITY_RULES = `Правила сообщества QIR

• Уважайте собеседников: без оскорблений, травли и угроз.
• Не публикуйте чужие личные данные без согласия их владельца.
• Не рассылайте рекламу и одинаковые сообщения в чужие чаты.
• Владельцы и администраторы групп и каналов отвечают за порядок в них.
• Жалобы на нарушения рассматриваются модераторами; повторные нарушения ведут к блокировке.`;

const LOGIN_RE = /^[a-z0-9_]{3,32}$/;
const KEY_RE = /^QIR-[A-Z0-9-]{10,}$/;
const FINGERPRINT_RE = /^[A-Za-z0-9_-]{1,128}$/;

export interface BanRecord {
  reason: string;
  banned_at: string;
  until_at: string;
}

type UserRow = AccountRow;

function normaliseLogin(value: unknown): string {
  const login = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (!LOGIN_RE.test(login)) throw new HttpError(400, 'bad_login');
  return login;
}

function normaliseFingerprint(value: unknown, required: boolean): string | null {
  const fp = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (fp === '') {
    if (required) throw new HttpError(400, 'device_fingerprint_required');
    return null;
  }
  if (!FINGERPRINT_RE.test(fp)) throw new HttpError(400, 'bad_device_fingerprint');
  return fp;
}

/** The active ban of a device, or null (an expired ban no longer counts). */
export function activeBan(ctx: ServerContext, fingerprint: string | null, now = Date.now()): BanRecord | null {
  if (!fingerprint) return null;
  const row = ctx.accounts.ban(fingerprint);
  if (!row) return null;
  if (row.until_at && Date.parse(row.until_at) <= now) return null;
  return { reason: row.reason, banned_at: row.banned_at, until_at: row.until_at ?? 'permanent' };
}

/** The members of an answer that tells a device it is banned. */
export function banMembers(ban: BanRecord): Json {
  return { error: 'device_banned', banned: true, device_banned: true, ...ban };
}

/** How long a deleted account's login stays taken. */
export const LOGIN_HOLD_MS = 30 * 24 * 3600_000;

/** The active ban of an account, or null. */
export function activeUserBan(ctx: ServerContext, userId: number, now = Date.now()): BanRecord | null {
  const row = ctx.accounts.userBan(userId);
  if (!row || (row.until_at && Date.parse(row.until_at) <= now)) return null;
  return { reason: row.reason, banned_at: row.banned_at, until_at: row.until_at ?? 'permanent' };
}

/** A banned account is answered like a banned device (the client shows the same ban), under its own word. */
function refuseIfUserBanned(ctx: ServerContext, userId: number): void {
  const ban = activeUserBan(ctx, userId);
  if (ban) throw new HttpError(403, 'account_banned', { ...banMembers(ban), error: 'account_banned' });
}

function refuseIfBanned(ctx: ServerContext, fingerprint: string | null): void {
  const ban = activeBan(ctx, fingerprint);
  if (ban) throw new HttpError(403, 'device_banned', banMembers(ban));
}

/**
 * Bans a device; `until` is an ISO date-time in the future, or null for a permanent ban. Every
 * session signed in on the device ends: its next request is answered with the ban, and the
 * server closes its realtime connections (at once when the server runs in this process, else
 * within its next sweep).
 */
export function banDevice(ctx: ServerContext, fingerprint: string, reason: string, until: string | null): BanRecord {
  const fp = normaliseFingerprint(fingerprint, true)!;
  const why = banReason(reason);
  const untilAt = banEnd(until);
  const bannedAt = new Date().toISOString();
  ctx.db.transaction(() => {
    ctx.accounts.putBan(fp, why, bannedAt, untilAt);
    ctx.accounts.endDeviceSessions(fp, bannedAt);
  })();
  ctx.closeEndedConnections();
  return { reason: why, banned_at: bannedAt, until_at: untilAt ?? 'permanent' };
}

/** The reason of a ban as given on the command line: trimmed, required, at most 500 characters. */
function banReason(reason: string): string {
  const why = reason.trim();
  if (why === '') throw new Error('a ban needs --reason');
  if (why.length > 500) throw new Error('the reason is too long');
  return why;
}

/** The end of a ban from an --until text: an ISO date-time in the future, or null for a permanent ban. */
function banEnd(until: string | null): string | null {
  if (until === null) return null;
  const t = Date.parse(until);
  if (!Number.isFinite(t)) throw new Error(`not a date: ${until}`);
  if (t <= Date.now()) throw new Error('--until lies in the past');
  return new Date(t).toISOString();
}

/**
 * Bans an account by its login, whatever device it uses: its sessions end, its realtime connections
 * close, and it cannot sign in again until the ban ends.
 */
export function banUser(ctx: ServerContext, login: string, reason: string, until: string | null): BanRecord {
  const user = ctx.accounts.userByLogin(normaliseLogin(login));
  if (!user) throw new Error(`no account ${login}`);
  const why = banReason(reason);
  const untilAt = banEnd(until);
  const bannedAt = new Date().toISOString();
  ctx.db.transaction(() => {
    ctx.accounts.putUserBan(user.id, why, bannedAt, untilAt);
    ctx.accounts.endUserSessions(user.id, bannedAt);
  })();
  ctx.closeEndedConnections();
  return { reason: why, banned_at: bannedAt, until_at: untilAt ?? 'permanent' };
}

export function unbanUser(ctx: ServerContext, login: string): boolean {
  const user = ctx.accounts.userByLogin(normaliseLogin(login));
  return user != null && ctx.accounts.removeUserBan(user.id);
}

export function unbanDevice(ctx: ServerContext, fingerprint: string): boolean {
  const fp = normaliseFingerprint(fingerprint, true)!;
  return ctx.accounts.removeBan(fp);
}

function deviceFields(body: Json) {
  return {
    device_id: optText(body.device_id, 'device_id', 200),
    model: optText(body.model, 'model', 200),
    brend: optText(body.brend, 'brend', 200),
    vos: optText(body.vos, 'vos', 1000),
  };
}

export function register(ctx: ServerContext): void {
  const accounts = ctx.accounts;

  function newSession(userId: number, fingerprint: string | null): string {
    const token = newSessionToken();
    accounts.insertSession(hashToken(token), userId, fingerprint, new Date().toISOString());
    return token;
  }

  function uniquePublicNumber(): string {
    for (;;) {
      const candidate = newPublicNumber();
      if (!accounts.publicNumberTaken(candidate)) return candidate;
    }
  }

  function tokenHashOf(token: unknown): string | null {
    if (typeof token !== 'string' || token.trim() === '' || token.length > 256) return null;
    return hashToken(token.trim());
  }

  /** The user of a live session; an ended one is refused with the ban that ended it, when it stands. */
  function userFromToken(token: unknown): UserRow {
    const hash = tokenHashOf(token);
    const user = hash == null ? null : accounts.sessionUser(hash);
    if (user) {
      refuseIfUserBanned(ctx, user.id);
      return user;
    }
    const ended = hash == null ? null : accounts.session(hash);
    const ban = ended ? activeBan(ctx, ended.device_fingerprint) : null;
    if (ban) throw new HttpError(403, 'device_banned', { ok: false, ...banMembers(ban) });
    if (ended) refuseIfUserBanned(ctx, ended.user_id);
    throw new HttpError(401, 'invalid_session', { ok: false });
  }

  const actions: Record<string, (body: Json, req: ApiRequest) => { status?: number; json: Json }> = {
    login_check(body, req) {
      const login = normaliseLogin(body.login);
      const fingerprint = normaliseFingerprint(body.device_fingerprint, false);
      ctx.limiter.check('login_check', fingerprint, ctx.addressOf(req));
      refuseIfBanned(ctx, fingerprint);
      return { json: { ok: true, exists: accounts.userByLogin(login) !== null || accounts.loginHeld(login) } };
    },

    register_create(body, req) {
      const login = normaliseLogin(body.login);
      const fingerprint = normaliseFingerprint(body.device_fingerprint, true)!;
      const device = deviceFields(body);
      ctx.limiter.check('register', fingerprint, ctx.addressOf(req));
      refuseIfBanned(ctx, fingerprint);
      const accepted = optText(body.accepted_eula_version, 'accepted_eula_version', 100);
      if (accepted !== EULA_VERSION) throw new HttpError(400, 'eula_required');
      const made = ctx.db.transaction(() => {
        if (accounts.userByLogin(login) || accounts.loginHeld(login)) throw new HttpError(409, 'login_taken');
        if (accounts.accountsOnDevice(fingerprint) >= ctx.config.deviceAccountLimit) {
          throw new HttpError(403, 'device_limit_reached', { device_limit_reached: true });
        }
        const key = newAccountKey();
        const idNew = uniquePublicNumber();
        const now = new Date().toISOString();
        const userId = accounts.insertUser(login, hashAccountKey(key), idNew, accepted, now);
        accounts.recordDevice({ fingerprint, user_id: userId, ...device, registered: 1, now });
        return { userId, key, idNew, token: newSession(userId, fingerprint) };
      })();
      if (ctx.config.demo) welcomeNewUser(ctx, made.userId);
      return {
        json: { ok: true, token: made.token, user_id: String(made.userId), login, id_new: made.idNew, key: made.key },
      };
    },

    login_with_key(body, req) {
      const login = normaliseLogin(body.login);
      const key = typeof body.key === 'string' ? body.key.trim().toUpperCase() : '';
      if (!KEY_RE.test(key) || key.length > 64) throw new HttpError(400, 'bad_key_format');
      const fingerprint = normaliseFingerprint(body.device_fingerprint, true)!;
      const device = deviceFields(body);
      ctx.limiter.check('login_with_key', fingerprint, ctx.addressOf(req));
      refuseIfBanned(ctx, fingerprint);
      const user = accounts.userByLogin(login);
      if (!user) throw new HttpError(404, 'user_not_found');
      if (!sameDigest(user.key_hash, hashAccountKey(key))) throw new HttpError(403, 'bad_key');
      refuseIfUserBanned(ctx, user.id);
      const accepted = optText(body.accepted_eula_version, 'accepted_eula_version', 100);
      const token = ctx.db.transaction(() => {
        if (accepted === EULA_VERSION) accounts.acceptEula(user.id, accepted);
        accounts.recordDevice({ fingerprint, user_id: user.id, ...device, registered: 0, now: new Date().toISOString() });
        return newSession(user.id, fingerprint);
      })();
      return { json: { ok: true, token, user_id: String(user.id), login: user.login, id_new: user.id_new } };
    },

    session_verify(body) {
      const fingerprint = normaliseFingerprint(body.device_fingerprint, false);
      const ban = activeBan(ctx, fingerprint);
      if (ban) return { json: { ok: false, ...banMembers(ban) } };
      let user: UserRow;
      try {
        user = userFromToken(body.token);
      } catch (err) {
        // A session a ban ended is answered like a banned device, so the sign-in screen shows why.
        if (err instanceof HttpError && (err.errorText === 'device_banned' || err.errorText === 'account_banned')) {
          return { json: { ok: false, ...err.extra, error: err.errorText } };
        }
        throw err;
      }
      return { json: { ok: true, user_id: String(user.id), login: user.login, id_new: user.id_new } };
    },

    // The account's sessions: end this one (sign-out), list them, end all the others.
    session_logout(body) {
      userFromToken(body.token);
      accounts.endSession(tokenHashOf(body.token)!, new Date().toISOString());
      ctx.closeEndedConnections();
      return { json: { ok: true } };
    },

    sessions_list(body) {
      const user = userFromToken(body.token);
      const current = tokenHashOf(body.token);
      const sessions = accounts.liveSessions(user.id).map((row) => ({
        id: String(row.id),
        device_model: row.device_model,
        last_used_at: row.last_used_at_ms,
        current: row.token_hash === current,
      }));
      return { json: { ok: true, sessions } };
    },

    sessions_end_others(body) {
      const user = userFromToken(body.token);
      const ended = accounts.endOtherSessions(user.id, tokenHashOf(body.token)!, new Date().toISOString());
      ctx.closeEndedConnections();
      return { json: { ok: true, ended } };
    },

    account_delete(body) {
      const user = userFromToken(body.token);
      const key = typeof body.key === 'string' ? body.key.trim().toUpperCase() : '';
      if (!KEY_RE.test(key) || key.length > 64) throw new HttpError(400, 'bad_key_format', { ok: false });
      if (!sameDigest(user.key_hash, hashAccountKey(key))) throw new HttpError(403, 'bad_key', { ok: false });
      const unused = ctx.db.transaction(() => {
        // The login stays taken for a while, so nobody else appears under a name people know.
        accounts.holdLogin(user.login, Date.now() + LOGIN_HOLD_MS);
        return accounts.deleteUser(user.id);
      })();
      forgetFiles(ctx, unused);
      ctx.io?.in(`user:${user.id}`).disconnectSockets(true);
      return { json: { ok: true } };
    },
  };

  ctx.route(
    'POST',
    '/api',
    (req) => {
      const body = bodyObject(req.body);
      const name = typeof body.action === 'string' ? body.action : '';
      const action = Object.prototype.hasOwnProperty.call(actions, name) ? actions[name] : undefined;
      if (!action) throw new HttpError(400, 'unknown_action');
      return action(body, req);
    },
    { public: true },
  );

  ctx.route(
    'GET',
    '/api/public-config',
    () => ({
      json: { eula_version: EULA_VERSION, eula_text: EULA_TEXT, community_rules: COMMUNITY_RULES, version: EULA_VERSION },
    }),
    { public: true },
  );
}
