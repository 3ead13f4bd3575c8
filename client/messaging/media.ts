// Media plumbing of direct chats, groups and channels: the encrypted upload, MIME-type guesses and
// attachment kinds, and the GIF catalogue.
import { serverOrigin } from '../core/config';
import { apiRequest, type ApiResponse } from '../core/httpBridge';
import { answerErrorWordError, readJsonLenient } from '../core/rest';
import { resolveServerUrl } from '../core/urls';
import { encryptUpload } from './cloudCrypto';
import { firstNonEmpty, textOrNull } from './wire';

export type AttachmentKind = 'gif' | 'image' | 'video' | 'audio' | 'doc';
export type UploadHint = 'image' | 'doc';

/** The members of an upload answer the client uses. */
export interface UploadAnswer {
  file_url: string;
  preview_url?: string | null;
  filename?: string | null;
  mime?: string | null;
  size?: number | null;
  [member: string]: unknown;
}

export interface GifCategory {
  id: string;
  title: string;
  count: number;
}

export interface GifItem {
  id: string;
  title: string;
  url: string;
  preview: string | null;
}

type Json = Record<string, unknown>;

const ACCEPT_JSON = { Accept: 'application/json' };

const DOC_TYPES: Array<[string, string]> = [
  ['.pdf', 'application/pdf'],
  ['.zip', 'application/zip'],
  ['.mp4', 'video/mp4'],
  ['.mp3', 'audio/mpeg'],
  ['.wav', 'audio/wav'],
  ['.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
  ['.doc', 'application/msword'],
];

const IMAGE_TYPES: Array<[string, string]> = [
  ['.png', 'image/png'],
  ['.webp', 'image/webp'],
  ['.gif', 'image/gif'],
];

/** MIME type of a file name, by its ending; the hint picks the image or the document table. */
export function guessMimeType(name: string | null | undefined, hint: string | null | undefined): string {
  const lower = (name ?? '').toLowerCase();
  const table = hint === 'image' ? IMAGE_TYPES : DOC_TYPES;
  for (const [ending, type] of table) if (lower.endsWith(ending)) return type;
  return hint === 'image' ? 'image/jpeg' : 'application/octet-stream';
}

/** The attachment kind of a local file from its MIME type and name. */
export function attachmentKindOf(file: { name?: string | null; type?: string | null }): AttachmentKind {
  const type = (file.type ?? '').toLowerCase();
  const name = (file.name ?? '').toLowerCase();
  if (type.startsWith('image/gif') || name.endsWith('.gif')) return 'gif';
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  return 'doc';
}

function isNamedFile(file: unknown): file is File {
  return typeof File !== 'undefined' && file instanceof File && file.name !== '';
}

export interface FormFile {
  name: string;
  type: string;
  bytes: Uint8Array;
}

/** A name or file name in a part header: quotes and line breaks escaped as the browser does. */
function headerName(text: string): string {
  return text.replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');
}

/**
 * A multipart/form-data body, laid out as the browser lays out a FormData, but written straight into one
 * buffer: a large file goes through no Blob and is copied once.
 */
export function multipartForm(fields: [string, string | FormFile][]): { bytes: Uint8Array<ArrayBuffer>; contentType: string } {
  const random = new Uint8Array(12);
  crypto.getRandomValues(random);
  const boundary = `----QirFormBoundary${Array.from(random, (b) => (b % 36).toString(36)).join('')}`;
  const encoder = new TextEncoder();
  const pieces: Uint8Array[] = [];
  for (const [name, value] of fields) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${headerName(name)}"`;
    if (typeof value === 'string') {
      pieces.push(encoder.encode(`${head}\r\n\r\n`), encoder.encode(value), encoder.encode('\r\n'));
    } else {
      head += `; filename="${headerName(value.name)}"\r\nContent-Type: ${value.type || 'application/octet-stream'}`;
      pieces.push(encoder.encode(`${head}\r\n\r\n`), value.bytes, encoder.encode('\r\n'));
    }
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(pieces.reduce((total, piece) => total + piece.length, 0));
  let offset = 0;
  for (const piece of pieces) {
    bytes.set(piece, offset);
    offset += piece.length;
  }
  return { bytes, contentType: `multipart/form-data; boundary=${boundary}` };
}

/**
 * Encrypts a file to the server key and uploads it. Fails with the answer's `error`, else
 * "upload_http_<status>", when the answer is outside 2xx or carries no `file_url`.
 */
export async function uploadFile(
  me: string,
  file: Blob | Uint8Array | ArrayBuffer,
  name?: string | null,
  hint: UploadHint = 'doc',
): Promise<UploadAnswer> {
  let fileName = (name ?? (file instanceof Blob ? (file as Partial<File>).name : '') ?? '').trim();
  if (!fileName) fileName = `upload_${Date.now()}${hint === 'image' ? '.jpg' : ''}`;
  const mime = (isNamedFile(file) && file.type) || guessMimeType(fileName, hint);
  const plain = file instanceof Uint8Array ? file : new Uint8Array(file instanceof Blob ? await file.arrayBuffer() : file);

  const encrypted = await encryptUpload(plain, fileName, mime);
  const env = encrypted.envelope;
  const form = multipartForm([
    ['file', { name: encrypted.name, type: encrypted.type, bytes: encrypted.bytes }],
    ['enc_media', '1'],
    ['enc_version', String(env.enc_version)],
    ['enc_key_id', env.enc_key_id],
    ['enc_session_id', env.enc_session_id],
    ['enc_nonce', env.enc_nonce],
    ['enc_aad', env.enc_aad],
    ['enc_client_public_jwk', JSON.stringify(env.enc_client_public_jwk)],
    ['orig_name', encrypted.origName],
    ['orig_mime', encrypted.origMime],
  ]);

  const url = `${serverOrigin()}/api/upload?user_id=${encodeURIComponent(me)}`;
  const headers = { ...ACCEPT_JSON, 'Content-Type': form.contentType };
  const response = await apiRequest(url, { method: 'POST', headers, body: form.bytes });
  if (!response.ok) throw await answerErrorWordError(response, 'upload_http');
  const answer = await jsonObject(response);
  const fileUrl = answer.file_url;
  if (typeof fileUrl !== 'string' || fileUrl === '') throw await answerErrorWordError(response, 'upload_http');
  return answer as UploadAnswer;
}

async function jsonObject(response: ApiResponse): Promise<Json> {
  const parsed = await readJsonLenient(response);
  return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Json) : {};
}

