// The development messenger server: HTTPS + REST router, Socket.IO on the same origin, SQLite.
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import { pipeline } from 'node:stream';
import path from 'node:path';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { openDatabase } from './store/db';
import { HttpError, ServerContext, type ApiRequest, type ApiResult, type RegisteredRoute, type ServerConfig } from './context';
import { BadPathError, matchRoute, specificity } from './router';
import { attachRealtime } from './realtime';
import type { AccountAction } from './rateLimit';
import { registerAll, seedAll } from './features';
import { activeBan, activeUserBan, banMembers } from './features/accounts';
import { applyRequestFault, enableFaults, handleFaultControl } from './features/faults';

export interface StartOptions {
  port?: number;
  dataDir: string;
  demo?: boolean;
  allowOrigin?: string;
  certDir?: string;
  bodyLimit?: number;
  uploadLimit?: number;
  deviceAccountLimit?: number;
  iceServers?: unknown[];
  callLimit?: number;
  rateLimits?: boolean;
  chatsPerHour?: number;
  accountLimits?: Partial<Record<AccountAction, number>>;
  storageQuota?: number;
  /** Test runs only: the fault switch and its control route (see features/faults.ts). */
  faultControl?: boolean;
}

export interface RunningServer {
  origin: string;
  port: number;
  ctx: ServerContext;
  close(): Promise<void>;
}

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DEFAULT_PORT = 3010;
export const DEFAULT_ORIGIN = 'qir://app';
/** Multipart bodies (uploads, avatars) one account may be sending at once. */
export const UPLOADS_AT_ONCE = 4;

export function defaultDataDir(): string {
  const base = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
  return path.join(base, 'qir-devserver');
}

export function defaultCertDir(): string {
  return process.env.QIR_CERT_DIR || path.join(REPO_ROOT, '.certs');
}

export function resolveConfig(options: StartOptions): ServerConfig {
  return {
    port: options.port ?? DEFAULT_PORT,
    dataDir: path.resolve(options.dataDir),
    demo: options.demo ?? false,
    allowOrigin: options.allowOrigin ?? DEFAULT_ORIGIN,
    certDir: options.certDir ?? defaultCertDir(),
    bodyLimit: options.bodyLimit ?? 1024 * 1024,
    uploadLimit: options.uploadLimit ?? 50 * 1024 * 1024,
    deviceAccountLimit: options.deviceAccountLimit ?? 5,
    iceServers: options.iceServers ?? [],
    callLimit: options.callLimit,
    rateLimits: options.rateLimits ?? true,
    chatsPerHour: options.chatsPerHour,
    accountLimits: options.accountLimits,
    storageQuota: options.storageQuota,
  };
}

/** Opens the data directory and its database (also used by the admin commands). */
export function openContext(config: ServerConfig): ServerContext {
  fs.mkdirSync(config.dataDir, { recursive: true, mode: 0o700 });
  const db = openDatabase(path.join(config.dataDir, 'devserver.sqlite'));
  return new ServerContext(config, db);
}

export async function startServer(options: StartOptions): Promise<RunningServer> {
  const config = resolveConfig(options);
  const tls = {
    cert: fs.readFileSync(path.join(config.certDir, 'localhost.pem')),
    key: fs.readFileSync(path.join(config.certDir, 'localhost-key.pem')),
  };
  const ctx = openContext(config);
  registerAll(ctx);
  if (config.demo) seedAll(ctx);
  if (options.faultControl) enableFaults(ctx);

  const server = https.createServer(tls, (req, res) => {
    handleRequest(ctx, req, res).catch((err) => {
      console.error('[devserver] request failed', err);
      if (!res.headersSent) sendJson(res, 500, { error: 'internal_error' }, {});
      else res.destroy();
    });
  });
  // A request the HTTP parser refuses (unknown method, broken header) is told so, not hung up on.
  server.on('clientError', (err: NodeJS.ErrnoException, socket) => {
    if (err.code === 'ECONNRESET' || !socket.writable) {
      socket.destroy();
      return;
    }
    const status = err.code === 'HPE_HEADER_OVERFLOW' ? '431 Request Header Fields Too Large' : '400 Bad Request';
    socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  });
  const io = attachRealtime(ctx, server);

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, 'localhost', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  return {
    origin: `https://localhost:${port}`,
    port,
    ctx,
    close: () =>
      new Promise<void>((resolve) => {
        void io.close();
        server.closeAllConnections();
        server.close(() => {
          ctx.db.close();
          resolve();
        });
      }),
  };
}

