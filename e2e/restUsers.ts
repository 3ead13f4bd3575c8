// Users the end-to-end scenarios make and drive over the devserver's REST interface, beside the
// windows they sign in: a second party whose side the test plays itself.
import { randomBytes } from 'node:crypto';
import { io, type Socket } from 'socket.io-client';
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

/** A new account with a login made from `tag`, registered from a device of its own (`device` names its model). */
export async function registerOverRest(tag: string, device = 'e2e'): Promise<RestUser> {
  const login = uniqueLogin(tag);
  const answer = await api<{ token: string; user_id: string | number; key: string }>(null, 'POST', '/api', {
    action: 'register_create',
    login,
    device_id: randomBytes(8).toString('hex'),
    model: device,
    brend: device,
    vos: device,
    accepted_eula_version: await eulaVersion(),
    device_fingerprint: randomBytes(8).toString('hex'),
  });
  return { userId: String(answer.user_id), login, key: answer.key, token: answer.token };
}

/** Opens the direct chat between `user` and `peer` (it shows in both lists). */
export async function openChatOverRest(user: RestUser, peer: RestUser): Promise<void> {
  await api(user, 'POST', '/api/chats/open', { user_id: user.userId, peer_id: peer.userId });
}

/** A private group made by `creator` with `members` besides the creator; answers its chat id. */
export async function createGroup(creator: RestUser, name: string, members: RestUser[], description = ''): Promise<string> {
  const answer = await api<{ chat_id: string | number }>(creator, 'POST', '/api/groups/create', {
    creator_id: creator.userId,
    name,
    description,
    member_ids: [creator, ...members].map((user) => user.userId),
    avatar_url: null,
    is_public: 0,
  });
  return String(answer.chat_id);
}

/** A realtime connection of `user` from the test (another device of that user), in the user's room. */
export async function connectRealtime(user: RestUser): Promise<Socket> {
  const socket = io(ORIGIN, { transports: ['websocket'], auth: { token: user.token }, forceNew: true, reconnection: false });
  await new Promise<void>((resolve, reject) => {
    socket.once('connect', () => resolve());
    socket.once('connect_error', reject);
  });
  socket.emit('join', `user:${user.userId}`);
  return socket;
}

/** Emits a text message event with a fresh tmpId and waits for the server's acknowledgement of it. */
export async function emitWithAck(socket: Socket, event: string, payload: Record<string, unknown>): Promise<void> {
  const tmpId = `e2e_${Date.now()}_${randomBytes(4).toString('hex')}`;
  await new Promise<void>((resolve, reject) => {
    const onAck = (ack: { tmpId?: string; error?: string }) => {
      if (ack?.tmpId !== tmpId) return;
      clearTimeout(timer);
      socket.off('message:ack', onAck);
      if (ack.error) reject(new Error(ack.error));
      else resolve();
    };
    const timer = setTimeout(() => {
      socket.off('message:ack', onAck);
      reject(new Error('no ack'));
    }, 15000);
    socket.on('message:ack', onAck);
    socket.emit(event, { kind: 'text', ...payload, tmpId });
  });
}

/** Sends a plain direct message over `socket` and waits for the server's acknowledgement. */
export async function sendDirect(socket: Socket, from: RestUser, to: RestUser, text: string): Promise<void> {
  await emitWithAck(socket, 'new message', { from: Number(from.userId), to: Number(to.userId), chanel: `user:${to.userId}`, text });
}
