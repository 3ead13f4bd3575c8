// Small readers for the loosely shaped JSON the server sends, shared by the messaging normalisers,
// and the thin request wrappers the messaging operations use.
import type { JsonObject } from '../core/apiError';
import { apiRequest, type ApiResponse } from '../core/httpBridge';
import { answerObject } from '../core/rest';
import { apiRoot } from '../core/config';

export type { JsonObject };

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The value as an object to read members from; anything else reads as an empty object. */
export function asObject(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

function isAbsent(value: unknown): boolean {
  return value === null || value === undefined;
}

function isBlank(value: unknown): boolean {
  return isAbsent(value) || String(value).trim() === '';
}

/** The first member that is neither null nor absent (0, false and the empty text count as present). */
export function firstPresent(source: JsonObject, ...names: string[]): unknown {
  for (const name of names) {
    if (!isAbsent(source[name])) return source[name];
  }
  return undefined;
}

/** The first member whose text is not empty after trimming. */
export function firstNonEmpty(source: JsonObject, ...names: string[]): unknown {
  for (const name of names) {
    if (!isBlank(source[name])) return source[name];
  }
  return undefined;
}

/** The value as text; null and absent give the empty text. */
export function textOf(value: unknown): string {
  return isAbsent(value) ? '' : String(value);
}

/** The value as text, or null when it is null, absent or empty after trimming. */
export function textOrNull(value: unknown): string | null {
  return isBlank(value) ? null : String(value);
}

/** The value as a finite number, or the fallback. Numeric texts count; empty texts do not. */
export function numberOr<T>(value: unknown, fallback: T): number | T {
  if (isBlank(value) || typeof value === 'object') return fallback;
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

/** A size or duration: a number other than 0, else null. */
export function positiveOrNull(value: unknown): number | null {
  const number = numberOr(value, null);
  return number === 0 ? null : number;
}

/** True exactly when the value converts to the number 1 (1, "1", true). */
export function isOne(value: unknown): boolean {
  return (typeof value === 'number' || typeof value === 'string' || typeof value === 'boolean') && Number(value) === 1;
}

/** A moment in ms since the epoch from a date text or a number; 0 when it names none. */
export function dateMs(value: unknown): number {
  if (isBlank(value)) return 0;
  const ms = typeof value === 'number' ? value : new Date(String(value)).getTime();
  return Number.isFinite(ms) ? ms : 0;
}

/** An acting user's id as a JSON number (the decimal text converted). */
export function idNumber(id: string): number {
  return Number(id);
}

/** One path segment, percent-encoded so that no id can reach another path. */
export function seg(value: string | number): string {
  return encodeURIComponent(String(value));
}

/** A URL under the REST root: path segments already encoded, query values encoded here. */
export function apiUrl(path: string, query: Record<string, string | number> = {}): string {
  const pairs = Object.entries(query).map(([name, value]) => `${name}=${encodeURIComponent(String(value))}`);
  return `${apiRoot()}${path}${pairs.length > 0 ? `?${pairs.join('&')}` : ''}`;
}

/** GET expecting JSON. */
export function getJson(url: string): Promise<ApiResponse> {
  return apiRequest(url, { headers: { Accept: 'application/json' } });
}

/** A request with a method other than GET or the POST of postJson (PUT, PATCH, DELETE), with an optional JSON body. */
export function sendJson(method: string, url: string, body?: unknown): Promise<ApiResponse> {
  if (body === undefined) return apiRequest(url, { method, headers: { Accept: 'application/json' } });
  return apiRequest(url, {
    method,
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify(body),
  });
}

/** A multipart POST expecting JSON; the platform sets the content type with its boundary. */
export function postForm(url: string, form: FormData): Promise<ApiResponse> {
  return apiRequest(url, { method: 'POST', headers: { Accept: 'application/json' }, body: form });
}

/** The answer body as an object (an empty one when it is not a JSON object). */
export function bodyObject(response: ApiResponse): Promise<JsonObject> {
  return answerObject(response);
}

/** A picture for a multipart form under its own name, else the given fallback. */
export function namedFile(file: Blob, fallback: string): File {
  const name = (file as { name?: unknown }).name;
  const chosen = typeof name === 'string' && name.trim() !== '' ? name : fallback;
  return file instanceof File && file.name === chosen ? file : new File([file], chosen, { type: file.type });
}
