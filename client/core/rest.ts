// REST helpers over the two ways to the server: JSON posts through the host's bridge (postJson), the
// view's own fetch (browserJson), lenient JSON reading, the error words that endpoint functions raise for
// answers outside 2xx, and the client identifier.
import { ApiError, NotJsonAnswerError, type JsonObject } from './apiError';
import { addAuthorization, apiRequest, type ApiResponse } from './httpBridge';

// ---------------------------------------------------------------------------------------------------
// JSON helpers.

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The answer body as an object: parsed JSON, or an empty object when it is not a JSON object. */
export async function answerObject(response: { text(): Promise<string> }): Promise<JsonObject> {
  const parsed = parseJson(await response.text());
  return isObject(parsed) ? parsed : {};
}

function nonEmptyText(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  return value === '' ? null : value;
}

/** The answer's `message`, else its `error`, else null. */
function messageOrError(payload: JsonObject): string | null {
  return nonEmptyText(payload.message) ?? nonEmptyText(payload.error);
}

export interface PostJsonOptions {
  /** Raise NotJsonAnswerError for a 2xx answer whose body is not a JSON object, instead of reading it as empty. */
  requireObject?: boolean;
}

/**
 * POSTs the compact JSON of `body` and returns the parsed answer (an empty object when it is not
 * JSON, unless `requireObject`). An answer outside 2xx raises ApiError(message | error | "http_<status>")
 * with the parsed answer as payload.
 */
export async function postJson<T = JsonObject>(url: string, body: unknown, options: PostJsonOptions = {}): Promise<T> {
  const response = await apiRequest(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify(body),
  });
  const parsed = parseJson(await response.text());
  if (!response.ok) {
    const payload = isObject(parsed) ? parsed : {};
    throw new ApiError(messageOrError(payload) ?? `http_${response.status}`, { payload, status: response.status });
  }
  if (options.requireObject && !isObject(parsed)) throw new NotJsonAnswerError();
  return (parsed === undefined || parsed === null ? {} : parsed) as T;
}

/** Parses the body as JSON; null for an empty body or one that is not JSON. */
export async function readJsonLenient(response: { text(): Promise<string> }): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch {
    return null;
  }
  if (text.trim() === '') return null;
  const parsed = parseJson(text);
  return parsed === undefined ? null : parsed;
}

/**
 * A JSON request with the view's own fetch (no bridge, no timeout). `Accept: application/json` is put
 * in front of the caller's headers, so a caller's Accept wins. Failures raise ApiError without payload.
 */
export async function browserJson<T = JsonObject>(url: string, init: RequestInit = {}): Promise<T> {
  const headers = new Headers({ Accept: 'application/json' });
  new Headers(init.headers).forEach((value, name) => headers.set(name, value));
  addAuthorization(headers, url);
  const response = await fetch(url, { ...init, headers });
  const parsed = parseJson(await response.text());
  if (!response.ok) {
    const payload = isObject(parsed) ? parsed : {};
    throw new ApiError(messageOrError(payload) ?? `http_${response.status}`, { status: response.status });
  }
  return (parsed === undefined || parsed === null ? {} : parsed) as T;
}

// ---------------------------------------------------------------------------------------------------
// Error words of endpoint functions for answers outside 2xx.

/** "<word>_<status>", e.g. statusError("profile_http", 404) -> "profile_http_404"; the body is not read. */
export function statusError(word: string, status: number): ApiError {
  return new ApiError(`${word}_${status}`, { status });
}

/** The answer's `message`, else its `error`, else "<word>_<status>" (word "http" gives "http_404"). */
export async function answerMessageError(response: ApiResponse, word = 'http'): Promise<ApiError> {
  const payload = await answerObject(response);
  return new ApiError(messageOrError(payload) ?? `${word}_${response.status}`, { status: response.status });
}

/** The answer's `error`, else "<word>_<status>" (uploads: "upload_http", "profile_avatar_http", ...). */
export async function answerErrorWordError(response: ApiResponse, word: string): Promise<ApiError> {
  const payload = await answerObject(response);
  return new ApiError(nonEmptyText(payload.error) ?? `${word}_${response.status}`, { status: response.status });
}

// ---------------------------------------------------------------------------------------------------
// Client identifiers.

function randomBase36(count: number): string {
  let digits = '';
  while (digits.length < count) digits += Math.random().toString(36).slice(2);
  return digits.slice(0, count);
}

/** prefix + "_" + time in ms + "_" + 8 random base-36 characters. */
export function newClientId(prefix = 'kesta'): string {
  return `${prefix}_${Date.now()}_${randomBase36(8)}`;
}
