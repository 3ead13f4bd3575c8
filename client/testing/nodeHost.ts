// The host bridge implemented in Node, for contract tests of the client against a real devserver:
// the HTTP bridge commands over node:https (allowed only for the configured server origin, certificate
// and host name always verified, trusting NODE_EXTRA_CA_CERTS) and the state commands over a map.
import https from 'node:https';
import tls from 'node:tls';
import { readFileSync } from 'node:fs';
import type { IncomingMessage, ClientRequest } from 'node:http';
import { setHostBridge, type HostArgs, type HostBridge } from '../core/host';
import { serverOrigin } from '../core/config';
import type { BridgeHead, BridgeRequest } from '../core/httpBridge';

const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

interface PendingRequest {
  request: BridgeRequest;
  current?: ClientRequest;
  canceled: boolean;
  cancel?: (error: Error) => void;
}

/** A response body read chunk by chunk, as http_read_body hands it out. */
class BodyQueue {
  private chunks: Buffer[] = [];
  private ended = false;
  private failure: Error | null = null;
  private waiter: (() => void) | null = null;

  constructor(private readonly response: IncomingMessage) {
    response.on('data', (chunk: Buffer) => this.push(() => this.chunks.push(chunk)));
    response.on('end', () => this.push(() => (this.ended = true)));
    response.on('error', (error) => this.push(() => (this.failure = error)));
  }

  private push(change: () => void): void {
    change();
    const waiter = this.waiter;
    this.waiter = null;
    waiter?.();
  }

  async next(): Promise<number[]> {
    while (this.chunks.length === 0 && !this.ended && !this.failure) {
      await new Promise<void>((resolve) => (this.waiter = resolve));
    }
    const chunk = this.chunks.shift();
    if (chunk) return [...chunk, 0];
    if (this.failure) throw this.failure;
    return [1];
  }

  cancel(): void {
    this.response.destroy();
    this.push(() => (this.ended = true));
  }
}

function trustedCertificates(): string[] | undefined {
  const extra = process.env.NODE_EXTRA_CA_CERTS;
  if (!extra) return undefined;
  try {
    return [...tls.rootCertificates, readFileSync(extra, 'utf8')];
  } catch {
    return undefined;
  }
}

export interface NodeHost extends HostBridge {
  /** The state store behind load/save/remove_state_entry. */
  readonly state: Map<string, string>;
  /** Closes the kept-alive connections. */
  close(): void;
}

