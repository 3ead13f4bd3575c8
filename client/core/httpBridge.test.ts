import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../testing/fakeHost';
import { rejection } from '../testing/deferred';
import { TEST_ORIGIN as ORIGIN, useFakeTransport } from '../testing/testFixtures';
import { ApiError } from './apiError';
import { base64ToBytes } from './base64';
import { apiRequest, BODY_ADDRESS_MIN_BYTES, BODY_PART_BYTES, type BridgeHead } from './httpBridge';
import { setSessionToken } from './sessionToken';

const fakeHost = useFakeTransport();
let host: FakeHost;

beforeEach(() => {
  host = fakeHost();
});

describe('apiRequest', () => {
  it('hands the bridge the limits: 4 redirections and a connect timeout of at least 1000 ms', async () => {
    host.onHttp(() => ({ status: 200, body: '' }));
    await apiRequest(`${ORIGIN}/api/a`, {}, 200);
    await apiRequest(`${ORIGIN}/api/b`);
    await apiRequest(`${ORIGIN}/api/c`, {}, 15000);
    expect(host.requests.map((r) => [r.max_redirections, r.connect_timeout_ms])).toEqual([
      [4, 1000],
      [4, 8000],
      [4, 15000],
    ]);
    expect(host.requests[0].method).toBe('GET');
    expect(host.requests[0].data).toBeNull();
  });

  it('reads the body chunk by chunk until the end flag, keeping empty chunks out', async () => {
    host.answerNext({ status: 200, chunks: ['{"a":', '', '[1,2]}'], url: `${ORIGIN}/api/final` });
    const response = await apiRequest(`${ORIGIN}/api/x`);
    expect(await response.json()).toEqual({ a: [1, 2] });
    expect(response.url).toBe(`${ORIGIN}/api/final`);
    const reads = host.commandNames().filter((name) => name === 'http_read_body');
    expect(reads).toHaveLength(4); // three chunks (one empty) and the end flag
  });

  it.each([101, 103, 204, 205, 304])('reads no body for status %i and releases it at the bridge', async (status) => {
    host.answerNext({ status, body: 'should not be read' });
    const response = await apiRequest(`${ORIGIN}/api/x`);
    expect(response.status).toBe(status);
    expect(await response.text()).toBe('');
    expect(host.commandNames()).not.toContain('http_read_body');
    const send = host.calls.findIndex((c) => c.command === 'http_send');
    const release = host.calls.find((c) => c.command === 'http_cancel_body');
    expect(release?.args.id).toBeDefined();
    expect(host.calls.indexOf(release!)).toBeGreaterThan(send);
  });

  it('releases no body it reads to the end', async () => {
    host.answerNext({ status: 200, body: 'x' });
    await apiRequest(`${ORIGIN}/api/x`);
    expect(host.commandNames()).not.toContain('http_cancel_body');
  });

  it.each([
    ['connect timeout after 8000 ms', 'request_timeout'],
    ['Operation TIMEOUT', 'request_timeout'],
    ['Request canceled', 'request_timeout'],
    ['error sending request for url (https://localhost:3010/api/x)', 'error sending request for url (https://localhost:3010/api/x)'],
    [
      'error sending request for url (https://localhost:3010/api/calls/cancel)',
      'error sending request for url (https://localhost:3010/api/calls/cancel)',
    ],
    [
      'url not allowed on the configured scope: https://x.test/cancelled',
      'url not allowed on the configured scope: https://x.test/cancelled',
    ],
  ])('maps the bridge failure "%s" to "%s"', async (failure, expected) => {
    host.answerNext({ sendError: failure });
    const error = await rejection<ApiError>(apiRequest(`${ORIGIN}/api/x`));
    expect(error.message).toBe(expected);
    expect(error instanceof ApiError).toBe(expected === 'request_timeout');
  });

  // 0..255 repeated; lengths around base64 padding and around the encoder's 48 KiB slices.
  const everyByte = (length: number) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = i % 256;
    return bytes;
  };

  it.each([0, 1, 2, 256, 257, 258, 3 * 16 * 1024, 3 * 16 * 1024 + 1])(
    'carries all byte values both ways in the dense forms (%i bytes)',
    async (length) => {
      const bytes = everyByte(length);
      host.onHttp((request) => {
        const echoed = Uint8Array.from(request.data ?? []);
        return { status: 200, chunks: [echoed.subarray(0, 5), echoed.subarray(5)] };
      });
      const response = await apiRequest(`${ORIGIN}/api/mirror`, { method: 'POST', body: bytes });
      expect(await response.bytes()).toEqual(bytes);
      const open = host.calls.find((c) => c.command === 'http_open')!.args.request as Record<string, unknown>;
      expect(open.data).toBeUndefined();
      expect(open.data_base64).toBe(length === 0 ? null : Buffer.from(bytes).toString('base64'));
      const reads = host.calls.filter((c) => c.command === 'http_read_body');
      expect(reads.every((c) => c.args.encoding === 'base64')).toBe(true);
    },
  );

  // A body longer than one part goes in parts after an http_open without body; every byte arrives.
  const PART = 300;
  it.each([
    [PART, 0],
    [PART + 1, 2],
    [2 * PART, 2],
    [3 * PART + 2, 4],
  ])('sends a body of %i bytes in %i appended parts, each at its offset', async (length, parts) => {
    const bytes = everyByte(length);
    host.onHttp((request) => ({ status: 200, body: Uint8Array.from(request.data ?? []) }));
    const response = await apiRequest(`${ORIGIN}/api/mirror`, { method: 'PUT', body: bytes, bodyPartBytes: PART });
    expect(await response.bytes()).toEqual(bytes);
    const appends = host.calls.filter((c) => c.command === 'http_append_body').map((c) => c.args);
    expect(appends).toHaveLength(parts);
    let offset = 0;
    for (const part of appends) {
      expect(part.offset).toBe(offset);
      const size = base64ToBytes(String(part.data_base64)).length;
      expect(size).toBeGreaterThan(0);
      expect(size).toBeLessThanOrEqual(PART);
      offset += size;
    }
    const open = host.calls.find((c) => c.command === 'http_open')!.args.request as Record<string, unknown>;
    expect(open.data_base64 === null).toBe(parts > 0);
    expect(host.commandNames().indexOf('http_send')).toBeGreaterThan(host.commandNames().lastIndexOf('http_append_body'));
  });

  it('sends a body up to the default part size in http_open itself', async () => {
    host.onHttp((request) => ({ status: 200, body: String(request.data?.length) }));
    const response = await apiRequest(`${ORIGIN}/api/upload`, { method: 'POST', body: new Uint8Array(BODY_PART_BYTES) });
    expect(await response.text()).toBe(String(BODY_PART_BYTES));
    expect(host.commandNames()).not.toContain('http_append_body');
  });

  it('cancels the request and sends nothing when a part is refused, keeping the host text', async () => {
    const original = host.invoke.bind(host);
    host.invoke = async (command, args) => {
      if (command === 'http_append_body' && args.offset !== 0) {
        host.calls.push({ command, args });
        throw 'request body too large: at most 67108864 bytes';
      }
      return original(command, args);
    };
    const error = await rejection<ApiError>(
      apiRequest(`${ORIGIN}/api/upload`, { method: 'POST', body: everyByte(3 * PART), bodyPartBytes: PART }),
    );
    expect(error.message).toBe('request body too large: at most 67108864 bytes');
    const id = host.calls.find((c) => c.command === 'http_append_body')!.args.id;
    expect(host.calls.filter((c) => c.command === 'http_cancel').map((c) => c.args.id)).toEqual([id]);
    expect(host.commandNames()).not.toContain('http_send');
  });

  it('keeps at most two parts on their way to the host and sends once all are taken', async () => {
    const original = host.invoke.bind(host);
    const waiting: (() => void)[] = [];
    let outstanding = 0;
    let most = 0;
    host.invoke = async (command, args) => {
      if (command !== 'http_append_body') return original(command, args);
      outstanding += 1;
      most = Math.max(most, outstanding);
      await new Promise<void>((resolve) => waiting.push(resolve));
      outstanding -= 1;
      return original(command, args);
    };
    host.onHttp((request) => ({ status: 200, body: String(request.data?.length) }));
    const response = apiRequest(`${ORIGIN}/api/upload`, { method: 'POST', body: everyByte(5 * PART), bodyPartBytes: PART });
    for (let i = 0; i < 5; i++) {
      await vi.waitFor(() => expect(waiting.length).toBeGreaterThan(i));
      expect(host.commandNames()).not.toContain('http_send');
      waiting[i]();
    }
    expect(await (await response).text()).toBe(String(5 * PART));
    expect(most).toBe(2);
  });

  it.each([
    ['right', '7'],
    ['too small', '3'],
    ['too large', '100'],
    ['not a number', 'abc'],
    ['absent', null],
  ])('reads the whole body whatever Content-Length says (%s)', async (_, declared) => {
    const headers: [string, string][] = declared === null ? [] : [['Content-Length', declared]];
    host.answerNext({ status: 200, headers, chunks: ['abc', 'defg'] });
    const response = await apiRequest(`${ORIGIN}/api/x`);
    expect(await response.text()).toBe('abcdefg');
    expect((await response.arrayBuffer()).byteLength).toBe(7);
  });

  it.each([
    ['a body past the limit', { maxBodyBytes: 4 }, 'body_too_large', ['abc', 'de', 'f']],
    ['a chunk that is not base64', {}, 'invalid body chunk from the host', ['abc', 'NOT BASE64!']],
  ])('fails on %s and releases the body', async (_, options, expected, chunks) => {
    host.answerNext({ status: 200, chunks: ['x'] });
    const original = host.invoke.bind(host);
    const dense = chunks.map((chunk) => (chunk === 'NOT BASE64!' ? chunk : Buffer.from(chunk).toString('base64')));
    host.invoke = async (command, args) => {
      if (command !== 'http_read_body') return original(command, args);
      host.calls.push({ command, args });
      const next = dense.shift();
      return next === undefined ? { data_base64: '', end: true } : { data_base64: next, end: false };
    };
    const error = await rejection<ApiError>(apiRequest(`${ORIGIN}/api/x`, options));
    expect(error).toBeInstanceOf(ApiError);
    expect(error.message).toBe(expected);
    expect(host.commandNames()).toContain('http_cancel_body');
  });

  it('asks for the next chunk as soon as one arrives, never two at once', async () => {
    host.answerNext({ status: 200, chunks: ['x'] });
    const original = host.invoke.bind(host);
    const answers: ((message: { data_base64: string; end: boolean }) => void)[] = [];
    let outstanding = 0;
    let most = 0;
    host.invoke = async (command, args) => {
      if (command !== 'http_read_body') return original(command, args);
      host.calls.push({ command, args });
      outstanding += 1;
      most = Math.max(most, outstanding);
      return new Promise((resolve) =>
        answers.push((message) => {
          outstanding -= 1;
          resolve(message);
        }),
      );
    };
    const response = apiRequest(`${ORIGIN}/api/x`);
    for (const [i, chunk] of ['ab', 'cd', ''].entries()) {
      await vi.waitFor(() => expect(answers).toHaveLength(i + 1));
      answers[i]({ data_base64: Buffer.from(chunk).toString('base64'), end: chunk === '' });
    }
    expect(await (await response).text()).toBe('abcd');
    expect(most).toBe(1);
    expect(answers).toHaveLength(3);
  });

  it('maps a timeout while reading the body and releases the body', async () => {
    host.answerNext({ status: 200, chunks: ['par'], bodyError: 'read timeout' });
    const error = await rejection<ApiError>(apiRequest(`${ORIGIN}/api/x`));
    expect(error.message).toBe('request_timeout');
    expect(host.commandNames()).toContain('http_cancel_body');
  });

  it('sends a multipart form with the boundary header derived from the body', async () => {
    host.onHttp(() => ({ status: 200 }));
    const form = new FormData();
    form.append('id_user', '7');
    await apiRequest(`${ORIGIN}/api/upload`, { method: 'post', body: form });
    const [request] = host.requests;
    expect(request.method).toBe('POST');
    const contentType = request.headerMap['content-type'];
    expect(contentType).toMatch(/^multipart\/form-data; boundary=/);
    const boundary = contentType.split('boundary=')[1];
    expect(request.bodyText).toContain(`--${boundary}`);
    expect(request.bodyText).toContain('name="id_user"');
  });

  it("keeps a caller's content type over the derived one", async () => {
    host.onHttp(() => ({ status: 200 }));
    await apiRequest(`${ORIGIN}/api/x`, { method: 'POST', body: 'a=1', headers: { 'Content-Type': 'text/x-custom' } });
    expect(host.requests[0].headerMap['content-type']).toBe('text/x-custom');
  });
});

