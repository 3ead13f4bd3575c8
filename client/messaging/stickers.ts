// The sticker catalogue and the data path of animated (Lottie) stickers: fetch through the host's
// HTTP bridge, inflate zlib or gzip data, fall back to plain JSON.
import { inflate } from 'pako';
import { apiRequest } from '../core/rest';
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

const utf8 = new TextDecoder();

function parseAnimation(text: string): Json | null {
  const parsed = JSON.parse(text) as unknown;
  return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Json) : null;
}

/**
 * The Lottie animation in a sticker file: zlib or gzip data inflated (the header decides; raw
 * DEFLATE is refused), else the bytes as plain JSON; null when neither gives a JSON object.
 */
export function parseStickerData(bytes: Uint8Array): Json | null {
  try {
    return parseAnimation(utf8.decode(inflate(bytes)));
  } catch {
    // Not compressed (or not JSON once inflated): try the bytes as they are.
  }
  try {
    return parseAnimation(utf8.decode(bytes));
  } catch {
    return null;
  }
}

/** Fetches and parses a sticker file; null when it cannot be fetched or parsed. The status is not looked at. */
export async function fetchStickerAnimation(url: string): Promise<Json | null> {
  try {
    const response = await apiRequest(url, { headers: { Accept: 'application/json,*/*' } });
    return parseStickerData(await response.bytes());
  } catch {
    return null;
  }
}
