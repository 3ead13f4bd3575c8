// Parsed sticker animations by address, shared by every view that shows the same sticker: one fetch
// and one parse per address, however many bubbles ask at once. The cache keeps the most recently used
// addresses up to a bound. A file that could not be fetched at all is forgotten so a later view tries
// again; a file that was fetched but refused (not an animation, past a limit) stays refused.
import { ApiError } from '../core/apiError';
import { parseStickerData, readStickerFile } from './stickers';

type Json = Record<string, unknown>;

export interface StickerCacheOptions {
  /** Reads the file's bytes; raises when the file cannot be fetched. */
  read(url: string): Promise<Uint8Array>;
  parse(bytes: Uint8Array): Json | null;
  /** The most addresses kept. */
  limit: number;
}

export interface StickerCache {
  /** The animation of the address, or null when it cannot be fetched or is refused. */
  get(url: string): Promise<Json | null>;
  /** The addresses kept, least recently used first. */
  addresses(): string[];
  clear(): void;
}

/** The most sticker animations kept in memory (each at most a few MiB once parsed). */
export const STICKER_CACHE_LIMIT = 32;

/** A failure that is an answer about the file itself, so asking again gives the same. */
function isFinal(error: unknown): boolean {
  return error instanceof ApiError && error.message === 'body_too_large';
}

export function createStickerCache(options: StickerCacheOptions): StickerCache {
  const entries = new Map<string, Promise<Json | null>>();

  function load(url: string): Promise<Json | null> {
    let reading: Promise<Uint8Array>;
    try {
      reading = options.read(url);
    } catch (error) {
      reading = Promise.reject(error as Error);
    }
    const entry: Promise<Json | null> = reading.then(
      (bytes) => options.parse(bytes),
      (error: unknown) => {
        if (!isFinal(error) && entries.get(url) === entry) entries.delete(url);
        return null;
      },
    );
    return entry;
  }

  return {
    get(url) {
      const entry = entries.get(url) ?? load(url);
      // Most recently used last: the first key is the one to drop.
      entries.delete(url);
      entries.set(url, entry);
      while (entries.size > options.limit) entries.delete(entries.keys().next().value as string);
      return entry;
    },
    addresses: () => [...entries.keys()],
    clear: () => entries.clear(),
  };
}

const shared = createStickerCache({ read: readStickerFile, parse: (bytes) => parseStickerData(bytes), limit: STICKER_CACHE_LIMIT });

/** The animation of a sticker address through the one cache of the interface. */
export function cachedStickerAnimation(url: string): Promise<Json | null> {
  return shared.get(url);
}

/** Empties the one cache (tests that reuse addresses across cases). */
export function clearStickerCache(): void {
  shared.clear();
}
