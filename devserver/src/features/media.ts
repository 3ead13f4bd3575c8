// Media: encrypted uploads, the stored-file folders, and the GIF and sticker catalogues.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { HttpError, type ApiRequest, type ApiResult, type ServerContext } from '../context';
import { UploadStore } from '../store/uploads';
import { DEFAULT_STORAGE_QUOTA } from '../rateLimit';
import { seedCatalogue, searchCatalogue, type Catalogue } from './media/catalogue';
import { PUBLIC_FOLDERS, contentTypeOf, resolvePublicPath, staysInside, storedExtension, type PublicFolder } from './media/files';
import { readUpload } from './media/upload';

/** Types an upload's own MIME type may be served with; anything else is served by its extension. */
const SERVABLE_TYPE = /^(image\/(png|jpeg|gif|webp|bmp)|audio\/[a-z0-9.+-]+|video\/[a-z0-9.+-]+|application\/pdf)$/;

const uploadStores = new WeakMap<ServerContext, UploadStore>();

function uploadStore(ctx: ServerContext): UploadStore {
  let store = uploadStores.get(ctx);
  if (!store) {
    store = new UploadStore(ctx.db);
    uploadStores.set(ctx, store);
  }
  return store;
}

/**
 * The origin the client reached us on, for absolute file addresses: the Host header when it is a
 * plain host[:port], else localhost with our port.
 */
export function publicOrigin(ctx: ServerContext, req: ApiRequest): string {
  const host = req.headers.host;
  if (typeof host === 'string' && /^([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$/.test(host)) {
    return `https://${host}`;
  }
  const port = req.raw.socket.localPort ?? ctx.config.port;
  return `https://localhost:${port}`;
}

/**
 * Writes bytes to a new file with an unguessable name in a public folder and records it.
 * Returns the public path ("/uploads/…").
 */
export function storeFile(
  ctx: ServerContext,
  folder: PublicFolder,
  bytes: Uint8Array,
  meta: { userId: number; origName: string; mime: string; encrypted: boolean; prefix?: string },
): string {
  const ext = storedExtension(meta.origName, meta.mime);
  const name = `${meta.prefix ?? ''}${crypto.randomBytes(16).toString('hex')}${ext}`;
  const publicPath = `/${folder}/${name}`;
  const file = resolvePublicPath(ctx.dirs.root, publicPath);
  if (!file) throw new Error(`unsafe stored name ${publicPath}`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes, { flag: 'wx' });
  try {
    uploadStore(ctx).add({
      user_id: meta.userId,
      path: publicPath,
      orig_name: meta.origName,
      mime: meta.mime,
      size: bytes.length,
      encrypted: meta.encrypted ? 1 : 0,
    });
  } catch (err) {
    fs.rmSync(file, { force: true });
    throw err;
  }
  return publicPath;
}

/** The public path of an address of ours ("https://host/uploads/x", "/uploads/x"), else null. */
function publicPathOf(address: string): string | null {
  let p = address.trim();
  if (/^https?:\/\//i.test(p)) {
    try {
      p = new URL(p).pathname;
    } catch {
      return null;
    }
  }
  return p.startsWith('/') ? p : null;
}

/** Removes stored files (by address) that belong to one of the given users; others are left alone. */
export function forgetUploads(ctx: ServerContext, addresses: Iterable<string>, owners: number[]): void {
  const uploads = uploadStore(ctx);
  for (const address of addresses) {
    const publicPath = publicPathOf(address);
    const row = publicPath ? uploads.byPath(publicPath) : null;
    if (!row || !owners.includes(row.user_id)) continue;
    const file = resolvePublicPath(ctx.dirs.root, row.path);
    if (file) fs.rmSync(file, { force: true });
    uploads.remove(row.id);
  }
}

/** Removes stored files by their public paths (their upload records are already gone). */
export function forgetFiles(ctx: ServerContext, publicPaths: Iterable<string>): void {
  for (const publicPath of publicPaths) {
    const file = resolvePublicPath(ctx.dirs.root, publicPath);
    if (file) fs.rmSync(file, { force: true });
  }
}

function parseRange(header: string | undefined, size: number): { start: number; end: number } | 'invalid' | null {
  // A range in another unit than bytes is ignored: the whole file is served.
  if (!header || !/^bytes=/i.test(header.trim())) return null;
  const m = /^bytes=(\d*)-(\d*)$/i.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return 'invalid';
  let start: number;
  let end: number;
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0) return 'invalid';
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start > end || start >= size) return 'invalid';
  return { start, end };
}

