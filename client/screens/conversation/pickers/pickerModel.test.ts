import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GifCategory, GifItem } from '../../../messaging/media';
import type { StickerItem } from '../../../messaging/stickers';
import { deferred } from '../../../testing/deferred';
import {
  EMOJI,
  GIF_LOAD_FAILED,
  GIF_PAGE,
  GIF_QUERY_DELAY_MS,
  STICKER_LOAD_FAILED,
  STICKER_PAGE,
  createPickerModel,
  gifTilePicture,
  nearEnd,
  type PickerServices,
} from './pickerModel';

function gifs(n: number, prefix = 'g'): GifItem[] {
  return Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, title: `t${i}`, url: `https://s/${prefix}${i}.gif`, preview: null }));
}

function stickers(n: number): StickerItem[] {
  return Array.from({ length: n }, (_, i) => ({ id: `s${i}`, title: `s${i}`, url: `https://s/${i}.tgs`, preview: null }));
}

const CATEGORIES: GifCategory[] = [{ id: 'cats', title: 'Коты', count: 3 }];

function setup(over: Partial<PickerServices> = {}) {
  const services: PickerServices = {
    loadStickers: vi.fn(async () => stickers(3)),
    loadGifCategories: vi.fn(async () => CATEGORIES),
    searchGifs: vi.fn(async (q: string, c: string | null) => gifs(2, `${c ?? ''}${q}`)),
    ...over,
  };
  const picked = { emoji: vi.fn(), sticker: vi.fn(), gif: vi.fn() };
  const model = createPickerModel(services, picked);
  return { model, services, picked, s: () => model.getSnapshot() };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.useRealTimers());

it('lists the sixty emoji in their fixed order; picking one keeps the picker open', () => {
  expect(EMOJI).toHaveLength(60);
  expect([EMOJI[0], EMOJI[29], EMOJI[59]]).toEqual(['😀', '❤️', '🩵']);
  const m = setup();
  m.model.openPicker('sticker');
  m.model.openPicker();
  expect(m.s().tab).toBe('emoji');
  m.model.pickEmoji('🔥');
  expect(m.picked.emoji).toHaveBeenCalledWith('🔥');
  expect(m.s().open).toBe(true);
});

describe('stickers', () => {
  it('loads once per workspace, and a pick closes the picker', async () => {
    const m = setup();
    m.model.openPicker('sticker');
    expect(m.s().stickerLoading).toBe(true);
    await settle();
    m.model.setTab('emoji');
    m.model.setTab('sticker');
    await settle();
    expect(m.services.loadStickers).toHaveBeenCalledTimes(1);
    expect(m.s()).toMatchObject({ stickerLoading: false, stickers: stickers(3) });
    m.model.pickSticker(m.s().stickers[1]);
    expect(m.picked.sticker).toHaveBeenCalledWith(stickers(3)[1]);
    expect(m.s().open).toBe(false);
  });

  it('a failed load shows its text and is tried again the next time', async () => {
    const m = setup({ loadStickers: vi.fn().mockRejectedValueOnce(new Error('x')).mockResolvedValue(stickers(1)) });
    m.model.openPicker('sticker');
    await settle();
    expect(m.s()).toMatchObject({ stickerError: STICKER_LOAD_FAILED, stickers: [], stickerLoading: false });
    m.model.setTab('sticker');
    await settle();
    expect(m.s()).toMatchObject({ stickerError: '', stickers: stickers(1) });
  });

  it('draws 24 more each time the end is reached, up to the number available', async () => {
    const m = setup({ loadStickers: vi.fn(async () => stickers(60)) });
    m.model.openPicker('sticker');
    await settle();
    const shown = [m.s().stickersShown];
    for (let i = 0; i < 3; i += 1) {
      m.model.showMore('sticker');
      shown.push(m.s().stickersShown);
    }
    expect(shown).toEqual([STICKER_PAGE, 48, 60, 60]);
  });
});