/** CORS: requests from a browser page carry Origin; only the application's origin is served. */
function originAllowed(ctx: ServerContext, origin: string | undefined): boolean {
  return origin === undefined || origin === ctx.config.allowOrigin;
}

export function isOriginAllowed(ctx: ServerContext, origin: string | undefined): boolean {
  return originAllowed(ctx, origin);
}

function corsHeaders(ctx: ServerContext, origin: string | undefined): Record<string, string> {
  if (origin === undefined) return {};
  return { 'Access-Control-Allow-Origin': ctx.config.allowOrigin, Vary: 'Origin' };
}

function sendJson(res: ServerResponse, status: number, json: unknown, headers: Record<string, string>): void {
  const text = JSON.stringify(json ?? {});
  res.writeHead(status, {
    ...headers,
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': String(Buffer.byteLength(text)),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

function findRoute(ctx: ServerContext, method: string, segments: string[]) {
  let best: { route: RegisteredRoute; params: Record<string, string>; score: number } | null = null;
  let pathMatched = false;
  for (const route of ctx.routes) {
    const params = matchRoute(route.compiled, segments);
    if (!params) continue;
    pathMatched = true;
    if (route.method !== method) continue;
    const score = specificity(route.compiled);
    if (!best || score > best.score) best = { route, params, score };
  }
  return { best, pathMatched };
}

class BodyTooLarge extends Error {}

function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  const declared = Number(req.headers['content-length']);
  if (Number.isFinite(declared) && declared > limit) return Promise.reject(new BodyTooLarge());
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk: Buffer) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(new BodyTooLarge());
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on('error', (err) => {
      if (!failed) {
        failed = true;
        reject(err);
      }
    });
  });
}

