// View model of the unified picker (emoji, stickers, GIFs): tabs, the catalogues kept for the
// workspace's life, GIF results cached per category and query, incremental drawing, failed GIF
// pictures, and dropping of loads that were overtaken by a close, a tab switch or a new query.
import type { GifCategory, GifItem } from '../../../messaging/media';
import type { StickerItem } from '../../../messaging/stickers';
import { createStore, type Observable } from '../../store';

export type PickerTab = 'emoji' | 'sticker' | 'gif';

export const EMOJI = [
  '😀',
  '😁',
  '😂',
  '🤣',
  '😊',
  '😉',
  '😍',
  '😘',
  '😎',
  '🤓',
  '🤔',
  '😴',
  '😭',
  '😡',
  '🥹',
  '😅',
  '🤯',
  '😇',
  '😈',
  '🤗',
  '👍',
  '👎',
  '👏',
  '🙌',
  '🙏',
  '🤝',
  '👌',
  '💪',
  '🔥',
  '❤️',
  '💙',
  '💚',
  '💛',
  '🖤',
  '💯',
  '🎉',
  '✨',
  '⭐',
  '🎵',
  '🎁',
  '🍒',
  '🍏',
  '🍕',
  '☕',
  '⚡',
  '🌈',
  '🌙',
  '☀️',
  '❄️',
  '🌊',
  '🐱',
  '🐶',
  '🦊',
  '🐼',
  '🐸',
  '🫶',
  '🤍',
  '🤎',
  '💜',
  '🩵',
] as const;

export const GIF_PAGE = 18;
export const STICKER_PAGE = 24;
export const GIF_CHIP_COUNT = 8;
/** Pause after the last keystroke in the GIF search before the query is used. */
export const GIF_QUERY_DELAY_MS = 300;
/** Distance from the end of a results area that draws the next page. */
export const LOAD_MORE_DISTANCE_PX = 240;

/** The picker's title, also the name of the composer's button that opens it. */
export const PICKER_TITLE = 'Эмодзи, стикеры и GIF';
export const GIF_LOAD_FAILED = 'Не удалось загрузить GIF.';
export const STICKER_LOAD_FAILED = 'Не удалось загрузить стикеры.';

export interface PickerState {
  open: boolean;
  tab: PickerTab;
  /** The search text as typed. */
  gifInput: string;
  /** The trimmed query in use (the typed text after the pause). */
  gifQuery: string;
  gifCategory: string | null;
  categories: GifCategory[];
  gifs: GifItem[];
  gifsShown: number;
  gifLoading: boolean;
  gifError: string;
  stickers: StickerItem[];
  stickersShown: number;
  stickerLoading: boolean;
  stickerError: string;
  /** GIF id → how many of its pictures failed (1: the preview, 2: the full address too). */
  gifFailures: Record<string, number>;
}

export interface PickerServices {
  loadStickers(): Promise<StickerItem[]>;
  loadGifCategories(): Promise<GifCategory[]>;
  searchGifs(query: string, categoryId: string | null): Promise<GifItem[]>;
}

export interface PickerCallbacks {
  emoji(symbol: string): void;
  sticker(item: StickerItem): void;
  gif(item: GifItem): void;
}

export interface PickerModel extends Observable<PickerState> {
  openPicker(tab?: PickerTab): void;
  close(): void;
  setTab(tab: PickerTab): void;
  setGifInput(text: string): void;
  setGifCategory(id: string | null): void;
  /** Draws the next page of the tab's results (the view calls it near the end of the area). */
  showMore(tab: 'gif' | 'sticker'): void;
  gifPictureFailed(gif: GifItem): void;
  pickEmoji(symbol: string): void;
  pickSticker(item: StickerItem): void;
  pickGif(item: GifItem): void;
  dispose(): void;
}

/** The picture a GIF tile shows, or null when both failed and the title stands in. */
export function gifTilePicture(gif: GifItem, failures: number): string | null {
  if (failures <= 0) return gif.preview ?? gif.url;
  if (failures === 1) return gif.url;
  return null;
}

/** Whether a scrolled area is close enough to its end to draw more. */
export function nearEnd(area: { scrollTop: number; scrollHeight: number; clientHeight: number }): boolean {
  return area.scrollHeight - area.scrollTop - area.clientHeight <= LOAD_MORE_DISTANCE_PX;
}

