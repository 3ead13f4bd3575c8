// The sticker catalogue and the data path of animated (Lottie) stickers: fetch through the host's
// HTTP bridge, inflate zlib or gzip data, fall back to plain JSON. A sticker file is small: the body
// read and the inflated text both stop at a limit, so a hostile file cannot hold the event loop or
// the memory of the view.
import { Inflate } from 'pako';
import { apiRequest } from '../core/httpBridge';
import { resolveServerUrl } from '../core/urls';
import { catalogueId, firstText, getCatalogue, itemsMember, listOf } from './media';

export interface StickerItem {
  id: string;
  title: string;
  url: string;
  preview: string | null;
}

type Json = Record<string, unknown>;

export function normaliseSticker(raw: unknown): StickerItem | null {
  if (!raw || typeof raw !== 'object') return null;
  const item = raw as Json;
  const url = resolveServerUrl(firstText(item, 'url', 'file_url', 'file', 'anim_url'));
  if (!url) return null;
  return {
    id: catalogueId(item),
    title: firstText(item, 'title', 'emoji', 'name', 'file') ?? 'Стикер',
    url,
    preview: resolveServerUrl(firstText(item, 'preview_url', 'thumb_url', 'url', 'file_url', 'file')),
  };
}

/** The sticker catalogue; empty on an answer outside 2xx. */
export async function loadStickers(): Promise<StickerItem[]> {
  return listOf(itemsMember(await getCatalogue('/api/emojis')), normaliseSticker);
}

/** True for addresses of Lottie stickers: ending in ".json" or ".tgs", any case. */
export function isLottieUrl(url: string | null | undefined): boolean {
  return /\.(json|tgs)$/i.test((url ?? '').trim());
}

/** The most bytes of a sticker file read from the server. */
export const STICKER_BODY_LIMIT = 1024 * 1024;
/** The most bytes a compressed sticker may inflate to. */
export const STICKER_TEXT_LIMIT = 16 * 1024 * 1024;

const utf8 = new TextDecoder();

class TooLarge extends Error {}

/**
 * The UTF-8 text of zlib or gzip data (the header decides; raw DEFLATE is refused), inflated chunk by
 * chunk; null when the data is not a complete stream of either; TooLarge past `limit` bytes.
 */
function inflateText(bytes: Uint8Array, limit: number): string | null {
  const decoder = new TextDecoder();
  const parts: string[] = [];
  let total = 0;
  const inflator = new Inflate();
  inflator.onData = (chunk: Uint8Array) => {
    total += chunk.length;
    if (total > limit) throw new TooLarge();
    parts.push(decoder.decode(chunk, { stream: true }));
  };
  inflator.onEnd = () => undefined;
  try {
    inflator.push(bytes, true);
  } catch (error) {
    if (error instanceof TooLarge) throw error;
    return null;
  }
  if (!inflator.ended || inflator.err !== 0) return null;
  parts.push(decoder.decode());
  return parts.join('');
}

function parseAnimation(text: string): Json | null {
  const parsed = JSON.parse(text) as unknown;
  return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Json) : null;
}

/**
 * The Lottie animation in a sticker file: zlib or gzip data inflated (the header decides; raw
 * DEFLATE is refused), else the bytes as plain JSON; null when neither gives a JSON object, or when
 * the data inflates past `textLimit` bytes.
 */
export function parseStickerData(bytes: Uint8Array, textLimit: number = STICKER_TEXT_LIMIT): Json | null {
  try {
    const text = inflateText(bytes, textLimit);
    if (text !== null) return parseAnimation(text);
  } catch (error) {
    if (error instanceof TooLarge) return null;
    // Not JSON once inflated: try the bytes as they are.
  }
  try {
    return parseAnimation(utf8.decode(bytes));
  } catch {
    return null;
  }
}

/**
 * Fetches and parses a sticker file; null when it cannot be fetched or parsed or is past a limit. The
 * status is not looked at.
 */
export async function fetchStickerAnimation(url: string): Promise<Json | null> {
  try {
    const response = await apiRequest(url, {
      headers: { Accept: 'application/json,*/*' },
      maxBodyBytes: STICKER_BODY_LIMIT,
    });
    return parseStickerData(await response.bytes());
  } catch {
    return null;
  }
}
