// Requests through the host's HTTP bridge (apiRequest): the session token on requests to the server,
// bodies sent whole or in parts, answers read chunk by chunk or, when large, through the address the
// host offers for them.
import { invoke } from './host';
import { serverOrigin } from './config';
import { currentSessionToken } from './sessionToken';
import { ApiError } from './apiError';
import { base64Length, bytesToBase64, decodeBase64Into } from './base64';

// ---------------------------------------------------------------------------------------------------
// Authorization: the session token goes as `Authorization: Bearer` on requests to the server origin.

function isServerUrl(url: string): boolean {
  try {
    return new URL(url).origin === new URL(serverOrigin()).origin;
  } catch {
    return false;
  }
}

/** Adds the Authorization header to requests bound for the server origin when a token is set. */
export function addAuthorization(headers: Headers, url: string): void {
  const token = currentSessionToken();
  if (token && !headers.has('authorization') && isServerUrl(url)) {
    headers.set('Authorization', `Bearer ${token}`);
  }
}

// ---------------------------------------------------------------------------------------------------
// apiRequest over the host bridge.

export const DEFAULT_TIMEOUT_MS = 8000;
export const MAX_REDIRECTIONS = 4;
const NO_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

export type RequestBody = string | Uint8Array | ArrayBuffer | Blob | FormData | URLSearchParams | null | undefined;

export interface ApiRequestOptions {
  method?: string;
  headers?: HeadersInit;
  body?: RequestBody;
  /** The most answer body bytes read; a longer body is released and fails as "body_too_large". */
  maxBodyBytes?: number;
  /** Request bodies longer than this go to the host in parts of this size (made a multiple of 3); BODY_PART_BYTES by default. */
  bodyPartBytes?: number;
}

/** What the bridge's http_open receives. The body goes either as `data` (byte values) or, denser, as `data_base64`. */
export interface BridgeRequest {
  method: string;
  url: string;
  headers: [string, string][];
  data?: number[] | null;
  data_base64?: string | null;
  max_redirections: number;
  connect_timeout_ms: number;
}

/** A body chunk as http_read_body answers with `encoding: "base64"`; `end` comes once, with no data. */
export interface BridgeDenseChunk {
  data_base64: string;
  end: boolean;
}

/** What the bridge's http_send answers. */
export interface BridgeHead {
  status: number;
  status_text: string;
  url: string;
  headers: [string, string][];
  body_id: number;
  /** Asked for with `body: "url"` and offered by the host: an address on the page's own origin to read the body from, once. */
  body_url?: string;
}

const utf8 = new TextDecoder();

/** A complete answer: head and body bytes, readable like a fetch Response. */
export class ApiResponse {
  readonly ok: boolean;

  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly url: string,
    readonly headers: Headers,
    readonly body: Uint8Array,
  ) {
    this.ok = status >= 200 && status <= 299;
  }

  async bytes(): Promise<Uint8Array> {
    return this.body;
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    return this.body.slice().buffer as ArrayBuffer;
  }

  async text(): Promise<string> {
    return utf8.decode(this.body);
  }

  /** Parses the body as JSON; throws on a body that is not JSON. */
  async json(): Promise<unknown> {
    return JSON.parse(utf8.decode(this.body));
  }
}

/** The bridge's text for a request or body read abandoned with http_cancel / http_cancel_body. */
const CANCELED_TEXT = 'request canceled';

/** A cancellation, or any failure whose description mentions "timeout". */
function isTimeoutLike(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return /timeout/i.test(text) || text.trim().toLowerCase() === CANCELED_TEXT;
}

/** Headers and bytes of a body as the browser's request object would encode them. */
async function encodeBody(body: RequestBody): Promise<{ bytes: Uint8Array | null; contentType: string | null }> {
  if (body === null || body === undefined) return { bytes: null, contentType: null };
  if (typeof body === 'string') {
    return { bytes: new TextEncoder().encode(body), contentType: 'text/plain;charset=UTF-8' };
  }
  if (body instanceof Uint8Array) return { bytes: body, contentType: null };
  if (body instanceof ArrayBuffer) return { bytes: new Uint8Array(body), contentType: null };
  // FormData (multipart with its boundary), Blob (its type) and URLSearchParams: let the platform encode.
  const encoded = new Response(body as BodyInit);
  const bytes = new Uint8Array(await encoded.arrayBuffer());
  return { bytes, contentType: encoded.headers.get('content-type') };
}

/** Grows by doubling; a declared length, when there is one, is the first size. */
class ByteBuffer {
  private bytes: Uint8Array;
  length = 0;

  constructor(initial: number) {
    this.bytes = new Uint8Array(Math.max(initial, 0));
  }

  /** Decodes one base64 chunk straight into the buffer. */
  appendBase64(text: string): void {
    this.reserve(Math.max(base64Length(text), 0));
    this.length += decodeBase64Into(text, this.bytes, this.length);
  }

