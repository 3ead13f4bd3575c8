// Stored files: the public folders under the data directory, safe resolution of request paths
// into them, and content types.

import { promises as fs } from 'node:fs';
import path from 'node:path';
import { uploadExtension } from '../../../../client/shared/cryptoScheme';

/** Public folders of the data directory, each served under "/" + its name. */
export const PUBLIC_FOLDERS = ['uploads', 'avatars', 'media', 'files', 'gifs'] as const;
export type PublicFolder = (typeof PUBLIC_FOLDERS)[number];

const SEGMENT = /^[A-Za-z0-9_][A-Za-z0-9._-]{0,199}$/;

/**
 * Maps a request path such as "/uploads/2026/ab.png" to a file inside dataDir, or null when the
 * path is not a stored-file address or could leave its folder: encoded separators, NUL, dot
 * segments, backslashes and anything outside a plain file-name alphabet are refused outright.
 */
export function resolvePublicPath(dataDir: string, requestPath: string): string | null {
  if (requestPath.length > 1024) return null;
  if (/%(2f|5c|00|2e)/i.test(requestPath)) return null;
  let decoded: string;
  try {
    decoded = decodeURIComponent(requestPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return null;
  const parts = decoded.split('/');
  if (parts[0] !== '') return null;
  const [folder, ...rest] = parts.slice(1);
  if (!(PUBLIC_FOLDERS as readonly string[]).includes(folder) || rest.length === 0) return null;
  if (!rest.every((segment) => SEGMENT.test(segment) && !/^\.+$/.test(segment))) return null;
  const root = path.resolve(dataDir, folder);
  const target = path.resolve(root, ...rest);
  if (!target.startsWith(root + path.sep)) return null;
  return target;
}

/**
 * A media address a message may carry: a path to one of our stored files or catalogue entries
 * ("/uploads/x.png", "gifs/cat.gif"), or the same as an absolute https address on the host the
 * client reached us on. Addresses of other hosts, other schemes (data:, javascript:) and paths
 * outside the public folders are refused: a reader's client would otherwise contact whatever host a
 * sender named.
 */
export function isOwnFileAddress(dataDir: string, address: string, ownHost: string | undefined): boolean {
  let p = address;
  if (/^https?:\/\//i.test(p)) {
    let url: URL;
    try {
      url = new URL(p);
    } catch {
      return false;
    }
    if (url.protocol !== 'https:' || url.username || url.password || !ownHost || url.host !== ownHost.toLowerCase()) return false;
    if (url.search || url.hash) return false;
    p = url.pathname;
  } else if (/^[a-z][a-z0-9+.-]*:/i.test(p)) {
    return false;
  } else if (!p.startsWith('/')) {
    p = `/${p}`;
  }
  return resolvePublicPath(dataDir, p) != null;
}

/** True when the real location of file (symbolic links followed) is inside dataDir's folder. */
export async function staysInside(dataDir: string, file: string): Promise<boolean> {
  try {
    const [realRoot, realFile] = await Promise.all([fs.realpath(dataDir), fs.realpath(file)]);
    return realFile.startsWith(realRoot + path.sep);
  } catch {
    return false;
  }
}

const TYPES: Record<string, string> = {
  '.gif': 'image/gif',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.bmp': 'image/bmp',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.tgs': 'application/x-tgsticker',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.mov': 'video/quicktime',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/wav',
  '.ogg': 'audio/ogg',
  '.oga': 'audio/ogg',
  '.m4a': 'audio/mp4',
  '.pdf': 'application/pdf',
  '.zip': 'application/zip',
  '.txt': 'text/plain; charset=utf-8',
  '.doc': 'application/msword',
  '.docx': 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
};

export function contentTypeOf(file: string): string {
  return TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
}

/**
 * The extension a stored file gets: the upload naming rule's extension when it is a plain short
 * one, else the rule's guess from the MIME type alone. Never anything that could change the folder.
 */
export function storedExtension(originalName: string, mime: string): string {
  const ext = uploadExtension(originalName, mime);
  return /^\.[a-z0-9]{1,8}$/.test(ext) ? ext : uploadExtension('', mime);
}