async function handleRequest(ctx: ServerContext, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const origin = typeof req.headers.origin === 'string' ? req.headers.origin : undefined;
  const method = (req.method || 'GET').toUpperCase();
  if (handleFaultControl(ctx, req, res, new URL(req.url || '/', 'https://localhost').pathname)) return;
  if (!originAllowed(ctx, origin)) {
    req.resume();
    sendJson(res, 403, { error: 'origin_not_allowed' }, { Vary: 'Origin' });
    return;
  }
  const cors = corsHeaders(ctx, origin);
  if (method === 'OPTIONS') {
    req.resume();
    res.writeHead(204, {
      ...cors,
      'Access-Control-Allow-Methods': 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS',
      'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept',
      'Access-Control-Max-Age': '600',
      Allow: 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS',
    });
    res.end();
    return;
  }

  const url = new URL(req.url || '/', 'https://localhost');
  const segments = url.pathname.split('/').filter((s) => s !== '');
  let found: ReturnType<typeof findRoute>;
  try {
    found = findRoute(ctx, method === 'HEAD' ? 'GET' : method, segments);
  } catch (err) {
    req.resume();
    if (err instanceof BadPathError) return sendJson(res, 400, { error: 'bad_path' }, cors);
    throw err;
  }
  if (!found.best) {
    req.resume();
    sendJson(res, found.pathMatched ? 405 : 404, { error: found.pathMatched ? 'method_not_allowed' : 'not_found' }, cors);
    return;
  }
  const { route, params } = found.best;
  if (applyRequestFault(ctx, method, url.pathname, req, res, cors)) return;

  const auth = req.headers.authorization;
  const bearer = typeof auth === 'string' && /^Bearer\s+/i.test(auth) ? auth.replace(/^Bearer\s+/i, '').trim() : null;
  const session = bearer ? ctx.sessionForToken(bearer) : null;
  const actorId = session && session.ended_at == null ? session.user_id : null;
  if (!route.options.public && actorId == null) {
    req.resume();
    // A session a device ban ended is told of the ban, in the form the account actions use.
    const deviceBan = session ? activeBan(ctx, session.device_fingerprint) : null;
    const userBan = session && !deviceBan ? activeUserBan(ctx, session.user_id) : null;
    if (deviceBan) sendJson(res, 403, banMembers(deviceBan), cors);
    else if (userBan) sendJson(res, 403, { ...banMembers(userBan), error: 'account_banned' }, cors);
    else sendJson(res, 401, { error: 'unauthorized' }, cors);
    return;
  }

  const contentType = String(req.headers['content-type'] || '').toLowerCase();
  // A GET or HEAD carries no form, and only a signed-in user may send an upload-sized body.
  const multipart = contentType.startsWith('multipart/form-data') && method !== 'GET' && method !== 'HEAD';
  // An account's upload bodies are held in memory while they arrive: a few at once, no more.
  if (multipart && actorId != null && !route.options.public) {
    const key = `uploads|${actorId}`;
    if (!ctx.limiter.begin(key, UPLOADS_AT_ONCE)) {
      req.resume();
      res.setHeader('Connection', 'close');
      sendJson(res, 429, { error: 'rate_limited' }, cors);
      return;
    }
    res.once('close', () => ctx.limiter.end(key));
  }
  let raw: Buffer;
  try {
    raw = await readBody(req, multipart && !route.options.public ? ctx.config.uploadLimit : ctx.config.bodyLimit);
  } catch (err) {
    if (err instanceof BodyTooLarge) {
      res.setHeader('Connection', 'close');
      sendJson(res, 413, { error: 'payload_too_large' }, cors);
      res.on('finish', () => req.destroy());
      return;
    }
    // The client went away in the middle of its body: nobody is left to answer.
    if ((err as NodeJS.ErrnoException).code === 'ECONNRESET') {
      res.destroy();
      return;
    }
    throw err;
  }

  let body: unknown;
  if (multipart) {
    // The boundary is case-sensitive: the form is read with the type as sent, not the lower-cased one.
    body = new Request(url.href, { method, headers: { 'content-type': String(req.headers['content-type']) }, body: new Uint8Array(raw) });
  } else if (raw.length > 0) {
    try {
      body = JSON.parse(raw.toString('utf8'));
    } catch {
      sendJson(res, 400, { error: 'bad_json' }, cors);
      return;
    }
  }

  // A parameter given twice could be read one way by a check and another way by the route.
  const query: Record<string, string> = Object.create(null);
  for (const [k, v] of url.searchParams) {
    if (k in query) return sendJson(res, 400, { error: 'duplicate_query_parameter' }, cors);
    query[k] = v;
  }

  const apiReq: ApiRequest = {
    method,
    path: url.pathname,
    params,
    query,
    body,
    actorId,
    headers: req.headers,
    raw: req,
    form: async () => {
      if (!(body instanceof Request)) throw new HttpError(400, 'multipart_required');
      try {
        return await body.formData();
      } catch {
        throw new HttpError(400, 'bad_form');
      }
    },
  };

  let result: ApiResult | void;
  try {
    result = await route.handler(apiReq);
  } catch (err) {
    if (err instanceof HttpError) return sendJson(res, err.status, { ...err.extra, error: err.errorText }, cors);
    if (err instanceof BadPathError) return sendJson(res, 400, { error: 'bad_path' }, cors);
    console.error(`[devserver] ${method} ${url.pathname} failed`, err);
    return sendJson(res, 500, { error: 'internal_error' }, cors);
  }
  writeResult(res, method, result ?? { json: { ok: true } }, cors);
}

function writeResult(res: ServerResponse, method: string, result: ApiResult, cors: Record<string, string>): void {
  const status = result.status ?? 200;
  const headers = { ...cors, ...(result.headers ?? {}) };
  if (result.body === undefined) {
    if (method === 'HEAD') {
      res.writeHead(status, { ...headers, 'Content-Type': 'application/json; charset=utf-8' });
      res.end();
      return;
    }
    sendJson(res, status, result.json ?? { ok: true }, headers);
    return;
  }
  const body = result.body;
  if (typeof body === 'string' || Buffer.isBuffer(body)) {
    res.writeHead(status, { ...headers, 'Content-Length': String(Buffer.byteLength(body)) });
    res.end(method === 'HEAD' ? undefined : body);
    return;
  }
  res.writeHead(status, headers);
  if (method === 'HEAD') {
    (body as NodeJS.ReadableStream & { destroy?: () => void }).destroy?.();
    res.end();
    return;
  }
  // pipeline, not pipe: a client that goes away must also close the file being sent.
  pipeline(body, res, () => undefined);
}