  private reserve(extra: number): void {
    const needed = this.length + extra;
    if (needed <= this.bytes.length) return;
    const grown = new Uint8Array(Math.max(needed, this.bytes.length * 2, 64 * 1024));
    grown.set(this.bytes.subarray(0, this.length));
    this.bytes = grown;
  }

  /** The bytes written, in a buffer of exactly their size. */
  take(): Uint8Array {
    return this.length === this.bytes.length ? this.bytes : this.bytes.slice(0, this.length);
  }
}

/** A first buffer size from the answer's Content-Length; 0 when it is absent, odd, or past the limit. */
function declaredLength(headers: Headers, maxBytes: number): number {
  const value = headers.get('content-length');
  if (value === null || !/^\d{1,15}$/.test(value.trim())) return 0;
  const length = Number(value.trim());
  return length <= maxBytes && length <= MAX_PREALLOCATED_BYTES ? length : 0;
}

const MAX_PREALLOCATED_BYTES = 256 * 1024 * 1024;

async function readBody(bodyId: number, maxBytes: number, expectedBytes: number): Promise<Uint8Array> {
  const body = new ByteBuffer(expectedBytes);
  const read = () => invoke<BridgeDenseChunk>('http_read_body', { id: bodyId, encoding: 'base64' });
  let next = read();
  for (;;) {
    const message = await next;
    if (!message || typeof message.data_base64 !== 'string') throw new ApiError('invalid body chunk from the host');
    if (message.end) break;
    // The next chunk is asked for before this one is decoded, so the host prepares it meanwhile; not
    // when this one already passes the limit. When this one fails, the body is released and that
    // read's own failure is of no interest.
    const length = base64Length(message.data_base64);
    if (length >= 0 && body.length + length <= maxBytes) {
      next = read();
      next.catch(() => undefined);
    }
    try {
      body.appendBase64(message.data_base64);
    } catch {
      throw new ApiError('invalid body chunk from the host');
    }
    if (body.length > maxBytes) throw new ApiError('body_too_large');
  }
  return body.take();
}

/** The body's address failed: `started` when some of it had already arrived. */
class BodyAddressError extends Error {
  constructor(readonly started: boolean) {
    super('body address failed');
  }
}

/** Content-Length of an answer that has one plain number; null otherwise. */
function contentLength(headers: Headers): number | null {
  const value = headers.get('content-length');
  return value !== null && /^\d{1,15}$/.test(value.trim()) ? Number(value.trim()) : null;
}

/**
 * Reads a body from the address the host offered for it: the browser reads it as one binary answer
 * (no base64, no message per chunk) straight into an ArrayBuffer. Rejects with ApiError for a body
 * over the limit (the read is aborted) or of another length than the answer declared, and with
 * BodyAddressError when the address fails.
 */
function readBodyAtAddress(address: string, maxBytes: number, expected: number | null): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    if (expected !== null && expected > maxBytes) return reject(new ApiError('body_too_large'));
    const xhr = new XMLHttpRequest();
    let arrived = 0;
    let settled = false;
    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      outcome();
    };
    xhr.onprogress = (event) => {
      arrived = Math.max(arrived, event.loaded);
      if (event.loaded > maxBytes) {
        settle(() => reject(new ApiError('body_too_large')));
        xhr.abort();
      }
    };
    xhr.onload = () => {
      const response: unknown = xhr.response;
      if (xhr.status !== 200 || !(response instanceof ArrayBuffer)) {
        return settle(() => reject(new BodyAddressError(arrived > 0)));
      }
      const body = new Uint8Array(response);
      if (body.length > maxBytes) return settle(() => reject(new ApiError('body_too_large')));
      // A body the host ended early fails the read; a length that still differs is not trusted either.
      if (expected !== null && body.length !== expected) return settle(() => reject(new BodyAddressError(true)));
      settle(() => resolve(body));
    };
    xhr.onerror = () => settle(() => reject(new BodyAddressError(arrived > 0)));
    xhr.onabort = () => settle(() => reject(new BodyAddressError(arrived > 0)));
    try {
      xhr.open('GET', address);
      xhr.responseType = 'arraybuffer';
      xhr.send();
    } catch {
      settle(() => reject(new BodyAddressError(false)));
    }
  });
}

/**
 * Answers declaring at least this many bytes are read through their address. Below it, the browser's
 * extra request for the address costs more than the chunk messages it saves (measured in the window: a
 * 2 KB answer took about twice as long that way); answers of unknown length stay with chunks too.
 */
export const BODY_ADDRESS_MIN_BYTES = 512 * 1024;

/**
 * The answer's body: through its address when the host offered one and the body is large, else (or
 * when the address fails before any byte arrived) chunk by chunk with http_read_body. When the address
 * fails halfway, the host says why on the next http_read_body (a body is never read both ways), and
 * that text is the error.
 */
