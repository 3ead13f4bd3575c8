// An in-memory host bridge for tests: a state map, scripted HTTP answers, and a log of every command.
import { setHostBridge, type HostArgs, type HostBridge } from '../core/host';
import { base64ToBytes, bytesToBase64 } from '../core/base64';
import type { BridgeHead, BridgeRequest } from '../core/httpBridge';

/** One scripted answer of the HTTP bridge. */
export interface FakeHttpAnswer {
  status?: number;
  statusText?: string;
  /** Final URL after redirections; the request URL by default. */
  url?: string;
  headers?: [string, string][];
  /** Body: a text, bytes, or any other value sent as its JSON text. */
  body?: unknown;
  /** Body split into these chunks instead (each one http_read_body message). */
  chunks?: (string | Uint8Array)[];
  /** Makes http_send fail with this text (e.g. "connect timeout", "error sending request ..."). */
  sendError?: string;
  /** Makes the body read fail with this text after the chunks. */
  bodyError?: string;
}

/** A request as the fake saw it, with its body decoded. */
export interface FakeHttpRequest extends BridgeRequest {
  bodyText: string | null;
  headerMap: Record<string, string>;
}

export type FakeHttpHandler = (request: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer>;

export interface FakeHost extends HostBridge {
  readonly state: Map<string, string>;
  /** Every invoked command with its arguments, in order. */
  readonly calls: { command: string; args: HostArgs }[];
  /** Every HTTP request opened. */
  readonly requests: FakeHttpRequest[];
  /** State commands fail while true (a damaged state file). */
  failState: boolean;
  /** Only reads of the state fail while true (a store that answers writes but not reads). */
  failLoads: boolean;
  /** Answers HTTP requests; answers queued with answerNext() come first. */
  onHttp(handler: FakeHttpHandler): void;
  /** Queues answers for the next requests, in order. */
  answerNext(...answers: FakeHttpAnswer[]): void;
  /** Names of the invoked commands, in order. */
  commandNames(): string[];
}

const encoder = new TextEncoder();

function bodyBytes(answer: FakeHttpAnswer): Uint8Array[] {
  if (answer.chunks) return answer.chunks.map((chunk) => (typeof chunk === 'string' ? encoder.encode(chunk) : chunk));
  const body = answer.body;
  if (body === undefined || body === null) return [];
  if (body instanceof Uint8Array) return [body];
  if (typeof body === 'string') return [encoder.encode(body)];
  return [encoder.encode(JSON.stringify(body))];
}

export function createFakeHost(): FakeHost {
  const state = new Map<string, string>();
  const calls: { command: string; args: HostArgs }[] = [];
  const requests: FakeHttpRequest[] = [];
  const queued: FakeHttpAnswer[] = [];
  const opened = new Map<number, FakeHttpRequest>();
  const bodies = new Map<number, { chunks: Uint8Array[]; error?: string }>();
  let handler: FakeHttpHandler = () => ({ status: 404, body: { error: 'not_found' } });
  let nextId = 1;

  const host: FakeHost = {
    state,
    calls,
    requests,
    failState: false,
    failLoads: false,
    onHttp(next) {
      handler = next;
    },
    answerNext(...answers) {
      queued.push(...answers);
    },
    commandNames() {
      return calls.map((call) => call.command);
    },
    async invoke(command, args) {
      calls.push({ command, args });
      const stateCommand = command.endsWith('_state_entry');
      if (stateCommand && host.failState) throw 'state file unreadable';
      if (command === 'load_state_entry' && host.failLoads) throw 'state file unreadable';
      switch (command) {
        case 'load_state_entry':
          return state.get(String(args.key)) ?? null;
        case 'save_state_entry':
          state.set(String(args.key), String(args.value));
          return null;
        case 'remove_state_entry':
          state.delete(String(args.key));
          return null;
        case 'http_open': {
          const request = args.request as BridgeRequest;
          const headerMap: Record<string, string> = {};
          for (const [name, value] of request.headers) headerMap[name.toLowerCase()] = value;
          // The body as byte values whichever form it came in (`data` or `data_base64`).
          const data = request.data ?? (request.data_base64 != null ? [...base64ToBytes(request.data_base64)] : null);
          const recorded: FakeHttpRequest = {
            ...request,
            data,
            headerMap,
            bodyText: data ? new TextDecoder().decode(Uint8Array.from(data)) : null,
          };
          requests.push(recorded);
          const id = nextId++;
          opened.set(id, recorded);
          return id;
        }
        case 'http_append_body': {
          const request = opened.get(Number(args.id));
          if (!request) throw `no open request with id ${args.id}`;
          const data = request.data ?? [];
          if (args.offset !== data.length) throw `body part starts at byte ${args.offset}, but the body so far has ${data.length} bytes`;
          for (const byte of base64ToBytes(String(args.data_base64))) data.push(byte);
          request.data = data;
          // Decoded when a test reads it: bodies sent in parts are large.
          Object.defineProperty(request, 'bodyText', {
            get: () => new TextDecoder().decode(Uint8Array.from(data)),
            configurable: true,
            enumerable: true,
          });
          return data.length;
        }
        case 'http_send': {
          const request = opened.get(Number(args.id));
          if (!request) throw `unknown request ${args.id}`;
          opened.delete(Number(args.id));
          const answer = queued.shift() ?? (await handler(request));
          if (answer.sendError) throw answer.sendError;
          const bodyId = nextId++;
          bodies.set(bodyId, { chunks: bodyBytes(answer), error: answer.bodyError });
          const head: BridgeHead = {
            status: answer.status ?? 200,
            status_text: answer.statusText ?? '',
            url: answer.url ?? request.url,
            headers: answer.headers ?? [],
            body_id: bodyId,
          };
          return head;
        }
        case 'http_read_body': {
          const body = bodies.get(Number(args.id));
          if (!body) throw `unknown body ${args.id}`;
          const dense = args.encoding === 'base64';
          const chunk = body.chunks.shift();
          if (chunk) return dense ? { data_base64: bytesToBase64(chunk), end: false } : [...chunk, 0];
          if (body.error) throw body.error;
          bodies.delete(Number(args.id));
          return dense ? { data_base64: '', end: true } : [1];
        }
        case 'http_cancel':
          opened.delete(Number(args.id));
          return null;
        case 'http_cancel_body':
          bodies.delete(Number(args.id));
          return null;
        case 'window_show':
        case 'window_unminimize':
        case 'window_set_focus':
          return null;
        case 'app_metadata':
          return { name: 'QIR Desktop', version: '0.1.0', identifier: 'ru.qir.desktop' };
        default:
          throw `command ${command} not allowed`;
      }
    },
  };
  return host;
}

/** Creates a fake host and installs it as the client's host bridge. */
export function installFakeHost(): FakeHost {
  const host = createFakeHost();
  setHostBridge(host);
  return host;
}
