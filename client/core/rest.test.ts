import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../testing/fakeHost';
import { rejection } from '../testing/deferred';
import { TEST_ORIGIN as ORIGIN, useFakeTransport } from '../testing/testFixtures';
import { ApiError, NotJsonAnswerError } from './apiError';
import { apiRequest } from './httpBridge';
import { answerErrorWordError, answerMessageError, browserJson, newClientId, postJson, readJsonLenient, statusError } from './rest';
import { setSessionToken } from './sessionToken';

const fakeHost = useFakeTransport();
let host: FakeHost;

beforeEach(() => {
  host = fakeHost();
});

describe('session token header', () => {
  it('goes with browserJson too, after Accept', async () => {
    const fetchMock = vi.fn(async () => new Response('{"ok":true}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    setSessionToken('tok-2');
    await browserJson(`${ORIGIN}/api/secret/x`);
    const headers = new Headers((fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1].headers);
    expect(headers.get('authorization')).toBe('Bearer tok-2');
    expect(headers.get('accept')).toBe('application/json');
  });
});

describe('postJson', () => {
  it('posts compact JSON with both JSON headers and returns the parsed answer', async () => {
    host.answerNext({ status: 200, body: { ok: true, n: 1 } });
    const answer = await postJson(`${ORIGIN}/api`, { action: 'x', login: 'ab c' });
    expect(answer).toEqual({ ok: true, n: 1 });
    const [request] = host.requests;
    expect(request.method).toBe('POST');
    expect(request.bodyText).toBe('{"action":"x","login":"ab c"}');
    expect(request.headerMap['content-type']).toBe('application/json');
    expect(request.headerMap.accept).toBe('application/json');
  });

  it.each([
    ['an empty body', ''],
    ['a body that is not JSON', '<html>ok</html>'],
  ])('returns an empty object for a 2xx answer with %s', async (_name, body) => {
    host.answerNext({ status: 200, body });
    expect(await postJson(`${ORIGIN}/api`, {})).toEqual({});
  });

  it.each([
    ['an HTML page', '<html>ok</html>'],
    ['an empty body', ''],
    ['a JSON array', '[{"ok":true}]'],
    ['JSON null', 'null'],
  ])('with requireObject raises NotJsonAnswerError for a 2xx answer with %s', async (_name, body) => {
    host.answerNext({ status: 200, body });
    const error = await rejection<ApiError>(postJson(`${ORIGIN}/api`, {}, { requireObject: true }));
    expect(error).toBeInstanceOf(NotJsonAnswerError);
    expect(error.status).toBeUndefined();
    expect(error.payload).toBeUndefined();
  });

  it('with requireObject still returns an object answer and raises the usual error outside 2xx', async () => {
    host.answerNext({ status: 200, body: { ok: true } }, { status: 500, body: '<html>Internal</html>' });
    expect(await postJson(`${ORIGIN}/api`, {}, { requireObject: true })).toEqual({ ok: true });
    const error = await rejection<ApiError>(postJson(`${ORIGIN}/api`, {}, { requireObject: true }));
    expect(error).not.toBeInstanceOf(NotJsonAnswerError);
    expect(error.message).toBe('http_500');
  });

  it.each([
    [409, { error: 'login_taken' }, 'login_taken', { error: 'login_taken' }],
    [400, { error: 'bad_key', message: 'Неверный ключ' }, 'Неверный ключ', { error: 'bad_key', message: 'Неверный ключ' }],
    [500, '<html>Internal</html>', 'http_500', {}],
    [404, { message: '', error: '' }, 'http_404', { message: '', error: '' }],
  ])('status %i raises the message, else the error, else http_<status>', async (status, body, message, payload) => {
    host.answerNext({ status, body });
    const error = await rejection<ApiError>(postJson(`${ORIGIN}/api`, {}));
    expect(error).toBeInstanceOf(ApiError);
    expect(error.message).toBe(message);
    expect(error.payload).toEqual(payload);
    expect(error.status).toBe(status);
  });
});

describe('browserJson', () => {
  it("lets the caller's Accept win and raises without payload", async () => {
    const fetchMock = vi.fn(async () => new Response('{"error":"forbidden"}', { status: 403 }));
    vi.stubGlobal('fetch', fetchMock);
    const error = await rejection<ApiError>(browserJson(`${ORIGIN}/api/secret/x`, { headers: { Accept: 'text/plain' } }));
    expect(error.message).toBe('forbidden');
    expect(error.payload).toBeUndefined();
    const headers = new Headers((fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1].headers);
    expect(headers.get('accept')).toBe('text/plain');
  });
});

describe('readJsonLenient', () => {
  it.each([
    ['[1,2]', [1, 2]],
    ['  ', null],
    ['not json', null],
    ['{"a":1}', { a: 1 }],
  ])('reads %j as %j', async (body, expected) => {
    expect(await readJsonLenient(new Response(body))).toEqual(expected);
  });
});

describe('answer error words', () => {
  it('derive the text from the answer or the status', async () => {
    host.answerNext(
      { status: 422, body: { error: 'too_big', message: 'Файл велик' } },
      { status: 500, body: 'oops' },
      { status: 413, body: { message: 'ignored here', error: 'too_big' } },
      { status: 502, body: { message: 'only message' } },
    );
    const a = await apiRequest(`${ORIGIN}/api/a`);
    const b = await apiRequest(`${ORIGIN}/api/b`);
    const c = await apiRequest(`${ORIGIN}/api/c`);
    const d = await apiRequest(`${ORIGIN}/api/d`);
    expect((await answerMessageError(a, 'edit_http')).message).toBe('Файл велик');
    expect((await answerMessageError(b, 'delete_message_http')).message).toBe('delete_message_http_500');
    expect((await answerMessageError(b)).message).toBe('http_500');
    expect((await answerErrorWordError(c, 'upload_http')).message).toBe('too_big');
    expect((await answerErrorWordError(d, 'profile_avatar_http')).message).toBe('profile_avatar_http_502');
    expect(statusError('profile_http', 404).message).toBe('profile_http_404');
  });
});

describe('newClientId', () => {
  it('is prefix, time in ms and 8 base-36 characters', () => {
    const before = Date.now();
    const id = newClientId();
    const [prefix, time, random] = id.split('_');
    expect(prefix).toBe('kesta');
    expect(Number(time)).toBeGreaterThanOrEqual(before);
    expect(time).toMatch(/^\d{13}$/);
    expect(random).toMatch(/^[0-9a-z]{8}$/);
    expect(newClientId('media')).toMatch(/^media_\d{13}_[0-9a-z]{8}$/);
  });

  it('keeps 8 characters even when a random fraction renders short', () => {
    const random = vi.spyOn(Math, 'random').mockReturnValueOnce(0.5).mockReturnValue(0.123456789);
    expect(newClientId()).toMatch(/^kesta_\d+_[0-9a-z]{8}$/);
    random.mockRestore();
  });
});