async function readAnswerBody(head: BridgeHead, headers: Headers, maxBytes: number, method: string): Promise<Uint8Array> {
  const expected = method === 'HEAD' ? null : contentLength(headers);
  if (
    typeof head.body_url === 'string' &&
    typeof XMLHttpRequest === 'function' &&
    expected !== null &&
    expected >= BODY_ADDRESS_MIN_BYTES
  ) {
    try {
      return await readBodyAtAddress(head.body_url, maxBytes, expected);
    } catch (error) {
      if (!(error instanceof BodyAddressError)) throw error;
      if (error.started) {
        await invoke('http_read_body', { id: head.body_id, encoding: 'base64' });
        throw new ApiError(`error reading response body for url (${head.url})`);
      }
    }
  }
  return readBody(head.body_id, maxBytes, declaredLength(headers, maxBytes));
}

/** Bodies longer than this go to the host in parts of this size (a multiple of 3, so no part has padding). */
export const BODY_PART_BYTES = 3 * 512 * 1024;
/** Parts sent before the host has taken the first of them: the page encodes one while the host decodes another. */
const PARTS_IN_FLIGHT = 2;

/**
 * Opens the request on the host with its body: a short body in http_open itself, a long one appended in
 * parts with http_append_body, each part stating its byte offset. A request whose body fails halfway is
 * canceled, so the host frees what it holds.
 */
async function openRequest(request: BridgeRequest, bytes: Uint8Array | null, partBytes: number): Promise<number> {
  if (!bytes || bytes.length <= partBytes) {
    const data = bytes && bytes.length > 0 ? bytesToBase64(bytes) : null;
    return invoke<number>('http_open', { request: { ...request, data_base64: data } });
  }
  const id = await invoke<number>('http_open', { request });
  const inFlight: Promise<unknown>[] = [];
  try {
    for (let offset = 0; offset < bytes.length; offset += partBytes) {
      if (inFlight.length >= PARTS_IN_FLIGHT) await inFlight.shift();
      const part = bytes.subarray(offset, Math.min(offset + partBytes, bytes.length));
      const appended = invoke('http_append_body', { id, offset, data_base64: bytesToBase64(part) });
      // Awaited in order below; a failure of a later part while an earlier one is awaited is not lost,
      // the request is canceled either way.
      appended.catch(() => undefined);
      inFlight.push(appended);
    }
    for (const appended of inFlight) await appended;
  } catch (error) {
    invoke('http_cancel', { id }).catch(() => undefined);
    throw error;
  }
  return id;
}

/**
 * Sends one request through the host's HTTP bridge and reads the whole answer. The status is not
 * looked at. A cancellation or a failure mentioning "timeout" becomes ApiError "request_timeout";
 * any other failure is passed on as the bridge reported it.
 */
export async function apiRequest(
  url: string,
  options: ApiRequestOptions = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
): Promise<ApiResponse> {
  const headers = new Headers(options.headers);
  const { bytes, contentType } = await encodeBody(options.body);
  if (contentType && !headers.has('content-type')) headers.set('Content-Type', contentType);
  addAuthorization(headers, url);

  const request: BridgeRequest = {
    method: (options.method ?? 'GET').toUpperCase(),
    url,
    headers: [...headers.entries()],
    data_base64: null,
    max_redirections: MAX_REDIRECTIONS,
    connect_timeout_ms: Math.max(1000, timeoutMs),
  };

  try {
    const partBytes = Math.max(3, Math.floor((options.bodyPartBytes ?? BODY_PART_BYTES) / 3) * 3);
    const id = await openRequest(request, bytes, partBytes);
    const head = await invoke<BridgeHead>('http_send', { id, body: 'url' });
    const answerHeaders = new Headers();
    for (const [name, value] of head.headers ?? []) {
      try {
        answerHeaders.append(name, value);
      } catch {
        // A header the platform refuses to hold is dropped; the rest of the answer stands.
      }
    }
    let body: Uint8Array = new Uint8Array(0);
    if (NO_BODY_STATUSES.has(head.status)) {
      // Nothing to read, but the bridge holds the body open until it is read to the end or released.
      invoke('http_cancel_body', { id: head.body_id }).catch(() => undefined);
    } else {
      try {
        const maxBytes = options.maxBodyBytes ?? Number.POSITIVE_INFINITY;
        body = await readAnswerBody(head, answerHeaders, maxBytes, request.method);
      } catch (error) {
        invoke('http_cancel_body', { id: head.body_id }).catch(() => undefined);
        throw error;
      }
    }
    return new ApiResponse(head.status, head.status_text ?? '', head.url ?? url, answerHeaders, body);
  } catch (error) {
    if (isTimeoutLike(error)) throw new ApiError('request_timeout');
    throw error;
  }
}