describe('session token header', () => {
  it('is sent to the server origin only while a token is set', async () => {
    host.onHttp(() => ({ status: 200 }));
    await apiRequest(`${ORIGIN}/api/a`);
    setSessionToken('tok-1');
    await apiRequest(`${ORIGIN}/api/b`);
    await apiRequest('https://elsewhere.test/api/c');
    setSessionToken(null);
    await apiRequest(`${ORIGIN}/api/d`);
    expect(host.requests.map((r) => r.headerMap.authorization)).toEqual([undefined, 'Bearer tok-1', undefined, undefined]);
  });
});

/** Stands in for the browser's XMLHttpRequest: records what the page asks, and the test plays the answer. */
class FakeXhr {
  static made: FakeXhr[] = [];
  method = '';
  url = '';
  responseType = '';
  status = 0;
  response: unknown = null;
  sent = false;
  aborted = false;
  onprogress: ((event: { loaded: number }) => void) | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;

  constructor() {
    FakeXhr.made.push(this);
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  send() {
    this.sent = true;
  }
  abort() {
    this.aborted = true;
    this.onabort?.();
  }
  progress(loaded: number) {
    this.onprogress?.({ loaded });
  }
  load(bytes: Uint8Array, status = 200) {
    this.status = status;
    this.response = bytes.slice().buffer;
    this.onload?.();
  }
  fail() {
    this.onerror?.();
  }
}

/** Byte-for-byte equality, quick for large bodies. */
function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return Buffer.from(a.buffer, a.byteOffset, a.length).equals(Buffer.from(b.buffer, b.byteOffset, b.length));
}

