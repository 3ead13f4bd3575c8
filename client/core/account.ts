// Account API: public configuration, login check, registration, key login, session validation,
// sign-out, the account's session list and account deletion, all but the first on the action
// endpoint; plus reading a device ban from answers.
import { apiRoot, serverOrigin } from './config';
import { ApiError, type JsonObject } from './apiError';
import { apiRequest } from './httpBridge';
import { postJson } from './rest';
import { currentFingerprint, getOrCreateDeviceId, renewFingerprint, type DeviceFingerprint } from './device';
import type { SessionRecord } from './keyStore';

export interface BanInfo {
  reason: string;
  banned_at: string;
  until_at: string;
}

export interface PublicConfig {
  eulaVersion: string;
  eulaText: string;
  communityRules: string;
}

export interface LoginCheck {
  exists: boolean;
  deviceBanned: boolean;
  banInfo: BanInfo | null;
}

export interface SessionCheck {
  session: SessionRecord | null;
  banInfo: BanInfo | null;
}

export const LOGIN_RULE_TEXT = 'Логин: a-z, 0-9, _, 3-32 символа.';
export const KEY_RULE_TEXT = 'Ключ должен быть в формате QIR-...';

const LOGIN_PATTERN = /^[a-z0-9_]{3,32}$/;
const KEY_PATTERN = /^QIR-[A-Z0-9-]{10,}$/;

export function normaliseLogin(login: string): string {
  return String(login ?? '')
    .trim()
    .toLowerCase();
}

export function normaliseKey(key: string): string {
  return String(key ?? '')
    .trim()
    .toUpperCase();
}

export function isValidLogin(login: string): boolean {
  return LOGIN_PATTERN.test(normaliseLogin(login));
}

export function isValidKey(key: string): boolean {
  return KEY_PATTERN.test(normaliseKey(key));
}

/** True for anything but false, 0, null, an empty text (and a missing member). */
function holdsTrue(value: unknown): boolean {
  return !(value === undefined || value === null || value === false || value === 0 || value === '');
}

function textOr(value: unknown, fallback: string): string {
  if (value === undefined || value === null) return fallback;
  const text = String(value);
  return text === '' ? fallback : text;
}

/** The device ban an answer or error payload describes, or null. */
export function banInfoFrom(source: unknown): BanInfo | null {
  if (typeof source !== 'object' || source === null) return null;
  const object = source as JsonObject;
  if (!holdsTrue(object.banned) && !holdsTrue(object.device_banned) && object.error !== 'device_banned') return null;
  return {
    reason: textOr(object.reason, 'Нарушение правил'),
    banned_at: textOr(object.banned_at, ''),
    until_at: textOr(object.until_at, 'permanent'),
  };
}

/** The public configuration answer; an empty object for an answer outside 2xx or one that is not JSON. */
export async function getPublicConfig(): Promise<JsonObject> {
  const response = await apiRequest(`${serverOrigin()}/api/public-config`, { headers: { Accept: 'application/json' } });
  if (!response.ok) return {};
  try {
    const parsed = await response.json();
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as JsonObject) : {};
  } catch {
    return {};
  }
}

/** The three texts of the public configuration, empty when missing. */
export function publicConfigFrom(answer: unknown): PublicConfig {
  const object = (typeof answer === 'object' && answer !== null ? answer : {}) as JsonObject;
  const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
  return {
    eulaVersion: text(object.eula_version),
    eulaText: text(object.eula_text),
    communityRules: text(object.community_rules),
  };
}

function checkedLogin(login: string): string {
  const normalised = normaliseLogin(login);
  if (!LOGIN_PATTERN.test(normalised)) throw new Error(LOGIN_RULE_TEXT);
  return normalised;
}

function filledText(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  const text = String(value);
  return text === '' ? null : text;
}

/**
 * Every account action needs the server's own JSON answer: a page in its place (NotJsonAnswerError) is
 * no verdict, so a stored session or key is never dropped because of it.
 */
const ACTION_ANSWER = { requireObject: true };

function failureWord(answer: JsonObject, fallback: string): string {
  return filledText(answer.error) ?? fallback;
}

export async function checkLogin(login: string): Promise<LoginCheck> {
  const normalised = checkedLogin(login);
  const fingerprint = await currentFingerprint();
  try {
    const answer = await postJson(
      apiRoot(),
      {
        action: 'login_check',
        login: normalised,
        device_fingerprint: fingerprint.hash,
        model: fingerprint.model,
        brend: fingerprint.brand,
        vos: fingerprint.vos,
      },
      ACTION_ANSWER,
    );
    return { exists: holdsTrue(answer.exists), deviceBanned: false, banInfo: null };
  } catch (error) {
    const ban = banInfoFrom((error as ApiError)?.payload);
    if (ban) return { exists: false, deviceBanned: true, banInfo: ban };
    throw error;
  }
}

/** The device members of registration and key login, in their order on the wire. */
function deviceMembers(fingerprint: DeviceFingerprint, deviceId: string, eulaVersion: string) {
  return {
    device_id: deviceId,
    model: fingerprint.model,
    brend: fingerprint.brand,
    vos: fingerprint.vos,
    accepted_eula_version: String(eulaVersion ?? ''),
    device_fingerprint: fingerprint.hash,
  };
}

