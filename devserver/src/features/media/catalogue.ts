// The GIF and sticker catalogue: seed files written into the data directory at start, and the
// listings the catalogue endpoints answer.

import fs from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { GIF_CATEGORIES, renderGif, seedGifs, seedStickers } from './seedArt';
import { stickerWithinLimits } from './stickerLimits';

export interface GifCategoryEntry {
  id: string;
  slug: string;
  name_ru: string;
  name_en: string;
  gif_count: number;
}

export interface GifEntry {
  id: string;
  slug: string;
  category_id: string;
  title_ru: string;
  title_en: string;
  url: string;
  preview_url: string;
}

export interface StickerEntry {
  id: string;
  title: string;
  emoji: string;
  url: string;
  preview_url: string;
  json_url: string;
  tgs_url: string;
}

export interface Catalogue {
  categories: GifCategoryEntry[];
  gifs: GifEntry[];
  stickers: StickerEntry[];
}

/** Writes the seed GIFs and stickers (Lottie JSON and its gzip .tgs form) and lists them. */
export function seedCatalogue(dataDir: string): Catalogue {
  const gifDir = path.join(dataDir, 'gifs');
  const stickerDir = path.join(dataDir, 'media', 'stickers');
  fs.mkdirSync(gifDir, { recursive: true });
  fs.mkdirSync(stickerDir, { recursive: true });

  const gifs: GifEntry[] = [];
  for (const gif of seedGifs()) {
    fs.writeFileSync(path.join(gifDir, `${gif.slug}.gif`), renderGif(gif));
    const url = `/gifs/${gif.slug}.gif`;
    gifs.push({
      id: gif.slug,
      slug: gif.slug,
      category_id: gif.category,
      title_ru: gif.titleRu,
      title_en: gif.titleEn,
      url,
      preview_url: url,
    });
  }

  const stickers: StickerEntry[] = [];
  for (const sticker of seedStickers()) {
    const json = Buffer.from(JSON.stringify(sticker.lottie), 'utf8');
    const tgs = gzipSync(json);
    // A sticker past the limits every reader holds it to is left out of the catalogue.
    if (!stickerWithinLimits(json) || !stickerWithinLimits(tgs)) continue;
    fs.writeFileSync(path.join(stickerDir, `${sticker.slug}.json`), json);
    fs.writeFileSync(path.join(stickerDir, `${sticker.slug}.tgs`), tgs);
    const jsonUrl = `/media/stickers/${sticker.slug}.json`;
    const tgsUrl = `/media/stickers/${sticker.slug}.tgs`;
    const url = sticker.listed === 'tgs' ? tgsUrl : jsonUrl;
    stickers.push({
      id: sticker.slug,
      title: sticker.title,
      emoji: sticker.emoji,
      url,
      preview_url: url,
      json_url: jsonUrl,
      tgs_url: tgsUrl,
    });
  }

  const categories = GIF_CATEGORIES.map((c) => ({
    id: c.slug,
    slug: c.slug,
    name_ru: c.nameRu,
    name_en: c.nameEn,
    gif_count: gifs.filter((g) => g.category_id === c.slug).length,
  }));
  return { categories, gifs, stickers };
}

/** GIFs of a category (when given) whose Russian or English title or slug contains the query. */
export function searchCatalogue(catalogue: Catalogue, query: string, categoryId: string): GifEntry[] {
  const q = query.trim().toLocaleLowerCase('ru-RU');
  const category = categoryId.trim();
  return catalogue.gifs.filter(
    (g) =>
      (!category || g.category_id === category) &&
      (!q || [g.title_ru, g.title_en, g.slug].some((t) => t.toLocaleLowerCase('ru-RU').includes(q))),
  );
}

/** The paths of every catalogue sticker file ("/media/stickers/x.tgs"): the only addresses a sticker may have. */
export function stickerPaths(catalogue: Catalogue): Set<string> {
  return new Set(catalogue.stickers.flatMap((s) => [s.url, s.preview_url, s.json_url, s.tgs_url]));
}
