// Turning the addresses the server hands out into absolute addresses on the server origin.
import { serverOrigin } from './config';

const KEPT_MEDIA = /^(https?:\/\/|data:)/i;
const KEPT_SERVER = /^https?:\/\//i;
const SERVER_FOLDERS = /^(uploads|avatars|media|files|api)\//i;

/** Absolute address of a media file, or null for an empty, "null" or "undefined" value. */
export function resolveMediaUrl(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = String(value).trim().replace(/\\/g, '/');
  if (text === '' || text === 'null' || text === 'undefined') return null;
  if (KEPT_MEDIA.test(text)) return text;
  if (text.startsWith('/')) return serverOrigin() + text;
  if (SERVER_FOLDERS.test(text)) return `${serverOrigin()}/${text}`;
  return `${serverOrigin()}/avatars/${text}`;
}

/** Absolute address of a server path, or null for an empty value. */
export function resolveServerUrl(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = String(value).trim();
  if (text === '') return null;
  if (KEPT_SERVER.test(text)) return text;
  if (text.startsWith('/')) return serverOrigin() + text;
  return `${serverOrigin()}/${text}`;
}
