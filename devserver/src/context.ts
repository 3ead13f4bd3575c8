// The server's shared context: configuration, database, route table, realtime helpers and the
// identity checks every feature module uses. Feature modules receive it in `register(ctx)`.
import fs from 'node:fs';
import path from 'node:path';
import type { IncomingHttpHeaders, IncomingMessage } from 'node:http';
import type Database from 'better-sqlite3';
import type { Server as IoServer, Socket } from 'socket.io';
import { compileRoute, type CompiledRoute } from './router';
import { hashToken } from './secrets';
import { HttpError } from './httpError';
import { RateLimiter, type AccountAction } from './rateLimit';

export { HttpError };
import { AccountStore, SESSION_IDLE_MS, type SessionRow } from './store/accounts';
import { memberStore } from './store/members';

export interface ServerConfig {
  port: number;
  dataDir: string;
  demo: boolean;
  /** The one browser origin allowed to call the server (CORS and the realtime handshake). */
  allowOrigin: string;
  certDir: string;
  /** Largest JSON body and realtime packet, in bytes. */
  bodyLimit: number;
  /** Largest multipart body (uploads, avatars), in bytes. */
  uploadLimit: number;
  /** How many accounts one device fingerprint may register. */
  deviceAccountLimit: number;
  /** ICE servers handed to the call engine at /ice (empty: the client uses its own STUN). */
  iceServers: unknown[];
  /** Most calls (ringing or answered) kept at once. */
  callLimit?: number;
  /** Whether registration, sign-in, login checks and search are rate limited (default on). */
  rateLimits?: boolean;
  /** Groups and channels one account may create per hour. */
  chatsPerHour?: number;
  /** Per-account limits replacing the defaults of rateLimit.ts (counts within each limit's period). */
  accountLimits?: Partial<Record<AccountAction, number>>;
  /** Bytes of uploads one account may keep stored. */
  storageQuota?: number;
}

export interface ApiRequest {
  method: string;
  /** Decoded path (no query). */
  path: string;
  /** Path parameters, percent-decoded. A trailing `*` parameter holds the rest of the path. */
  params: Record<string, string>;
  /** Query parameters; a request naming one twice is refused before it reaches a route. */
  query: Record<string, string>;
  /** Parsed JSON body, a web `Request` for multipart bodies (see `form`), else undefined. */
  body: unknown;
  /** The multipart form of the body; 400 when the body is not multipart. */
  form(): Promise<FormData>;
  /** User id of the bearer token, null without a valid token. */
  actorId: number | null;
  headers: IncomingHttpHeaders;
  raw: IncomingMessage;
}

export interface ApiResult {
  status?: number;
  /** JSON answer. */
  json?: unknown;
  /** Raw answer (files); `headers` should name its content type. */
  body?: Buffer | string | NodeJS.ReadableStream;
  headers?: Record<string, string>;
}

export type RouteHandler = (req: ApiRequest) => ApiResult | void | Promise<ApiResult | void>;

export interface RouteOptions {
  /** Reachable without a bearer token. */
  public?: boolean;
}

export interface RegisteredRoute {
  method: string;
  compiled: CompiledRoute;
  handler: RouteHandler;
  options: RouteOptions;
}

/** A realtime event handler; `userId` is the authenticated user of the connection. */
export type SocketHandler = (socket: Socket, userId: number, payload: unknown) => void | Promise<void>;

export type { DialogKind } from './store/rows';

export interface DemoUser {
  id: number;
  login: string;
}

/** What the demo seed made, handed to every feature module's `seedDemo`. */
export interface DemoWorld {
  users: DemoUser[];
  groupId: number;
  channelId: number;
}

export interface DataDirs {
  root: string;
  avatars: string;
  uploads: string;
  media: string;
  files: string;
  gifs: string;
}

export class ServerContext {
  readonly routes: RegisteredRoute[] = [];
  readonly socketHandlers = new Map<string, SocketHandler>();
  readonly disconnectHandlers: Array<(socket: Socket, userId: number) => void> = [];
  readonly dirs: DataDirs;
  readonly limiter: RateLimiter;
  readonly accounts: AccountStore;
  private ioServer: IoServer | null = null;

  constructor(
    readonly config: ServerConfig,
    readonly db: Database.Database,
  ) {
    const root = config.dataDir;
    this.dirs = {
      root,
      avatars: path.join(root, 'avatars'),
      uploads: path.join(root, 'uploads'),
      media: path.join(root, 'media'),
      files: path.join(root, 'files'),
      gifs: path.join(root, 'gifs'),
    };
    for (const dir of Object.values(this.dirs)) fs.mkdirSync(dir, { recursive: true });
    this.limiter = new RateLimiter(config.rateLimits !== false, Date.now, config.accountLimits);
    this.accounts = new AccountStore(db);
  }

