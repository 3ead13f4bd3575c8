// What an animated (Lottie) sticker file may be: at most 64 KiB as stored, at most 2 MiB of JSON
// once inflated (or as plain JSON), and at most 1,000 layers, a nested composition's layers counted
// each time it is used. A file past any of them would cost every reader's window seconds to build.
import { gunzipSync, inflateSync } from 'node:zlib';

import { STICKER_BODY_LIMIT, STICKER_LAYER_LIMIT, STICKER_TEXT_LIMIT, countStickerLayers } from '../../../../client/shared/stickerLimits';

type Json = Record<string, unknown>;

/** The JSON text of a sticker file: gzip or zlib data inflated, else the bytes as they are; null past the limit. */
function stickerText(bytes: Uint8Array): string | null {
  try {
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) return gunzipSync(bytes, { maxOutputLength: STICKER_TEXT_LIMIT }).toString('utf8');
    if (bytes[0] === 0x78) return inflateSync(bytes, { maxOutputLength: STICKER_TEXT_LIMIT }).toString('utf8');
  } catch {
    return null;
  }
  return bytes.length <= STICKER_TEXT_LIMIT ? Buffer.from(bytes).toString('utf8') : null;
}

/** Whether a sticker file keeps within the limits (and is a Lottie animation at all). */
export function stickerWithinLimits(bytes: Uint8Array): boolean {
  if (bytes.length === 0 || bytes.length > STICKER_BODY_LIMIT) return false;
  const text = stickerText(bytes);
  if (text == null) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return false;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return false;
  return countStickerLayers(parsed as Json) <= STICKER_LAYER_LIMIT;
}
