// For the contract tests and the messaging benchmark only: a real devserver in a fresh data directory, the Node host bridge, and
// users registered through the account API, each with its own device and session token.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, type RunningServer, type StartOptions } from '../../devserver/src/server';
import { configureServerOrigin } from '../core/config';
import { setHostBridge } from '../core/host';
import { createNodeHost, type NodeHost } from './nodeHost';
import { getPublicConfig, registerAccount } from '../core/account';
import { setSessionToken } from '../core/sessionToken';
import { openRealtimeConnection, type RealtimeConnection } from '../core/realtime';

export interface WorldUser {
  userId: string;
  login: string;
  token: string;
  /** The host bridge of this user's device. */
  host: NodeHost;
}

export interface World {
  origin: string;
  server: RunningServer;
  users: WorldUser[];
  /** Makes the user the acting one: its device's bridge and its session token. */
  as(user: WorldUser): void;
  /** Opens a realtime connection for the user and waits for its first connect. */
  connect(user: WorldUser): Promise<RealtimeConnection>;
  close(): Promise<void>;
}

function uniqueLogin(prefix: string): string {
  return `${prefix}_${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * Starts the server and registers the users. `prepare` runs on the started server before anyone
 * connects (the benchmark adds its baseline event there); `options` set the server up (the
 * benchmark turns rate limits off).
 */
export async function startWorld(
  userCount = 2,
  prepare?: (server: RunningServer) => void,
  options: Partial<StartOptions> = {},
): Promise<World> {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qir-messaging-contract-'));
  const server = await startServer({ port: 0, dataDir, ...options });
  prepare?.(server);
  configureServerOrigin(server.origin);
  const connections: RealtimeConnection[] = [];
  const hosts: NodeHost[] = [];

  const users: WorldUser[] = [];
  for (let i = 0; i < userCount; i += 1) {
    // A fresh bridge per user: its own state map, so its own device identifier.
    const host = createNodeHost();
    hosts.push(host);
    setHostBridge(host);
    setSessionToken(null);
    const config = await getPublicConfig();
    const version = String(config.eula_version ?? config.version ?? '');
    const session = await registerAccount(uniqueLogin(`u${i}`), version);
    users.push({ userId: session.userId, login: session.login, token: session.token, host });
  }

  const world: World = {
    origin: server.origin,
    server,
    users,
    as(user) {
      setHostBridge(user.host);
      setSessionToken(user.token);
    },
    async connect(user) {
      const connection = openRealtimeConnection(user.userId, { token: user.token });
      connections.push(connection);
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('realtime connect timeout')), 10000);
        const poll = setInterval(() => {
          if (connection.connected) {
            clearTimeout(timer);
            clearInterval(poll);
            resolve();
          }
        }, 20);
      });
      return connection;
    },
    async close() {
      for (const connection of connections) connection.close();
      setSessionToken(null);
      setHostBridge(null);
      configureServerOrigin(null);
      for (const host of hosts) host.close();
      await server.close();
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
  return world;
}

/** A 1x1 PNG picture. */
export const TINY_PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

/** Waits for the first event of that name that passes the filter. */
export function nextEvent<T = Record<string, unknown>>(
  connection: RealtimeConnection,
  event: string,
  accept: (payload: T) => boolean = () => true,
  timeoutMs = 10000,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handler = (payload: T) => {
      if (!accept(payload)) return;
      clearTimeout(timer);
      connection.off(event, handler);
      resolve(payload);
    };
    const timer = setTimeout(() => {
      connection.off(event, handler);
      reject(new Error(`no "${event}" within ${timeoutMs} ms`));
    }, timeoutMs);
    connection.on(event, handler);
  });
}
