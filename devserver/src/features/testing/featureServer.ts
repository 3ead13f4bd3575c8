// A fresh in-process server in a temporary data directory for the feature tests, with accounts
// made directly in the store and a small authenticated fetch helper.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, type RunningServer } from '../../server';
import { hashToken, newSessionToken } from '../../secrets';

export interface TestUser {
  id: number;
  login: string;
  token: string;
}

export interface Answer {
  status: number;
  json: Record<string, any>;
  headers: Headers;
}

export interface FeatureServer {
  server: RunningServer;
  origin: string;
  dataDir: string;
  addUser(login: string): TestUser;
  /** A chat of the given kind with these members (the first is its owner); returns its id. */
  addChat(kind: 'direct' | 'group' | 'channel', members: TestUser[]): number;
  /** JSON request; `json` is sent as the body, `token` as the bearer token. */
  call(method: string, url: string, options?: { token?: string; json?: unknown; form?: FormData }): Promise<Answer>;
  close(): Promise<void>;
}

export async function startFeatureServer(options: { demo?: boolean; uploadLimit?: number } = {}): Promise<FeatureServer> {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qir-features-'));
  const server = await startServer({ port: 0, dataDir, demo: options.demo, uploadLimit: options.uploadLimit });
  const db = server.ctx.db;
  let counter = 0;
  const addUser = (login: string): TestUser => {
    counter += 1;
    const info = db
      .prepare('INSERT INTO users (login, key_hash, id_new, created_at) VALUES (?, ?, ?, ?)')
      .run(login, `test-key-${login}`, `9${String(counter).padStart(8, '0')}`, new Date().toISOString());
    const id = Number(info.lastInsertRowid);
    const token = newSessionToken();
    db.prepare('INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)').run(
      hashToken(token),
      id,
      new Date().toISOString(),
    );
    return { id, login, token };
  };
  const addChat = (kind: 'direct' | 'group' | 'channel', members: TestUser[]): number => {
    const info = db
      .prepare('INSERT INTO chats (kind, title, owner_id, created_at_ms) VALUES (?, ?, ?, ?)')
      .run(kind, kind === 'direct' ? null : `${kind} ${members.map((m) => m.login).join(' ')}`, members[0].id, Date.now());
    const chatId = Number(info.lastInsertRowid);
    members.forEach((m, i) =>
      db
        .prepare('INSERT INTO chat_members (chat_id, user_id, role, joined_at_ms) VALUES (?, ?, ?, ?)')
        .run(chatId, m.id, kind !== 'direct' && i === 0 ? 'owner' : 'member', Date.now()),
    );
    return chatId;
  };
  const call: FeatureServer['call'] = async (method, url, opts = {}) => {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
    let body: string | FormData | undefined;
    if (opts.form) body = opts.form;
    else if (opts.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(opts.json);
    }
    const res = await fetch(`${server.origin}${url}`, { method, headers, body });
    const text = await res.text();
    let json: Record<string, any> = {};
    try {
      json = text ? JSON.parse(text) : {};
    } catch {
      json = { raw: text };
    }
    return { status: res.status, json, headers: res.headers };
  };
  return {
    server,
    origin: server.origin,
    dataDir,
    addUser,
    addChat,
    call,
    close: async () => {
      await server.close();
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
