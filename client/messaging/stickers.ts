// The sticker catalogue and the data path of animated (Lottie) stickers: fetch through the host's
// HTTP bridge, inflate zlib or gzip data, fall back to plain JSON. A sticker file is small: the body
// read and the inflated text both stop at a limit, so a hostile file cannot hold the event loop or
// the memory of the view.
import { Inflate } from 'pako';
import { apiRequest } from '../core/httpBridge';
import { resolveServerUrl } from '../core/urls';
import { STICKER_BODY_LIMIT, STICKER_LAYER_LIMIT, STICKER_TEXT_LIMIT, countStickerLayers } from '../shared/stickerLimits';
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

/** The animation when it stays within the layer limit, else null. */
function withinLayerLimit(animation: Json | null, layerLimit: number): Json | null {
  return animation && countStickerLayers(animation, layerLimit) <= layerLimit ? animation : null;
}

export interface StickerLimits {
  text: number;
  layers: number;
}

const DEFAULT_LIMITS: StickerLimits = { text: STICKER_TEXT_LIMIT, layers: STICKER_LAYER_LIMIT };

/**
 * The Lottie animation in a sticker file: zlib or gzip data inflated (the header decides; raw
 * DEFLATE is refused), else the bytes as plain JSON; null when neither gives a JSON object, when the
 * text is past the text limit, or when the animation builds more layers than the layer limit.
 */
export function parseStickerData(bytes: Uint8Array, limits: Partial<StickerLimits> = {}): Json | null {
  const { text: textLimit, layers: layerLimit } = { ...DEFAULT_LIMITS, ...limits };
  let text: string | null;
  try {
    text = inflateText(bytes, textLimit);
  } catch {
    return null;
  }
  if (text === null) {
    if (bytes.length > textLimit) return null;
    text = new TextDecoder().decode(bytes);
  }
  try {
    return withinLayerLimit(parseAnimation(text), layerLimit);
  } catch {
    return null;
  }
}

/** The bytes of a sticker file, at most the body limit; raises when the file cannot be fetched. */
export async function readStickerFile(url: string): Promise<Uint8Array> {
  const response = await apiRequest(url, {
    headers: { Accept: 'application/json,*/*' },
    maxBodyBytes: STICKER_BODY_LIMIT,
  });
  return response.bytes();
}

/**
 * Fetches and parses a sticker file; null when it cannot be fetched or parsed or is past a limit. The
 * status is not looked at.
 */
export async function fetchStickerAnimation(url: string): Promise<Json | null> {
  try {
    return parseStickerData(await readStickerFile(url));
  } catch {
    return null;
  }
}