describe('apiRequest reading bodies through their address', () => {
  // Large enough to be read through its address; every byte value, in changing order.
  const everyByte = Uint8Array.from({ length: BODY_ADDRESS_MIN_BYTES + 7 }, (_, i) => (i * 7 + (i >> 8)) % 256);
  const declared: [string, string][] = [['content-length', String(everyByte.length)]];

  /** The host offers an address with every answer, as the real one does for `body: "url"`. */
  function offerAddresses() {
    const original = host.invoke.bind(host);
    host.invoke = async (command, args) => {
      const answer = await original(command, args);
      if (command !== 'http_send' || args?.body !== 'url') return answer;
      const head = answer as BridgeHead;
      return { ...head, body_url: `qir://app/http-body/token${head.body_id}` };
    };
  }

  /** The XMLHttpRequest apiRequest makes once the head is there. */
  async function nextXhr(): Promise<FakeXhr> {
    await vi.waitFor(() => expect(FakeXhr.made.filter((x) => x.sent)).toHaveLength(1));
    return FakeXhr.made[0];
  }

  beforeEach(() => {
    FakeXhr.made = [];
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
  });

  it('reads every byte value as one binary answer, with no chunk messages', async () => {
    offerAddresses();
    host.answerNext({ status: 200, body: 'the host would send this in chunks', headers: declared });
    const pending = apiRequest(`${ORIGIN}/api/file`);
    const xhr = await nextXhr();
    expect(xhr.method).toBe('GET');
    expect(xhr.url).toMatch(/^qir:\/\/app\/http-body\/token\d+$/);
    expect(xhr.responseType).toBe('arraybuffer');
    xhr.progress(100);
    xhr.load(everyByte);
    const response = await pending;
    expect(sameBytes(response.body, everyByte)).toBe(true);
    expect(host.calls.find((c) => c.command === 'http_send')?.args.body).toBe('url');
    expect(host.commandNames()).not.toContain('http_read_body');
    expect(host.commandNames()).not.toContain('http_cancel_body');
  });

  it('reads in chunks when the host offers no address', async () => {
    host.answerNext({ status: 200, chunks: [everyByte.subarray(0, 9), everyByte.subarray(9)], headers: declared });
    expect(sameBytes((await apiRequest(`${ORIGIN}/api/x`)).body, everyByte)).toBe(true);
    expect(FakeXhr.made).toHaveLength(0);
  });

  it.each([
    ['a small declared length', [['content-length', String(BODY_ADDRESS_MIN_BYTES - 1)]]],
    ['no declared length', []],
  ] as [string, [string, string][]][])('reads an answer with %s in chunks though an address is offered', async (_, headers) => {
    offerAddresses();
    host.answerNext({ status: 200, chunks: ['ab', 'cd'], headers });
    expect(await (await apiRequest(`${ORIGIN}/api/x`)).text()).toBe('abcd');
    expect(FakeXhr.made).toHaveLength(0);
  });

  it.each([
    ['fails', (xhr: FakeXhr) => xhr.fail()],
    ['is answered with a failure status', (xhr: FakeXhr) => xhr.load(new Uint8Array(0), 404)],
  ])('reads the whole body in chunks when the address %s before any byte arrived', async (_, play) => {
    offerAddresses();
    host.answerNext({ status: 200, chunks: [everyByte.subarray(0, 500), everyByte.subarray(500)], headers: declared });
    const pending = apiRequest(`${ORIGIN}/api/x`);
    play(await nextXhr());
    const response = await pending;
    expect(sameBytes(response.body, everyByte)).toBe(true);
    expect(host.commandNames().filter((name) => name === 'http_read_body')).toHaveLength(3);
    expect(host.commandNames()).not.toContain('http_cancel_body');
  });

  it.each([
    [
      'error reading response body for url (https://localhost:3010/api/x)',
      'error reading response body for url (https://localhost:3010/api/x)',
    ],
    ['error reading response body for url (https://localhost:3010/api/x): timeout, the server stopped sending', 'request_timeout'],
    ['Request canceled', 'request_timeout'],
  ])('fails with the host\'s reason "%s" when the body is cut short halfway, and releases it', async (reason, expected) => {
    offerAddresses();
    host.answerNext({ status: 200, chunks: [], bodyError: reason, headers: declared });
    const pending = apiRequest(`${ORIGIN}/api/x`);
    const xhr = await nextXhr();
    xhr.progress(4);
    xhr.fail();
    const error = await rejection<ApiError>(pending);
    expect(error.message).toBe(expected); // as a chunk read would have failed
    expect(host.commandNames()).toContain('http_cancel_body');
  });

  it('never takes a body shorter than its declared length', async () => {
    offerAddresses();
    host.answerNext({ status: 200, body: 'hello', headers: [['Content-Length', String(everyByte.length + 1)]] });
    const pending = apiRequest(`${ORIGIN}/api/x`);
    (await nextXhr()).load(everyByte);
    const error = await rejection<ApiError>(pending);
    expect(error.message).toBe(`error reading response body for url (${ORIGIN}/api/x)`);
    expect(host.commandNames()).toContain('http_cancel_body');
  });

  it('aborts the read and releases the body once it passes the limit', async () => {
    offerAddresses();
    host.answerNext({ status: 200, body: 'x'.repeat(64), headers: declared });
    const limit = everyByte.length;
    const pending = apiRequest(`${ORIGIN}/api/x`, { maxBodyBytes: limit });
    const xhr = await nextXhr();
    xhr.progress(limit);
    expect(xhr.aborted).toBe(false);
    xhr.progress(limit + 1); // a body longer than it said
    expect(xhr.aborted).toBe(true);
    const error = await rejection<ApiError>(pending);
    expect(error.message).toBe('body_too_large');
    expect(host.commandNames()).toContain('http_cancel_body');
    expect(host.commandNames()).not.toContain('http_read_body');

    // A declared length past the limit is refused before anything is read.
    host.answerNext({ status: 200, body: 'x'.repeat(64), headers: declared });
    expect((await rejection<ApiError>(apiRequest(`${ORIGIN}/api/y`, { maxBodyBytes: limit - 1 }))).message).toBe('body_too_large');
    expect(FakeXhr.made).toHaveLength(1);
  });
});