/** First member whose text is not empty after trimming, as text (blank candidates are skipped). */
export function firstText(source: Json, ...names: string[]): string | null {
  return textOrNull(firstNonEmpty(source, ...names));
}

/** An id from `id`, `slug`, `file`, else a random number as text. */
export function catalogueId(source: Json): string {
  return firstText(source, 'id', 'slug', 'file') ?? String(Math.random()).slice(2);
}

function normaliseCategory(raw: unknown): GifCategory | null {
  if (!raw || typeof raw !== 'object') return null;
  const item = raw as Json;
  const id = firstText(item, 'id', 'slug');
  if (!id) return null;
  const count = Number(item.gif_count);
  return {
    id,
    title: firstText(item, 'name_ru', 'title', 'name_en', 'name') ?? 'GIF',
    count: Number.isFinite(count) ? count : 0,
  };
}

export function normaliseGif(raw: unknown): GifItem | null {
  if (!raw || typeof raw !== 'object') return null;
  const item = raw as Json;
  const url = resolveServerUrl(firstText(item, 'url', 'file_url', 'file'));
  if (!url) return null;
  return {
    id: catalogueId(item),
    title: firstText(item, 'title_ru', 'title', 'title_en', 'name') ?? 'GIF',
    url,
    preview: resolveServerUrl(firstText(item, 'preview_url', 'thumb_url', 'url', 'file')),
  };
}

/** GET of a catalogue; null on an answer outside 2xx (transport failures are raised). */
export async function getCatalogue(path: string): Promise<unknown> {
  const response = await apiRequest(`${serverOrigin()}${path}`, { headers: ACCEPT_JSON });
  if (!response.ok) return null;
  return readJsonLenient(response);
}

export function listOf<T>(items: unknown, normalise: (raw: unknown) => T | null): T[] {
  if (!Array.isArray(items)) return [];
  return items.map(normalise).filter((entry): entry is T => entry !== null);
}

export function itemsMember(answer: unknown): unknown {
  return answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Json).items : undefined;
}

/** GIF categories; the answer is an array or an object with `items`. */
export async function loadGifCategories(): Promise<GifCategory[]> {
  const answer = await getCatalogue('/api/gif/categories');
  return listOf(Array.isArray(answer) ? answer : itemsMember(answer), normaliseCategory);
}

/** GIFs matching a query and/or a category (each sent only when not empty). */
export async function searchGifs(query?: string | null, categoryId?: string | null): Promise<GifItem[]> {
  const params = new URLSearchParams();
  const q = (query ?? '').trim();
  const category = (categoryId ?? '').trim();
  if (q) params.set('q', q);
  if (category) params.set('category_id', category);
  const search = params.toString();
  const answer = await getCatalogue(`/api/gifs${search ? `?${search}` : ''}`);
  return listOf(itemsMember(answer), normaliseGif);
}