  /** Registers a route. Patterns use `:name` segments and an optional final `*`. */
  route(method: string, pattern: string, handler: RouteHandler, options: RouteOptions = {}): void {
    this.routes.push({ method: method.toUpperCase(), compiled: compileRoute(pattern), handler, options });
  }

  /** Registers a handler for a realtime event sent by a connected, authenticated client. */
  onSocket(event: string, handler: SocketHandler): void {
    if (this.socketHandlers.has(event)) throw new Error(`socket event registered twice: ${event}`);
    this.socketHandlers.set(event, handler);
  }

  /** Runs when an authenticated realtime connection closes. */
  onSocketDisconnect(handler: (socket: Socket, userId: number) => void): void {
    this.disconnectHandlers.push(handler);
  }

  /**
   * The session of a token, live or ended, or null. A session unused for SESSION_IDLE_MS counts as
   * ended; a live one is marked used (at most once a minute).
   */
  sessionForToken(token: unknown, now = Date.now()): SessionRow | null {
    if (typeof token !== 'string' || token.length < 16 || token.length > 256) return null;
    const hash = hashToken(token);
    const session = this.accounts.session(hash);
    if (!session || session.ended_at != null) return session;
    const lastUsed = session.last_used_at_ms ?? 0;
    if (lastUsed <= now - SESSION_IDLE_MS) return { ...session, ended_at: new Date(lastUsed + SESSION_IDLE_MS).toISOString() };
    if (lastUsed < now - 60_000) this.accounts.touchSession(hash, now);
    return session;
  }

  /** The user a live session token belongs to, or null. */
  userForToken(token: unknown): number | null {
    const session = this.sessionForToken(token);
    return session && session.ended_at == null ? session.user_id : null;
  }

  /** Closes the realtime connections whose session has ended (a device ban); returns how many. */
  closeEndedConnections(): number {
    let closed = 0;
    for (const socket of this.ioServer?.sockets.sockets.values() ?? []) {
      if (this.userForToken(socket.data.token) == null) {
        socket.disconnect(true);
        closed += 1;
      }
    }
    return closed;
  }

  /**
   * The acting user of a request: 401 without a valid token, 400 when the request names no user,
   * 403 when the named user is not the token's user. Returns the user id.
   */
  requireActor(req: ApiRequest, claimedId: unknown, field = 'user_id'): number {
    if (req.actorId == null) throw new HttpError(401, 'unauthorized');
    const claimed = parseId(claimedId);
    if (claimed == null) throw new HttpError(400, `${field}_required`);
    if (claimed !== req.actorId) throw new HttpError(403, 'forbidden');
    // The field may stand in the query and in the body: wherever it stands it names the same user.
    const body =
      req.body && typeof req.body === 'object' && !Array.isArray(req.body) && !(req.body instanceof Request)
        ? (req.body as Record<string, unknown>)
        : null;
    for (const value of [req.query[field], body?.[field]]) {
      if (value !== undefined && value !== null && parseId(value) !== req.actorId) throw new HttpError(403, 'forbidden');
    }
    return claimed;
  }

  /** The token's user, 401 without one (for requests that name no acting user). */
  requireUser(req: ApiRequest): number {
    if (req.actorId == null) throw new HttpError(401, 'unauthorized');
    return req.actorId;
  }

  /** The network address a request came from. */
  addressOf(req: ApiRequest): string | null {
    return req.raw.socket.remoteAddress ?? null;
  }

  /** Whether the user belongs to the dialog (direct chat, group or channel) with that id. */
  isMember(userId: number, dialogKind: string, dialogId: number | string): boolean {
    return this.memberRole(userId, dialogKind, dialogId) != null;
  }

  /** The user's role in the dialog, null when not a member. */
  memberRole(userId: number, dialogKind: string, dialogId: number | string): string | null {
    const id = parseId(dialogId);
    if (id == null) return null;
    return memberStore(this.db).memberRole(userId, id, dialogKind);
  }

  attachRealtime(io: IoServer): void {
    this.ioServer = io;
  }

  get io(): IoServer | null {
    return this.ioServer;
  }

  emitToUser(userId: number | string, event: string, payload: unknown): void {
    this.ioServer?.to(`user:${userId}`).emit(event, payload);
  }

  emitToRoom(room: string | string[], event: string, payload: unknown): void {
    this.ioServer?.to(room).emit(event, payload);
  }
}

/** A positive integer id from a JSON number or a decimal text, else null. */
export function parseId(value: unknown): number | null {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value > 0 ? value : null;
  if (typeof value === 'string') {
    const t = value.trim();
    if (!/^[0-9]{1,15}$/.test(t)) return null;
    const n = Number(t);
    return n > 0 ? n : null;
  }
  return null;
}
