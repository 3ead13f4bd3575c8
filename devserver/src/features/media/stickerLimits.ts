// What an animated (Lottie) sticker file may be: at most 64 KiB as stored, at most 2 MiB of JSON
// once inflated (or as plain JSON), and at most 1,000 layers, a nested composition's layers counted
// each time it is used. A file past any of them would cost every reader's window seconds to build.
import { gunzipSync, inflateSync } from 'node:zlib';

export const STICKER_FILE_LIMIT = 64 * 1024;
export const STICKER_JSON_LIMIT = 2 * 1024 * 1024;
export const STICKER_LAYER_LIMIT = 1000;

type Json = Record<string, unknown>;

/** The JSON text of a sticker file: gzip or zlib data inflated, else the bytes as they are; null past the limit. */
function stickerText(bytes: Uint8Array): string | null {
  try {
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) return gunzipSync(bytes, { maxOutputLength: STICKER_JSON_LIMIT }).toString('utf8');
    if (bytes[0] === 0x78) return inflateSync(bytes, { maxOutputLength: STICKER_JSON_LIMIT }).toString('utf8');
  } catch {
    return null;
  }
  return bytes.length <= STICKER_JSON_LIMIT ? Buffer.from(bytes).toString('utf8') : null;
}

/** The layers an animation builds, counted until past `limit`; a composition that uses itself is past it. */
export function countLayers(animation: Json, limit = STICKER_LAYER_LIMIT): number {
  const past = limit + 1;
  const compositions = new Map<string, unknown[]>();
  for (const asset of Array.isArray(animation.assets) ? (animation.assets as unknown[]) : []) {
    if (!asset || typeof asset !== 'object') continue;
    const { id, layers } = asset as Json;
    if ((typeof id === 'string' || typeof id === 'number') && Array.isArray(layers)) compositions.set(String(id), layers);
  }
  const counted = new Map<string, number>();
  const open = new Set<string>();
  const count = (layers: unknown[]): number => {
    let total = 0;
    for (const layer of layers) {
      total += 1;
      const ref = layer && typeof layer === 'object' ? (layer as Json).refId : undefined;
      const key = typeof ref === 'string' || typeof ref === 'number' ? String(ref) : null;
      const nested = key == null ? undefined : compositions.get(key);
      if (key != null && nested) {
        if (open.has(key)) return past;
        let inner = counted.get(key);
        if (inner === undefined) {
          open.add(key);
          inner = count(nested);
          open.delete(key);
          counted.set(key, inner);
        }
        total += inner;
      }
      if (total >= past) return past;
    }
    return total;
  };
  return count(Array.isArray(animation.layers) ? (animation.layers as unknown[]) : []);
}

/** Whether a sticker file keeps within the limits (and is a Lottie animation at all). */
export function stickerWithinLimits(bytes: Uint8Array): boolean {
  if (bytes.length === 0 || bytes.length > STICKER_FILE_LIMIT) return false;
  const text = stickerText(bytes);
  if (text == null) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return false;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return false;
  return countLayers(parsed as Json) <= STICKER_LAYER_LIMIT;
}
