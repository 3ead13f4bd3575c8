// In-process server for tests: a fresh data directory, users registered through the API or seeded
// into the store, chats seeded into the store, authenticated requests and realtime connections.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { io as connect, type Socket as ClientSocket } from 'socket.io-client';
import { startServer, type RunningServer, type StartOptions } from '../server';
import { EULA_VERSION } from '../features/accounts';
import { chatStore } from '../store/chats';
import { memberStore } from '../store/members';
import { messageStore } from '../store/messages';
import type { DialogKind, MessageRow } from '../store/rows';
import { hashAccountKey, hashToken, newAccountKey, newPublicNumber, newSessionToken } from '../secrets';
import { makeNewMessage } from './messageFixtures';

export const APP_ORIGIN = 'qir://app';

export interface TestUser {
  id: number;
  login: string;
  token: string;
  key: string;
}

export interface Harness {
  server: RunningServer;
  origin: string;
  dataDir: string;
  /** Stops the server and starts another on the same data directory (at a new origin). */
  restart(): Promise<void>;
  close(): Promise<void>;
}

export async function startHarness(options: Partial<StartOptions> = {}): Promise<Harness> {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qir-devserver-test-'));
  const start = async (): Promise<RunningServer> => {
    const server = await startServer({ port: 0, dataDir, ...options });
    trackedSockets.set(server.origin, []);
    return server;
  };
  const stop = async (server: RunningServer): Promise<void> => {
    for (const s of trackedSockets.get(server.origin) ?? []) s.disconnect();
    trackedSockets.delete(server.origin);
    await server.close();
  };
  const server = await start();
  return {
    server,
    origin: server.origin,
    dataDir,
    // Through `this`: useHarness copies these members onto the object its tests hold.
    async restart(this: Harness) {
      await stop(this.server);
      this.server = await start();
      this.origin = this.server.origin;
    },
    async close(this: Harness) {
      await stop(this.server);
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * The server of one test file: started before the file's own set-up runs and closed after its tests.
 * The object is filled in once the server has started, so it is passed around like any harness.
 */
export function useHarness(options: Partial<StartOptions> = {}): Harness {
  const h = {} as Harness;
  beforeAll(async () => {
    Object.assign(h, await startHarness(options));
  });
  afterAll(async () => {
    await h.close?.();
  });
  return h;
}

const trackedSockets = new Map<string, ClientSocket[]>();

/**
 * JSON as a route answered it or a realtime event carried it. Tests read the fields they assert
 * straight off it, so its shape is written once, in those assertions.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the answers' shapes are what the tests check, field by field
export type WireJson = any;

/** One JSON object of an answer's list (a dialog, a message, a member...). */
export type WireRecord = Record<string, WireJson>;

export interface ApiAnswer {
  status: number;
  body: WireJson;
  /** Not enumerable: answers compare with toEqual by status and body alone. */
  readonly headers: Headers;
}

/** A request with an optional bearer token; the answer body parsed as JSON (null when not JSON). */
export async function api(
  h: Harness,
  method: string,
  pathAndQuery: string,
  options: { token?: string; json?: unknown; rawBody?: string | Uint8Array; headers?: Record<string, string>; form?: FormData } = {},
): Promise<ApiAnswer> {
  const headers: Record<string, string> = { Accept: 'application/json', ...(options.headers ?? {}) };
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  let body: BodyInit | undefined;
  if (options.json !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.json);
  } else if (options.rawBody !== undefined) {
    headers['Content-Type'] ??= 'application/json';
    body = options.rawBody as BodyInit;
  } else if (options.form) {
    body = options.form;
  }
  const res = await fetch(h.origin + pathAndQuery, { method, headers, body });
  const text = await res.text();
  let parsed: unknown;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    parsed = null;
  }
  const answer = { status: res.status, body: parsed } as ApiAnswer;
  Object.defineProperty(answer, 'headers', { value: res.headers, enumerable: false });
  return answer;
}

let fingerprintCounter = 0;

export function newFingerprint(): string {
  fingerprintCounter += 1;
  return (0xa000000000000000n + BigInt(fingerprintCounter) + BigInt(Date.now() % 100000) * 1000n).toString(16);
}

export async function registerUser(h: Harness, login: string, fingerprint = newFingerprint()): Promise<TestUser> {
  const answer = await api(h, 'POST', '/api', {
    json: {
      action: 'register_create',
      login,
      device_id: `dev-${login}`,
      model: 'Test',
      brend: 'Test',
      vos: 'vitest',
      accepted_eula_version: EULA_VERSION,
      device_fingerprint: fingerprint,
    },
  });
  if (answer.status !== 200) throw new Error(`register ${login}: ${answer.status} ${JSON.stringify(answer.body)}`);
  return { id: Number(answer.body.user_id), login, token: answer.body.token, key: answer.body.key };
}

/**
 * An account put straight into the store, with a live session: quicker than registering, and free of
 * the registration limits. Its key signs in like a registered one.
 */
export function seedUser(h: Harness, login: string): TestUser {
  const accounts = h.server.ctx.accounts;
  const key = newAccountKey();
  const now = new Date().toISOString();
  const id = accounts.insertUser(login, hashAccountKey(key), newPublicNumber(), EULA_VERSION, now);
  const token = newSessionToken();
  accounts.insertSession(hashToken(token), id, null, now);
  return { id, login, token, key };
}

/** Several seeded users, in the order of their logins. */
export function seedUsers(h: Harness, ...logins: string[]): TestUser[] {
  return logins.map((login) => seedUser(h, login));
}

/** Several users registered through the API, one after the other, in the order of their logins. */
export async function registerUsers(h: Harness, ...logins: string[]): Promise<TestUser[]> {
  const users: TestUser[] = [];
  for (const login of logins) users.push(await registerUser(h, login));
  return users;
}

/** A chat put straight into the store with these members; the first owns a group or channel. A direct chat is the two users' one. */
export function seedChat(h: Harness, kind: DialogKind, members: TestUser[]): number {
  const chats = chatStore(h.server.ctx.db);
  if (kind === 'direct') return chats.directChat(members[0].id, members[1].id, true)!.id;
  const title = `${kind} ${members.map((m) => m.login).join(' ')}`;
  const roster = memberStore(h.server.ctx.db);
  return h.server.ctx.db.transaction(() => {
    const id = chats.createChat({ kind, title, ownerId: members[0].id });
    members.forEach((m, i) => roster.addMember(id, m.id, i === 0 ? 'owner' : 'member'));
    return id;
  })();
}

/** A text message put straight into the store, as if `sender` had sent it to the chat at `at` (ms). */
export function seedTextMessage(h: Harness, chatId: number, sender: TestUser, text: string, at = Date.now()): MessageRow {
  return messageStore(h.server.ctx.db).insertMessage(makeNewMessage({ chat_id: chatId, sender_id: sender.id, text, created_at_ms: at }));
}

/** A connected realtime client; rejects with the server's refusal. */
export function openSocket(
  h: Harness,
  token: string | undefined,
  extraHeaders: Record<string, string> = { Origin: APP_ORIGIN },
): Promise<ClientSocket> {
  const socket = connect(h.origin, {
    transports: ['websocket'],
    reconnection: false,
    forceNew: true,
    auth: token === undefined ? {} : { token },
    extraHeaders,
  });
  trackedSockets.get(h.origin)?.push(socket);
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', (err) => {
      socket.disconnect();
      reject(err);
    });
  });
}

