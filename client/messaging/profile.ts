// The signed-in user's profile (load, field update, picture) and the user directory (search, lookup).
import { postJson, statusError, answerErrorWordError } from '../core/rest';
import { resolveMediaUrl } from '../core/urls';
import { apiUrl, asObject, bodyObject, getJson, isObject, isOne, postForm, seg, textOf, textOrNull, namedFile } from './wire';

export interface ProfileChatEntry {
  id: string | number;
  name?: string;
  avatar_url?: string | null;
  role?: string | null;
  is_owner?: boolean;
  users?: number;
  [member: string]: unknown;
}

export interface Profile {
  login?: string;
  id_new?: string;
  key_qir?: string;
  first_name?: string | null;
  middle_name?: string | null;
  last_name?: string | null;
  about?: string | null;
  birthday?: string | null;
  avatar_url: string;
  channels: ProfileChatEntry[];
  groups: ProfileChatEntry[];
  [member: string]: unknown;
}

export type ProfileField = 'first_name' | 'middle_name' | 'last_name' | 'about' | 'birthday';

export interface UserSearchResult {
  id: string;
  login: string;
  id_new: string | null;
  avatar_url: string | null;
  has_private_chat: boolean;
  has_secret_session: boolean;
}

export interface UserCard {
  id: string;
  login: string;
  avatarUrl: string | null;
}

function chatEntries(value: unknown): ProfileChatEntry[] {
  return Array.isArray(value) ? (value.filter(isObject) as ProfileChatEntry[]) : [];
}

/** A profile answer with its picture resolved and its chat lists made lists. */
export function normaliseProfile(raw: unknown): Profile {
  const answer = asObject(raw);
  return {
    ...answer,
    avatar_url: resolveMediaUrl(answer.avatar_url) ?? '',
    channels: chatEntries(answer.channels),
    groups: chatEntries(answer.groups),
  };
}

/** The role a profile chat entry shows: its own, else owner or member from is_owner. */
export function profileChatRole(entry: ProfileChatEntry): string {
  return textOrNull(entry.role) ?? (entry.is_owner ? 'owner' : 'member');
}

export async function loadProfile(me: string): Promise<Profile> {
  const response = await getJson(apiUrl('/profile', { id_user: me }));
  if (!response.ok) throw statusError('profile_http', response.status);
  return normaliseProfile(await bodyObject(response));
}

const WIRE_FIELDS: Record<ProfileField, string> = {
  first_name: 'name',
  middle_name: 'otchestvo',
  last_name: 'familia',
  about: 'about',
  birthday: 'birthday',
};

/** The name a profile field has on the wire. */
export function profileWireField(field: ProfileField): string {
  return WIRE_FIELDS[field];
}

/** The value sent for a field: trimmed; an empty birthday is null (clears it), other empty fields the empty text. */
export function profileFieldValue(field: ProfileField, value: string | null): string | null {
  if (value === null) return null;
  const trimmed = value.trim();
  return field === 'birthday' && trimmed === '' ? null : trimmed;
}

/**
 * Saves one profile field; returns the value stored (as sent). A 2xx page in place of the server's JSON
 * raises (NotJsonAnswerError): nothing says the field was stored, so the edit stays open with its text.
 */
export async function updateProfileField(me: string, field: ProfileField, value: string | null): Promise<string | null> {
  const sent = profileFieldValue(field, value);
  await postJson(apiUrl('/profile/update'), { id_user: String(me), field: profileWireField(field), value: sent }, { requireObject: true });
  return sent;
}

/** Uploads a new profile picture; returns its absolute address. */
export async function uploadProfileAvatar(me: string, file: Blob): Promise<string> {
  const form = new FormData();
  form.append('id_user', String(me));
  form.append('file', namedFile(file, `avatar_${Date.now()}.jpg`));
  const response = await postForm(apiUrl('/profile/upload_avatar'), form);
  if (!response.ok) throw await answerErrorWordError(response, 'profile_avatar_http');
  const url = resolveMediaUrl((await bodyObject(response)).avatar_url);
  if (url === null) throw await answerErrorWordError(response, 'profile_avatar_http');
  return url;
}

export function normaliseSearchResult(raw: unknown): UserSearchResult | null {
  const entry = asObject(raw);
  const id = textOf(entry.id).trim();
  if (id === '') return null;
  return {
    id,
    login: textOrNull(entry.login) ?? `ID ${id || '?'}`,
    id_new: textOrNull(entry.id_new),
    avatar_url: textOrNull(entry.avatar_url),
    has_private_chat: isOne(entry.has_private_chat),
    has_secret_session: isOne(entry.has_secret_session),
  };
}

/** Searches users by text (at least 2 characters after trimming), leaving out my own account. */
export async function searchUsers(me: string, query: string): Promise<UserSearchResult[]> {
  const q = query.trim();
  if (q.length < 2) return [];
  const response = await getJson(apiUrl('/users/search', { q, exclude_id: me }));
  if (!response.ok) return [];
  const items = (await bodyObject(response)).items;
  if (!Array.isArray(items)) return [];
  return items.map(normaliseSearchResult).filter((entry): entry is UserSearchResult => entry !== null);
}

/** A user's card from a lookup answer (the answer's `user`, else the answer itself); null without id. */
export function userCardFrom(answer: unknown, requestedId: string): UserCard | null {
  const outer = asObject(answer);
  const user = isObject(outer.user) ? outer.user : outer;
  const id = textOf(user.id ?? requestedId).trim();
  if (id === '') return null;
  return {
    id,
    login: textOrNull(user.login) ?? textOrNull(user.name) ?? `ID ${id}`,
    avatarUrl: resolveMediaUrl(textOrNull(user.avatar_url) ?? user.avatar),
  };
}

/** Looks a user up by id; null for an empty id, an answer outside 2xx or an answer without id. */
export async function lookupUser(userId: string): Promise<UserCard | null> {
  const id = String(userId ?? '').trim();
  if (id === '') return null;
  const response = await getJson(apiUrl(`/users/${seg(id)}`));
  if (!response.ok) return null;
  return userCardFrom(await bodyObject(response), id);
}