export function createNodeHost(): NodeHost {
  const state = new Map<string, string>();
  const requests = new Map<number, PendingRequest>();
  const bodies = new Map<number, BodyQueue>();
  // One keep-alive agent: contract tests make many requests to one origin.
  const agent = new https.Agent({ keepAlive: true, ca: trustedCertificates() });
  let nextId = 1;

  const allowed = (url: string): boolean => {
    try {
      const target = new URL(url);
      const origin = new URL(serverOrigin());
      const scheme = target.protocol === 'https:' || target.protocol === 'wss:';
      return scheme && target.host === origin.host;
    } catch {
      return false;
    }
  };

  const sendOnce = (pending: PendingRequest, method: string, url: string, data: Buffer | null): Promise<IncomingMessage> =>
    new Promise((resolve, reject) => {
      if (pending.canceled) return reject(new Error('Request canceled'));
      const target = new URL(url.replace(/^wss:/, 'https:'));
      const headers: Record<string, string> = {};
      for (const [name, value] of pending.request.headers) headers[name] = value;
      if (data) headers['content-length'] = String(data.length);
      const request = https.request(target, { method, headers, agent });
      pending.current = request;
      pending.cancel = (error) => request.destroy(error);
      const limit = setTimeout(() => {
        request.destroy(new Error(`connect timeout for url (${url})`));
      }, pending.request.connect_timeout_ms ?? 30000);
      request.on('socket', (socket) => {
        // A reused keep-alive socket is already connected.
        if (request.reusedSocket) clearTimeout(limit);
        else socket.once('secureConnect', () => clearTimeout(limit));
      });
      request.on('response', (response) => {
        clearTimeout(limit);
        resolve(response);
      });
      request.on('error', (error) => {
        clearTimeout(limit);
        if (/timeout|canceled/i.test(error.message)) reject(error);
        else reject(new Error(`error sending request for url (${url}): ${error.message}`));
      });
      request.end(data ?? undefined);
    });

  const send = async (id: number): Promise<BridgeHead> => {
    const pending = requests.get(id);
    if (!pending) throw new Error(`unknown request id ${id}`);
    // The request stays listed until its head arrives, so http_cancel can still abandon it.
    try {
      return await sendListed(pending);
    } finally {
      requests.delete(id);
    }
  };

  const sendListed = async (pending: PendingRequest): Promise<BridgeHead> => {
    let method = pending.request.method;
    let url = pending.request.url;
    const { data: values, data_base64: dense } = pending.request;
    let data = values ? Buffer.from(values) : dense != null ? Buffer.from(dense, 'base64') : null;
    const limit = pending.request.max_redirections ?? 4;
    for (let redirects = 0; ; redirects++) {
      const response = await sendOnce(pending, method, url, data);
      const status = response.statusCode ?? 0;
      const location = response.headers.location;
      if (REDIRECT_STATUSES.has(status) && location && redirects < limit) {
        response.resume();
        const next = new URL(location, url).toString();
        if (!allowed(next)) throw new Error(`url not allowed on the configured scope: ${next}`);
        if (status === 303 || ((status === 301 || status === 302) && method === 'POST')) {
          method = 'GET';
          data = null;
        }
        url = next;
        continue;
      }
      const bodyId = nextId++;
      bodies.set(bodyId, new BodyQueue(response));
      const headers: [string, string][] = [];
      for (let i = 0; i < response.rawHeaders.length; i += 2) headers.push([response.rawHeaders[i], response.rawHeaders[i + 1]]);
      return { status, status_text: response.statusMessage ?? '', url, headers, body_id: bodyId };
    }
  };

  const commands: Record<string, (args: HostArgs) => unknown> = {
    load_state_entry: ({ key }) => state.get(String(key)) ?? null,
    save_state_entry: ({ key, value }) => {
      state.set(String(key), String(value));
      return null;
    },
    remove_state_entry: ({ key }) => {
      state.delete(String(key));
      return null;
    },
    http_open: ({ request }) => {
      const parsed = request as BridgeRequest;
      if (!allowed(parsed.url)) throw new Error(`url not allowed on the configured scope: ${parsed.url}`);
      const id = nextId++;
      requests.set(id, { request: parsed, canceled: false });
      return id;
    },
    http_append_body: ({ id, offset, data_base64: part }) => {
      const pending = requests.get(Number(id));
      if (!pending) throw new Error(`no open request with id ${id}`);
      const held = pending.request.data_base64 != null ? Buffer.from(pending.request.data_base64, 'base64') : Buffer.alloc(0);
      if (offset !== held.length) throw new Error(`body part starts at byte ${offset}, but the body so far has ${held.length} bytes`);
      const body = Buffer.concat([held, Buffer.from(String(part), 'base64')]);
      pending.request = { ...pending.request, data: null, data_base64: body.toString('base64') };
      return body.length;
    },
    http_send: ({ id }) => send(Number(id)),
    http_read_body: async (args) => {
      const body = bodies.get(Number(args.id));
      if (!body) throw new Error(`unknown body id ${args.id}`);
      const message = await body.next();
      const end = message.length === 1 && message[0] === 1;
      if (end) bodies.delete(Number(args.id));
      if (args.encoding !== 'base64') return message;
      return { data_base64: end ? '' : Buffer.from(message.slice(0, -1)).toString('base64'), end };
    },
    http_cancel: ({ id }) => {
      const pending = requests.get(Number(id));
      if (pending) {
        pending.canceled = true;
        pending.cancel?.(new Error('Request canceled'));
        requests.delete(Number(id));
      }
      return null;
    },
    http_cancel_body: ({ id }) => {
      bodies.get(Number(id))?.cancel();
      bodies.delete(Number(id));
      return null;
    },
    window_show: () => null,
    window_unminimize: () => null,
    window_set_focus: () => null,
    app_metadata: () => ({ name: 'QIR Desktop', version: '0.1.0', identifier: 'ru.qir.desktop' }),
  };

  return {
    state,
    close() {
      agent.destroy();
    },
    async invoke(command: string, args: HostArgs): Promise<unknown> {
      const handler = commands[command];
      if (!handler) throw new Error(`command ${command} not allowed`);
      try {
        return await handler(args ?? {});
      } catch (error) {
        // The page side sees host failures as plain error texts.
        throw error instanceof Error ? error.message : String(error);
      }
    },
  };
}

/** Creates a Node host and installs it as the client's host bridge. */
export function installNodeHost(): NodeHost {
  const host = createNodeHost();
  setHostBridge(host);
  return host;
}