/** Disconnects every realtime client the tests opened and waits until the server has seen them go. */
export async function dropSockets(h: Harness): Promise<void> {
  const sockets = trackedSockets.get(h.origin) ?? [];
  for (const s of sockets.splice(0)) s.disconnect();
  const io = h.server.ctx.io;
  for (let i = 0; i < 300 && io && io.sockets.sockets.size > 0; i++) await new Promise((r) => setTimeout(r, 10));
}

/** The next event of that name, or a rejection after `ms`. */
export function nextEvent<T = WireJson>(socket: ClientSocket, event: string, ms = 3000): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      socket.off(event, handler);
      reject(new Error(`no ${event} within ${ms} ms`));
    }, ms);
    const handler = (payload: T) => {
      clearTimeout(timer);
      resolve(payload);
    };
    socket.once(event, handler);
  });
}

/** Collects every event of that name until read. */
export function collect(socket: ClientSocket, event: string): WireJson[] {
  const seen: WireJson[] = [];
  socket.on(event, (payload: unknown) => seen.push(payload));
  return seen;
}

/** Round trip to the server: after it, every event the server sent before is delivered. */
export const SETTLE_ROOM = 'user:0';
export function settle(socket: ClientSocket, ms = 3000): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not answer')), ms);
    const handler = (r: { room?: string }) => {
      if (r?.room !== SETTLE_ROOM) return;
      clearTimeout(timer);
      socket.off('join:refused', handler);
      resolve();
    };
    socket.on('join:refused', handler);
    socket.emit('join', SETTLE_ROOM);
  });
}

/** The server's answer to a message event: the stored id, or why it was refused. */
export interface MessageAck {
  tmpId: string | null;
  id?: string;
  error?: string;
}

/** Emits a message event and waits for the acknowledgement of its tmp id. */
export async function sendMessage(socket: ClientSocket, event: string, payload: Record<string, unknown>): Promise<MessageAck> {
  const ack = new Promise<MessageAck>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no message:ack')), 3000);
    const handler = (a: MessageAck | undefined) => {
      if (!a || a.tmpId !== payload.tmpId) return;
      clearTimeout(timer);
      socket.off('message:ack', handler);
      resolve(a);
    };
    socket.on('message:ack', handler);
  });
  socket.emit(event, payload);
  return ack;
}

let tmpCounter = 0;
export function tmpId(): string {
  tmpCounter += 1;
  return `kesta_${Date.now()}_${tmpCounter.toString(36).padStart(8, '0')}`;
}

/** The group:message payload of a plain text from `from` into a group, with a fresh client id; `extra` replaces any member. */
export function groupText(from: TestUser, groupId: number, text: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { tmpId: tmpId(), from: String(from.id), kind: 'text', text, chanel: `chat:${groupId}`, to: String(groupId), ...extra };
}

/** Creates a group owned by `owner` with the given members; returns its id. */
export async function createGroup(h: Harness, owner: TestUser, members: TestUser[], name = 'Тестовая группа'): Promise<number> {
  const answer = await api(h, 'POST', '/api/groups/create', {
    token: owner.token,
    json: {
      creator_id: String(owner.id),
      name,
      description: null,
      member_ids: [String(owner.id), ...members.map((m) => String(m.id))],
      avatar_url: null,
      is_public: 0,
    },
  });
  if (answer.status !== 200) throw new Error(`group: ${answer.status} ${JSON.stringify(answer.body)}`);
  return Number(answer.body.chat_id);
}
