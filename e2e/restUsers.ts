// Users the end-to-end scenarios make and drive over the devserver's REST interface, beside the
// windows they sign in: a second party whose side the test plays itself.
import { randomBytes } from 'node:crypto';
import { SERVER_PORT, uniqueLogin } from './harness';

export const ORIGIN = `https://localhost:${SERVER_PORT}`;

export interface RestUser {
  userId: string;
  login: string;
  key: string;
  token: string;
}

/** One JSON request, signed in as `user` when given; a failed answer throws with its status and body. */
export async function api<T = Record<string, unknown>>(user: RestUser | null, method: string, route: string, body?: unknown): Promise<T> {
  const response = await fetch(`${ORIGIN}${route}`, {
    method,
    headers: {
      Accept: 'application/json',
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      ...(user ? { Authorization: `Bearer ${user.token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
  return (text ? JSON.parse(text) : {}) as T;
}

export async function eulaVersion(): Promise<string> {
  const answer = await api<{ eula_version?: string }>(null, 'GET', '/api/public-config');
  return String(answer.eula_version ?? '');
}

/** A new account with a login made from `tag`, registered from a device of its own. */
export async function registerOverRest(tag: string): Promise<RestUser> {
  const login = uniqueLogin(tag);
  const answer = await api<{ token: string; user_id: string | number; key: string }>(null, 'POST', '/api', {
    action: 'register_create',
    login,
    device_id: randomBytes(8).toString('hex'),
    model: 'e2e',
    brend: 'e2e',
    vos: 'e2e',
    accepted_eula_version: await eulaVersion(),
    device_fingerprint: randomBytes(8).toString('hex'),
  });
  return { userId: String(answer.user_id), login, key: answer.key, token: answer.token };
}
