// The client key store: every value the interface keeps across restarts. Credential keys live in the
// host's state store only, mirrored keys in the host store with a copy in local storage, local keys in
// local storage only. No operation raises: a failing store counts as "no answer".
import { invoke } from './host';
import { setSessionToken } from './sessionToken';

export interface SessionRecord {
  token: string;
  userId: string;
  login: string;
  idNew?: string | null;
  key?: string | null;
}

export interface SessionParts {
  token: string | null;
  userId: string | null;
  login: string | null;
  idNew: string | null;
  key: string | null;
}

export const SESSION_TOKEN_KEY = 'session_token';
export const USER_ID_KEY = 'id_user';
export const LOGIN_KEY = 'login';
export const ID_NEW_KEY = 'id_new';
export const ACCOUNT_KEY_KEY = 'qir_windows_key';
export const DEVICE_ID_KEY = 'device_id';
export const FINGERPRINT_KEY = 'app_device_fingerprint_v1';
export const FINGERPRINT_REFRESH_KEY = 'app_fingerprint_refresh_v1';
export const SECRET_DEVICE_ID_KEY = 'secret_device_id_v1';
export const SECRET_DEVICE_KEY_PREFIX = 'kesta_secret_device_key_v2:';
export const SECRET_SESSION_PREFIX = 'kesta_secret_session_v1:';
export const THEME_KEY = 'qir-kesta-theme';
export const OUTBOX_PREFIX = 'outbox_v1:';
/** The peer device keys a user's secret chats have seen (`<prefix><user id>`), to notice a change. */
export const SECRET_PEER_KEYS_PREFIX = 'secret_peer_keys_v1:';

/** The key of a user's outbox (messages not yet taken by the server; may hold secret plaintext). */
export function outboxKey(userId: string): string {
  return `${OUTBOX_PREFIX}${userId}`;
}

export type KeyClass = 'credential' | 'mirrored' | 'local';

/** The class of a key in the catalogue; unknown keys count as local. */
export function keyClass(key: string): KeyClass {
  if (key === SESSION_TOKEN_KEY || key === ACCOUNT_KEY_KEY) return 'credential';
  if (
    key.startsWith(SECRET_DEVICE_KEY_PREFIX) ||
    key.startsWith(SECRET_SESSION_PREFIX) ||
    key.startsWith(OUTBOX_PREFIX) ||
    key.startsWith(SECRET_PEER_KEYS_PREFIX)
  ) {
    return 'credential';
  }
  if ([USER_ID_KEY, LOGIN_KEY, ID_NEW_KEY, DEVICE_ID_KEY, FINGERPRINT_KEY, FINGERPRINT_REFRESH_KEY].includes(key)) {
    return 'mirrored';
  }
  return 'local';
}

// ---------------------------------------------------------------------------------------------------
// Local storage, every access guarded.

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function localGet(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function localSet(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Storage full or unavailable: the value is lost, as for any local write.
  }
}

function localRemove(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing to do: an unavailable storage holds nothing.
  }
}

/** Reads a local key; absent when missing or storage is unavailable. */
export function readLocal(key: string): string | null {
  return localGet(key);
}

/** Writes a local key. Credential keys are refused so they never reach the view's storage. */
export function writeLocal(key: string, value: string): void {
  if (keyClass(key) === 'credential') return;
  localSet(key, value);
}

export function removeLocal(key: string): void {
  localRemove(key);
}

// ---------------------------------------------------------------------------------------------------
// Host store.

type HostRead = { ok: true; value: string } | { ok: false };

async function hostLoad(key: string): Promise<HostRead> {
  try {
    const value = await invoke<unknown>('load_state_entry', { key });
    return { ok: true, value: value === null || value === undefined ? '' : String(value).trim() };
  } catch {
    return { ok: false };
  }
}

async function hostSave(key: string, value: string): Promise<boolean> {
  try {
    await invoke('save_state_entry', { key, value });
    return true;
  } catch {
    return false;
  }
}

async function hostRemove(key: string): Promise<void> {
  try {
    await invoke('remove_state_entry', { key });
  } catch {
    // A failed removal is ignored, as every store failure is.
  }
}

// ---------------------------------------------------------------------------------------------------
// Mirrored entries.

/** Host value (trimmed, refreshing the local copy), else the local copy as stored. */
export async function loadEntry(key: string): Promise<string | null> {
  if (keyClass(key) === 'credential') return loadCredential(key);
  const read = await hostLoad(key);
  if (read.ok && read.value !== '') {
    localSet(key, read.value);
    return read.value;
  }
  return localGet(key);
}

