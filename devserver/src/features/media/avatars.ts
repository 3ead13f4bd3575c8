// Avatars of groups and channels: pictures checked by their first bytes, stored under avatars/.
import fs from 'node:fs';
import path from 'node:path';
import { HttpError, type ServerContext } from '../../context';
import { randomFileStem } from '../../secrets';

/** Image type by its first bytes; anything else is refused as an avatar. */
export function imageExtension(bytes: Uint8Array): string | null {
  const b = Buffer.from(bytes.buffer, bytes.byteOffset, Math.min(bytes.byteLength, 12));
  if (b.length >= 8 && b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return '.png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return '.jpg';
  if (b.length >= 6 && (b.toString('latin1', 0, 6) === 'GIF87a' || b.toString('latin1', 0, 6) === 'GIF89a')) return '.gif';
  if (b.length >= 12 && b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WEBP') return '.webp';
  return null;
}

/** Writes an avatar picture under the data directory's avatars/ and returns its address. */
export async function storeAvatar(ctx: ServerContext, file: FormDataEntryValue | null): Promise<string> {
  if (!file || typeof file === 'string') throw new HttpError(400, 'file_required');
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.byteLength === 0) throw new HttpError(400, 'file_required');
  const ext = imageExtension(bytes);
  if (!ext) throw new HttpError(400, 'bad_image');
  const name = `${randomFileStem()}${ext}`;
  fs.writeFileSync(path.join(ctx.dirs.avatars, name), bytes, { flag: 'wx' });
  return `/avatars/${name}`;
}