export function createPickerModel(services: PickerServices, callbacks: PickerCallbacks): PickerModel {
  const store = createStore<PickerState>({
    open: false,
    tab: 'emoji',
    gifInput: '',
    gifQuery: '',
    gifCategory: null,
    categories: [],
    gifs: [],
    gifsShown: GIF_PAGE,
    gifLoading: false,
    gifError: '',
    stickers: [],
    stickersShown: STICKER_PAGE,
    stickerLoading: false,
    stickerError: '',
    gifFailures: {},
  });
  const state = () => store.getSnapshot();

  let keptStickers: StickerItem[] | null = null;
  let keptCategories: GifCategory[] | null = null;
  const gifResults = new Map<string, GifItem[]>();
  let generation = 0;
  let queryTimer: ReturnType<typeof setTimeout> | undefined;

  function stopQueryTimer() {
    clearTimeout(queryTimer);
    queryTimer = undefined;
  }

  async function showStickers() {
    const token = ++generation;
    store.update({ stickerLoading: true, stickerError: '' });
    try {
      const list = keptStickers ?? (await services.loadStickers());
      if (token !== generation) return;
      keptStickers = list;
      store.update({ stickers: list, stickersShown: STICKER_PAGE, stickerLoading: false });
    } catch {
      if (token !== generation) return;
      store.update({ stickers: [], stickerError: STICKER_LOAD_FAILED, stickerLoading: false });
    }
  }

  async function showGifs() {
    const token = ++generation;
    const { gifQuery, gifCategory } = state();
    const key = `${gifCategory ?? ''}::${gifQuery}`;
    store.update({ gifLoading: true, gifError: '' });
    try {
      const categories = keptCategories ?? (await services.loadGifCategories());
      if (token !== generation) return;
      keptCategories = categories;
      const results = gifResults.get(key) ?? (await services.searchGifs(gifQuery, gifCategory));
      if (token !== generation) return;
      gifResults.set(key, results);
      store.update({ categories, gifs: results, gifFailures: {}, gifsShown: GIF_PAGE, gifLoading: false });
    } catch {
      if (token !== generation) return;
      store.update({ categories: [], gifs: [], gifError: GIF_LOAD_FAILED, gifLoading: false });
    }
  }

  function showTab(tab: PickerTab) {
    generation += 1; // whatever the previous tab was loading no longer applies
    stopQueryTimer();
    store.update({ open: true, tab, stickerLoading: false, gifLoading: false });
    if (tab === 'sticker') void showStickers();
    if (tab === 'gif') void showGifs();
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    openPicker(tab = 'emoji') {
      showTab(tab);
    },
    close() {
      generation += 1;
      stopQueryTimer();
      store.update({ open: false, stickerLoading: false, gifLoading: false });
    },
    setTab(tab) {
      if (!state().open) return;
      showTab(tab);
    },
    setGifInput(text) {
      store.update({ gifInput: text });
      stopQueryTimer();
      queryTimer = setTimeout(() => {
        queryTimer = undefined;
        const query = state().gifInput.trim();
        if (query === state().gifQuery) return;
        store.update({ gifQuery: query });
        if (state().open && state().tab === 'gif') void showGifs();
      }, GIF_QUERY_DELAY_MS);
    },
    setGifCategory(id) {
      if (id === state().gifCategory) return;
      store.update({ gifCategory: id });
      if (state().open && state().tab === 'gif') void showGifs();
    },
    showMore(tab) {
      if (tab === 'gif') {
        const { gifs, gifsShown } = state();
        if (gifsShown < gifs.length) store.update({ gifsShown: Math.min(gifs.length, gifsShown + GIF_PAGE) });
      } else {
        const { stickers, stickersShown } = state();
        if (stickersShown < stickers.length) {
          store.update({ stickersShown: Math.min(stickers.length, stickersShown + STICKER_PAGE) });
        }
      }
    },
    gifPictureFailed(gif) {
      const failures = state().gifFailures[gif.id] ?? 0;
      // A preview that is the full address already has nothing else to try.
      const next = failures === 0 && (gif.preview === null || gif.preview === gif.url) ? 2 : failures + 1;
      store.update({ gifFailures: { ...state().gifFailures, [gif.id]: Math.min(2, next) } });
    },
    pickEmoji(symbol) {
      callbacks.emoji(symbol);
    },
    pickSticker(item) {
      callbacks.sticker(item);
      this.close();
    },
    pickGif(item) {
      callbacks.gif(item);
      this.close();
    },
    dispose() {
      generation += 1;
      stopQueryTimer();
    },
  };
}