export async function saveEntry(key: string, value: string): Promise<void> {
  if (keyClass(key) === 'credential') return saveCredential(key, value);
  localSet(key, value);
  await hostSave(key, value);
}

export async function removeEntry(key: string): Promise<void> {
  if (keyClass(key) === 'credential') return removeCredential(key);
  localRemove(key);
  await hostRemove(key);
}

// ---------------------------------------------------------------------------------------------------
// Credentials.

/** A credential read: the value (null when absent), or not ok when the store could not be read. */
export type CredentialRead = { ok: true; value: string | null } | { ok: false };

/**
 * Host value, trimmed. When the host answers without a value and local storage still holds one (an
 * older client kept credentials there), the value moves into the host store and leaves local storage
 * once the host has saved it. A failing host gives absent and local storage is not read.
 */
export async function loadCredential(key: string): Promise<string | null> {
  const read = await readCredential(key);
  return read.ok ? read.value : null;
}

/**
 * As loadCredential, but a host that fails to answer is told apart from an absent entry: callers that
 * would create a value in place of an absent one (a key pair) must not do so when the read failed.
 */
export async function readCredential(key: string): Promise<CredentialRead> {
  const read = await hostLoad(key);
  if (!read.ok) return { ok: false };
  if (read.value !== '') return { ok: true, value: read.value };
  const legacy = localGet(key)?.trim() ?? '';
  if (legacy === '') return { ok: true, value: null };
  if (await hostSave(key, legacy)) localRemove(key);
  return { ok: true, value: legacy };
}

export async function saveCredential(key: string, value: string): Promise<void> {
  await hostSave(key, value);
}

export async function removeCredential(key: string): Promise<void> {
  localRemove(key);
  await hostRemove(key);
}

// ---------------------------------------------------------------------------------------------------
// Session record.

function filled(value: string | null | undefined): string | null {
  const trimmed = value?.trim() ?? '';
  return trimmed === '' ? null : trimmed;
}

/** Stores the session, one key after the other, and makes its token the one requests carry. */
export async function saveSession(record: SessionRecord): Promise<void> {
  await saveCredential(SESSION_TOKEN_KEY, record.token);
  await saveEntry(USER_ID_KEY, record.userId);
  await saveEntry(LOGIN_KEY, record.login);
  if (typeof record.idNew === 'string' && record.idNew !== '') await saveEntry(ID_NEW_KEY, record.idNew);
  else await removeEntry(ID_NEW_KEY);
  if (typeof record.key === 'string' && record.key !== '') await saveCredential(ACCOUNT_KEY_KEY, record.key);
  else await removeCredential(ACCOUNT_KEY_KEY);
  setSessionToken(record.token);
}

/** Whatever is stored of the session, each field trimmed or null. */
export async function loadSessionParts(): Promise<SessionParts> {
  const token = filled(await loadCredential(SESSION_TOKEN_KEY));
  const userId = filled(await loadEntry(USER_ID_KEY));
  const login = filled(await loadEntry(LOGIN_KEY));
  const idNew = filled(await loadEntry(ID_NEW_KEY));
  const key = filled(await loadCredential(ACCOUNT_KEY_KEY));
  return { token, userId, login, idNew, key };
}

/** The stored session when token, user id and login are all present, else null. */
export async function loadSession(): Promise<SessionRecord | null> {
  const parts = await loadSessionParts();
  if (!parts.token || !parts.userId || !parts.login) return null;
  setSessionToken(parts.token);
  return { token: parts.token, userId: parts.userId, login: parts.login, idNew: parts.idNew, key: parts.key };
}

/** Removes the stored session, the account key included, and stops sending its token. */
export async function clearSession(): Promise<void> {
  setSessionToken(null);
  await removeCredential(SESSION_TOKEN_KEY);
  await removeEntry(USER_ID_KEY);
  await removeEntry(LOGIN_KEY);
  await removeEntry(ID_NEW_KEY);
  await removeCredential(ACCOUNT_KEY_KEY);
}

export async function loadAccountKey(): Promise<string | null> {
  return filled(await loadCredential(ACCOUNT_KEY_KEY));
}

/** Stores the key trimmed and upper-cased; an empty text removes the stored key. */
export async function storeAccountKey(value: string | null | undefined): Promise<void> {
  const normalised = (value ?? '').trim().toUpperCase();
  if (normalised === '') await removeCredential(ACCOUNT_KEY_KEY);
  else await saveCredential(ACCOUNT_KEY_KEY, normalised);
}
