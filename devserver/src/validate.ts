// Input checks shared by the routes: each refusal is a 400 with an `error` word.
import { HttpError, parseId } from './context';

export type Json = Record<string, unknown>;

/** The JSON body as an object; anything else is refused. */
export function bodyObject(body: unknown): Json {
  if (body === undefined) return {};
  if (body === null || typeof body !== 'object' || Array.isArray(body) || body instanceof Request) {
    throw new HttpError(400, 'bad_body');
  }
  return body as Json;
}

/** A text member: trimmed, at most `max` characters; null when absent or empty unless required. */
export function optText(value: unknown, field: string, max = 4000): string | null {
  if (value === undefined || value === null) return null;
  if (typeof value === 'number' || typeof value === 'boolean') value = String(value);
  if (typeof value !== 'string') throw new HttpError(400, `bad_${field}`);
  const t = value.trim();
  if (t.length > max) throw new HttpError(400, `${field}_too_long`);
  return t === '' ? null : t;
}

/**
 * A name as stored: without control characters, direction marks, embeddings and isolates, or
 * invisible spaces, which would let a name reorder or hide the text around it wherever it is shown.
 */
export function withoutMarks(text: string): string {
  // eslint-disable-next-line no-control-regex -- these characters are exactly what a name must not keep
  return text.replace(/[\u0000-\u001f\u007f-\u009f\u061c\u200b\u200e\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g, '').trim();
}

/** A name member: as `reqText`, its marks removed (a name of marks alone is missing). */
export function reqName(value: unknown, field: string, max: number): string {
  const name = withoutMarks(reqText(value, field, max));
  if (name === '') throw new HttpError(400, `${field}_required`);
  return name;
}

export function reqText(value: unknown, field: string, max = 4000): string {
  const t = optText(value, field, max);
  if (t == null) throw new HttpError(400, `${field}_required`);
  return t;
}

/** A positive id from a number or decimal text; 400 `<field>_required` otherwise. */
export function reqId(value: unknown, field: string): number {
  const id = parseId(value);
  if (id == null) throw new HttpError(400, `${field}_required`);
  return id;
}

/** Truthiness of flags sent as true/false, 1/0 or "1"/"0"/"true"/"false". */
export function flag(value: unknown): boolean {
  if (typeof value === 'string') return value === '1' || value.toLowerCase() === 'true';
  return value === true || value === 1;
}

/** A whole number within bounds or null; other values are refused. */
export function optInt(value: unknown, field: string, min: number, max: number): number | null {
  if (value === undefined || value === null || value === '') return null;
  const n = typeof value === 'string' ? Number(value.trim()) : value;
  if (typeof n !== 'number' || !Number.isSafeInteger(n) || n < min || n > max) {
    throw new HttpError(400, `bad_${field}`);
  }
  return n;
}

export function optNumber(value: unknown, field: string, min: number, max: number): number | null {
  if (value === undefined || value === null || value === '') return null;
  const n = typeof value === 'string' ? Number(value.trim()) : value;
  if (typeof n !== 'number' || !Number.isFinite(n) || n < min || n > max) throw new HttpError(400, `bad_${field}`);
  return n;
}

/** A query limit within 1..max, `fallback` when absent. */
export function limitParam(value: string | undefined, fallback: number, max: number): number {
  if (value === undefined || value === '') return fallback;
  const n = Number(value);
  if (!Number.isSafeInteger(n) || n < 1) throw new HttpError(400, 'bad_limit');
  return Math.min(n, max);
}
