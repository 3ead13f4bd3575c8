// Server faults on demand, for tests of how the client copes with a broken server. Off unless the
// server is started with `faultControl` (the `--fault-control` flag): only then does the control route
// exist, so a normal run can never be told to misbehave.
//
// A fault is set per route class and stays until cleared:
//   "500"      the request is answered 500 with an HTML page (a send is acknowledged with an error);
//   "non-json" the request is answered 200 with an HTML page;
//   "hang"     the request is never answered (a send never acknowledged) until the class is cleared;
//              clearing closes the held connections and drops held sends, so nothing held is ever
//              carried out late.
//
// Control route (loopback callers without an Origin header only, so the application page cannot use it):
//   GET    /__test/faults                        -> { faults: { <class>: <mode>, ... } }
//   POST   /__test/faults { class, mode }        -> sets one class; mode null or "off" clears it
//   DELETE /__test/faults                        -> clears every class
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { ServerContext } from '../context';

export const FAULT_CONTROL_PATH = '/__test/faults';

export const FAULT_CLASSES = ['account', 'list', 'history', 'send', 'upload', 'profile'] as const;
export type FaultClass = (typeof FAULT_CLASSES)[number];

export const FAULT_MODES = ['500', 'non-json', 'hang'] as const;
export type FaultMode = (typeof FAULT_MODES)[number];

/** The realtime events whose acknowledgement the "send" class governs. */
const SEND_EVENTS = new Set(['new message', 'group:message', 'channel:message']);

/** Which class an HTTP request belongs to, by method and path; null for requests no fault touches. */
export function faultClassOfRequest(method: string, pathname: string): FaultClass | null {
  const m = method === 'HEAD' ? 'GET' : method;
  const path = pathname.replace(/\/+$/, '') || '/';
  if (m === 'POST' && path === '/api') return 'account';
  if (m === 'GET' && path === '/api/dialogs/all') return 'list';
  if (m === 'GET' && (path === '/api/messages' || /^\/api\/chats\/[^/]+\/messages$/.test(path))) return 'history';
  if (m === 'POST' && path === '/api/upload') return 'upload';
  if ((m === 'GET' && path === '/api/profile') || (m === 'POST' && /^\/api\/profile\/(update|upload_avatar)$/.test(path))) {
    return 'profile';
  }
  return null;
}

/** Which class a realtime event belongs to; null for events no fault touches. */
export function faultClassOfEvent(event: string): FaultClass | null {
  return SEND_EVENTS.has(event) ? 'send' : null;
}

export class FaultSwitch {
  private readonly modes = new Map<FaultClass, FaultMode>();
  private readonly held = new Map<FaultClass, Set<() => void>>();

  modeOf(faultClass: FaultClass | null): FaultMode | null {
    return faultClass === null ? null : (this.modes.get(faultClass) ?? null);
  }

  set(faultClass: FaultClass, mode: FaultMode): void {
    if (faultClass === 'send' && mode === 'non-json') throw new Error('a send acknowledgement has no body: use 500 or hang');
    if (this.modes.get(faultClass) === 'hang' && mode !== 'hang') this.release(faultClass);
    this.modes.set(faultClass, mode);
  }

  /** Clears one class, or every class; what a "hang" held is let go (see above). */
  clear(faultClass?: FaultClass): void {
    for (const c of faultClass === undefined ? FAULT_CLASSES : [faultClass]) {
      this.modes.delete(c);
      this.release(c);
    }
  }

  /** Keeps a hung request until its class is cleared; `drop` ends it then. */
  hold(faultClass: FaultClass, drop: () => void): () => void {
    let set = this.held.get(faultClass);
    if (!set) this.held.set(faultClass, (set = new Set()));
    set.add(drop);
    return () => set.delete(drop);
  }

  heldCount(faultClass: FaultClass): number {
    return this.held.get(faultClass)?.size ?? 0;
  }

  snapshot(): Partial<Record<FaultClass, FaultMode>> {
    return Object.fromEntries(this.modes);
  }

  private release(faultClass: FaultClass): void {
    const set = this.held.get(faultClass);
    if (!set) return;
    this.held.delete(faultClass);
    for (const drop of set) drop();
  }
}

const switches = new WeakMap<ServerContext, FaultSwitch>();

export function enableFaults(ctx: ServerContext): FaultSwitch {
  let faults = switches.get(ctx);
  if (!faults) switches.set(ctx, (faults = new FaultSwitch()));
  return faults;
}

/** The server's fault switch, or null when the server was started without fault control. */
export function faultsOf(ctx: ServerContext): FaultSwitch | null {
  return switches.get(ctx) ?? null;
}

const ERROR_PAGE =
  '<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head><body><h1>Internal Server Error</h1></body></html>\n';