/** The session of a registration or key login answer, or the answer's error word / the fallback text. */
function sessionFrom(answer: JsonObject, key: string | null, fallback: string): SessionRecord {
  const token = filledText(answer.token);
  const userId = filledText(answer.user_id);
  const login = filledText(answer.login);
  if (answer.ok !== true || !token || !userId || !login || !key) throw new Error(failureWord(answer, fallback));
  return { token, userId, login, idNew: filledText(answer.id_new), key };
}

export async function registerAccount(login: string, eulaVersion: string): Promise<SessionRecord> {
  const normalised = checkedLogin(login);
  const fingerprint = await renewFingerprint();
  const deviceId = await getOrCreateDeviceId();
  const answer = await postJson(
    apiRoot(),
    { action: 'register_create', login: normalised, ...deviceMembers(fingerprint, deviceId, eulaVersion) },
    ACTION_ANSWER,
  );
  const issuedKey = normaliseKey(filledText(answer.key) ?? '');
  return sessionFrom(answer, issuedKey || null, 'Не удалось зарегистрироваться.');
}

export async function loginWithKey(login: string, key: string, eulaVersion: string): Promise<SessionRecord> {
  const normalised = checkedLogin(login);
  const normalisedKey = normaliseKey(key);
  if (!KEY_PATTERN.test(normalisedKey)) throw new Error(KEY_RULE_TEXT);
  const fingerprint = await currentFingerprint();
  const deviceId = await getOrCreateDeviceId();
  const answer = await postJson(
    apiRoot(),
    { action: 'login_with_key', login: normalised, key: normalisedKey, ...deviceMembers(fingerprint, deviceId, eulaVersion) },
    ACTION_ANSWER,
  );
  return sessionFrom(answer, normalisedKey, 'Не удалось войти.');
}

/**
 * Validates a stored session. Raises only when the server gave no verdict on the session: no answer
 * at all (timeout, transport failure, a page in place of the server's JSON) or a server error status (500 and above), which says the server
 * failed, not that the session is bad; the caller then keeps its stored session. Any other status
 * outside 2xx means no session and no ban.
 */
export async function verifySession(token: string): Promise<SessionCheck> {
  const fingerprint = await currentFingerprint();
  let answer: JsonObject;
  try {
    answer = await postJson(
      apiRoot(),
      { action: 'session_verify', token: String(token), device_fingerprint: fingerprint.hash },
      ACTION_ANSWER,
    );
  } catch (error) {
    const status = error instanceof ApiError ? error.status : undefined;
    if (status === undefined || status >= 500) throw error;
    return { session: null, banInfo: null };
  }
  const ban = banInfoFrom(answer);
  if (ban) return { session: null, banInfo: ban };
  const userId = filledText(answer.user_id);
  const login = filledText(answer.login);
  if (answer.ok !== true || !userId || !login) return { session: null, banInfo: null };
  const key = filledText(answer.key);
  return {
    session: {
      token: String(token),
      userId,
      login,
      idNew: filledText(answer.id_new),
      key: key ? key.trim().toUpperCase() || null : null,
    },
    banInfo: null,
  };
}

export async function deleteAccount(token: string, key: string): Promise<void> {
  const answer = await postJson(apiRoot(), { action: 'account_delete', token: String(token), key: normaliseKey(key) }, ACTION_ANSWER);
  if (answer.ok !== true) throw new Error(failureWord(answer, 'Не удалось удалить аккаунт.'));
}

/** Ends the session of the token on the server (sign-out). */
export async function logoutSession(token: string): Promise<void> {
  const answer = await postJson(apiRoot(), { action: 'session_logout', token: String(token) }, ACTION_ANSWER);
  if (answer.ok !== true) throw new Error(failureWord(answer, 'Не удалось завершить сеанс.'));
}

/** One signed-in session of the account. */
export interface AccountSession {
  id: string;
  /** The device model the session signed in from; empty when unknown. */
  deviceModel: string;
  /** When the session was last used (ms since the epoch), null when unknown. */
  lastUsedAt: number | null;
  /** The session of this window. */
  current: boolean;
}

function accountSessionFrom(raw: unknown): AccountSession | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const item = raw as JsonObject;
  const id = filledText(item.id);
  if (!id) return null;
  const used = typeof item.last_used_at === 'number' ? item.last_used_at : Number(filledText(item.last_used_at) ?? NaN);
  return {
    id,
    deviceModel: filledText(item.device_model)?.trim() ?? '',
    lastUsedAt: Number.isFinite(used) && used > 0 ? used : null,
    current: item.current === true,
  };
}

/** The account's sessions, this window's first, then the most recently used. */
export async function listSessions(token: string): Promise<AccountSession[]> {
  const answer = await postJson(apiRoot(), { action: 'sessions_list', token: String(token) }, ACTION_ANSWER);
  if (!Array.isArray(answer.sessions)) throw new Error(failureWord(answer, 'Не удалось загрузить сеансы.'));
  const sessions = answer.sessions.map(accountSessionFrom).filter((session): session is AccountSession => session !== null);
  return sessions.sort((a, b) => Number(b.current) - Number(a.current) || (b.lastUsedAt ?? 0) - (a.lastUsedAt ?? 0));
}

/** Ends every session of the account but the token's own; the number ended. */
export async function endOtherSessions(token: string): Promise<number> {
  const answer = await postJson(apiRoot(), { action: 'sessions_end_others', token: String(token) }, ACTION_ANSWER);
  if (answer.ok !== true) throw new Error(failureWord(answer, 'Не удалось завершить другие сеансы.'));
  const ended = Number(answer.ended);
  return Number.isInteger(ended) && ended >= 0 ? ended : 0;
}