async function serveStored(ctx: ServerContext, uploads: UploadStore, req: ApiRequest): Promise<ApiResult> {
  const rawPath = (req.raw.url ?? '').split('?')[0];
  const file = resolvePublicPath(ctx.dirs.root, rawPath);
  if (!file) throw new HttpError(400, 'bad_path');
  if (!(await staysInside(ctx.dirs.root, file))) throw new HttpError(404, 'not_found');
  const stat = await fs.promises.stat(file).catch(() => null);
  if (!stat || !stat.isFile()) throw new HttpError(404, 'not_found');

  const recorded = uploads.byPath(path.posix.normalize(decodeURIComponent(rawPath)));
  const type = recorded && SERVABLE_TYPE.test(recorded.mime) ? recorded.mime : contentTypeOf(file);
  const headers: Record<string, string> = {
    'Content-Type': type,
    'Accept-Ranges': 'bytes',
    'Cache-Control': 'public, max-age=3600',
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; sandbox",
    'Cross-Origin-Resource-Policy': 'cross-origin',
  };
  const range = parseRange(typeof req.headers.range === 'string' ? req.headers.range : undefined, stat.size);
  if (range === 'invalid') {
    return { status: 416, body: '', headers: { ...headers, 'Content-Range': `bytes */${stat.size}` } };
  }
  if (range) {
    return {
      status: 206,
      body: fs.createReadStream(file, range),
      headers: {
        ...headers,
        'Content-Range': `bytes ${range.start}-${range.end}/${stat.size}`,
        'Content-Length': String(range.end - range.start + 1),
      },
    };
  }
  return { body: fs.createReadStream(file), headers: { ...headers, 'Content-Length': String(stat.size) } };
}

const catalogues = new WeakMap<ServerContext, Catalogue>();

/** The server's GIF and sticker catalogue, its files written on first use. */
export function catalogueOf(ctx: ServerContext): Catalogue {
  let catalogue = catalogues.get(ctx);
  if (!catalogue) {
    catalogue = seedCatalogue(ctx.dirs.root);
    catalogues.set(ctx, catalogue);
  }
  return catalogue;
}

export function register(ctx: ServerContext): void {
  const uploads = uploadStore(ctx);
  const loadCatalogue = (): Catalogue => catalogueOf(ctx);
  loadCatalogue();

  for (const folder of PUBLIC_FOLDERS) {
    ctx.route('GET', `/${folder}/*`, (req) => serveStored(ctx, uploads, req), { public: true });
  }

  ctx.route('GET', '/api/gif/categories', () => ({ json: { items: loadCatalogue().categories } }), { public: true });

  ctx.route(
    'GET',
    '/api/gifs',
    (req) => {
      const q = (req.query.q ?? '').slice(0, 200);
      const category = (req.query.category_id ?? '').slice(0, 100);
      const items = searchCatalogue(loadCatalogue(), q, category);
      return { json: { items, total: items.length } };
    },
    { public: true },
  );

  ctx.route('GET', '/api/emojis', () => ({ json: { items: loadCatalogue().stickers } }), { public: true });

  ctx.route('POST', '/api/upload', async (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    ctx.limiter.account('uploads', me);
    const upload = await readUpload(ctx, req);
    ctx.limiter.account('upload-bytes', me, '', upload.bytes.length);
    const quota = ctx.config.storageQuota ?? DEFAULT_STORAGE_QUOTA;
    if (uploads.storedBy(me) + upload.bytes.length > quota) throw new HttpError(413, 'storage_quota_exceeded');
    const publicPath = storeFile(ctx, 'uploads', upload.bytes, {
      userId: me,
      origName: upload.name,
      mime: upload.mime,
      encrypted: upload.encrypted,
    });
    const url = `${publicOrigin(ctx, req)}${publicPath}`;
    return {
      json: {
        ok: true,
        file_url: url,
        url,
        path: publicPath,
        preview_url: upload.mime.startsWith('image/') ? url : null,
        filename: upload.name,
        mime: upload.mime,
        size: upload.bytes.length,
      },
    };
  });
}