const OTHER_PAGE = '<!DOCTYPE html>\n<html><head><title>Maintenance</title></head><body><p>Back soon.</p></body></html>\n';

function sendText(res: ServerResponse, status: number, type: string, text: string, headers: Record<string, string> = {}): void {
  res.writeHead(status, {
    ...headers,
    'Content-Type': type,
    'Content-Length': String(Buffer.byteLength(text)),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

/**
 * Answers a request of a faulted class as its fault says and returns true; returns false when its class
 * has no fault (or fault control is off) and the request should be served normally.
 */
export function applyRequestFault(
  ctx: ServerContext,
  method: string,
  pathname: string,
  req: IncomingMessage,
  res: ServerResponse,
  cors: Record<string, string>,
): boolean {
  const faults = faultsOf(ctx);
  if (!faults) return false;
  const faultClass = faultClassOfRequest(method, pathname);
  const mode = faults.modeOf(faultClass);
  if (!mode || !faultClass) return false;
  req.resume();
  if (mode === '500') sendText(res, 500, 'text/html; charset=utf-8', ERROR_PAGE, cors);
  else if (mode === 'non-json') sendText(res, 200, 'text/html; charset=utf-8', OTHER_PAGE, cors);
  else {
    const forget = faults.hold(faultClass, () => res.destroy());
    res.on('close', forget);
  }
  return true;
}

/**
 * Handles a realtime event of a faulted class and returns true (nothing else runs for it); false when
 * the event should be served normally.
 */
export function applyEventFault(
  ctx: ServerContext,
  event: string,
  payload: unknown,
  acknowledge: (ack: { tmpId: string | null; error: string }) => void,
): boolean {
  const faults = faultsOf(ctx);
  if (!faults) return false;
  const faultClass = faultClassOfEvent(event);
  const mode = faults.modeOf(faultClass);
  if (!mode || !faultClass) return false;
  if (mode === '500') {
    const obj = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
    const rawTmp = obj.tmpId ?? obj.id;
    acknowledge({ tmpId: typeof rawTmp === 'string' ? rawTmp : null, error: 'internal_error' });
  }
  // "hang": the event is dropped unanswered; nothing of it is kept for later.
  return true;
}

function isLoopback(address: string | undefined): boolean {
  return address === '127.0.0.1' || address === '::1' || address === '::ffff:127.0.0.1';
}

/**
 * The control route. Returns false when the request is not for it or fault control is off (the path
 * then does not exist and is answered like any unknown path).
 */
export function handleFaultControl(ctx: ServerContext, req: IncomingMessage, res: ServerResponse, pathname: string): boolean {
  const faults = faultsOf(ctx);
  if (!faults || pathname !== FAULT_CONTROL_PATH) return false;
  const json = (status: number, body: unknown) => sendText(res, status, 'application/json; charset=utf-8', JSON.stringify(body));
  if (req.headers.origin !== undefined || !isLoopback(req.socket.remoteAddress)) {
    req.resume();
    json(403, { error: 'forbidden' });
    return true;
  }
  const method = (req.method || 'GET').toUpperCase();
  if (method === 'GET') {
    req.resume();
    json(200, { faults: faults.snapshot() });
    return true;
  }
  if (method === 'DELETE') {
    req.resume();
    faults.clear();
    json(200, { faults: faults.snapshot() });
    return true;
  }
  if (method !== 'POST') {
    req.resume();
    json(405, { error: 'method_not_allowed' });
    return true;
  }
  const chunks: Buffer[] = [];
  let size = 0;
  req.on('data', (chunk: Buffer) => {
    size += chunk.length;
    if (size <= 4096) chunks.push(chunk);
  });
  req.on('end', () => {
    let body: Record<string, unknown>;
    try {
      const parsed: unknown = size > 4096 ? null : JSON.parse(Buffer.concat(chunks).toString('utf8'));
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('not an object');
      body = parsed as Record<string, unknown>;
    } catch {
      json(400, { error: 'bad_json' });
      return;
    }
    const faultClass = body.class;
    if (typeof faultClass !== 'string' || !(FAULT_CLASSES as readonly string[]).includes(faultClass)) {
      json(400, { error: 'unknown_class', classes: FAULT_CLASSES });
      return;
    }
    const mode = body.mode;
    if (mode === null || mode === 'off') {
      faults.clear(faultClass as FaultClass);
    } else if (typeof mode === 'string' && (FAULT_MODES as readonly string[]).includes(mode)) {
      try {
        faults.set(faultClass as FaultClass, mode as FaultMode);
      } catch (err) {
        json(400, { error: 'unsupported_mode', message: (err as Error).message });
        return;
      }
    } else {
      json(400, { error: 'unknown_mode', modes: FAULT_MODES });
      return;
    }
    json(200, { faults: faults.snapshot() });
  });
  return true;
}