describe('GIFs', () => {
  it('keeps the categories and the results per category and query', async () => {
    const m = setup();
    m.model.openPicker('gif');
    await settle();
    m.model.setGifCategory('cats');
    await settle();
    expect(m.s().gifs.map((g) => g.id)).toEqual(['cats0', 'cats1']);
    m.model.setGifCategory(null);
    await settle();
    m.model.close();
    m.model.openPicker('gif');
    await settle();
    expect(m.services.loadGifCategories).toHaveBeenCalledTimes(1);
    expect(vi.mocked(m.services.searchGifs).mock.calls).toEqual([
      ['', null],
      ['', 'cats'],
    ]);
    expect(m.s()).toMatchObject({ categories: CATEGORIES, gifLoading: false, gifError: '' });
  });

  it('uses the trimmed query after the typing pause only', async () => {
    vi.useFakeTimers();
    const m = setup();
    m.model.openPicker('gif');
    await vi.advanceTimersByTimeAsync(0);
    m.model.setGifInput('к');
    m.model.setGifInput(' кот ');
    await vi.advanceTimersByTimeAsync(GIF_QUERY_DELAY_MS - 1);
    expect(m.services.searchGifs).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(vi.mocked(m.services.searchGifs).mock.calls.at(-1)).toEqual(['кот', null]);
    expect(m.s().gifs[0].id).toBe('кот0');
  });

  it('drops a load overtaken by a newer query, a tab switch or a close', async () => {
    const slow = deferred<GifItem[]>();
    const m = setup({
      searchGifs: vi.fn(async (_q: string, c: string | null) => (c === null ? slow.promise : gifs(1, 'new'))),
    });
    m.model.openPicker('gif');
    await settle();
    m.model.setGifCategory('cats');
    await settle();
    slow.resolve(gifs(5, 'old'));
    await settle();
    expect(m.s().gifs.map((g) => g.id)).toEqual(['new0']);

    const late = deferred<StickerItem[]>();
    vi.mocked(m.services.loadStickers).mockReturnValueOnce(late.promise);
    m.model.setTab('sticker');
    m.model.close();
    late.resolve(stickers(2));
    await settle();
    expect(m.s()).toMatchObject({ stickers: [], stickerLoading: false, open: false });
  });

  it('a failed load shows its text with empty categories and results', async () => {
    const m = setup({ searchGifs: vi.fn(async () => Promise.reject(new Error('request_timeout'))) });
    m.model.openPicker('gif');
    await settle();
    expect(m.s()).toMatchObject({ gifError: GIF_LOAD_FAILED, categories: [], gifs: [], gifLoading: false });
  });

  it('scrolling to the end draws 18 more tiles each time until all are drawn', async () => {
    const m = setup({ searchGifs: vi.fn(async () => gifs(40)) });
    m.model.openPicker('gif');
    await settle();
    const shown = [m.s().gifsShown];
    for (let i = 0; i < 3; i += 1) {
      m.model.showMore('gif');
      shown.push(m.s().gifsShown);
    }
    expect(shown).toEqual([GIF_PAGE, 36, 40, 40]);
  });

  it.each([
    ['a preview, then the full address, then the title', 'https://s/p.gif', ['https://s/p.gif', 'https://s/f.gif', null]],
    ['no preview: the title right after the full address', null, ['https://s/f.gif', null, null]],
    ['a preview equal to the full address', 'https://s/f.gif', ['https://s/f.gif', null, null]],
  ])('a failing tile shows %s', (_name, preview, pictures) => {
    const m = setup();
    const gif: GifItem = { id: 'x', title: 'кот', url: 'https://s/f.gif', preview };
    const seen = [gifTilePicture(gif, m.s().gifFailures.x ?? 0)];
    for (let i = 0; i < 2; i += 1) {
      m.model.gifPictureFailed(gif);
      seen.push(gifTilePicture(gif, m.s().gifFailures.x ?? 0));
    }
    expect(seen).toEqual(pictures);
  });

  it('a pick hands the GIF on and closes the picker', async () => {
    const m = setup();
    m.model.openPicker('gif');
    await settle();
    m.model.pickGif(m.s().gifs[0]);
    expect(m.picked.gif).toHaveBeenCalledWith(m.s().gifs[0]);
    expect(m.s().open).toBe(false);
  });
});

it.each([
  [{ scrollTop: 760, scrollHeight: 1200, clientHeight: 200 }, true],
  [{ scrollTop: 759, scrollHeight: 1200, clientHeight: 200 }, false],
])('nearEnd(%j) is %s', (area, expected) => {
  expect(nearEnd(area)).toBe(expected);
});
