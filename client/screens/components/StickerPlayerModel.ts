// The data side of the sticker player: loads the Lottie renderer and takes the parsed sticker file
// for the current address from the shared sticker cache (one fetch and parse per address). Only the latest address counts: a result that arrives after the
// address changed, or after dispose, is dropped. The view renders the animation when it is ready.
import { loadLottie, type LottiePlayer } from '../../core/lottie';
import { cachedStickerAnimation } from '../../messaging/stickerCache';
import { createStore, type Observable } from '../store';

export type StickerPlayerState =
  | { status: 'loading'; url: string }
  | { status: 'ready'; url: string; player: LottiePlayer; animation: Record<string, unknown> }
  | { status: 'failed'; url: string };

export interface StickerPlayerServices {
  loadPlayer(): Promise<LottiePlayer>;
  fetchAnimation(url: string): Promise<Record<string, unknown> | null>;
}

export interface StickerPlayerModel extends Observable<StickerPlayerState> {
  start(): void;
  dispose(): void;
  /** Shows another sticker; the same address again changes nothing. */
  setUrl(url: string): void;
  /** The player refused the animation of this address: show the fallback. */
  renderFailed(url: string): void;
}

const defaultServices: StickerPlayerServices = { loadPlayer: loadLottie, fetchAnimation: cachedStickerAnimation };

export function createStickerPlayerModel(url: string, services: StickerPlayerServices = defaultServices): StickerPlayerModel {
  const store = createStore<{ state: StickerPlayerState }>({ state: { status: 'loading', url } });
  let generation = 0;
  let running = false;

  function load(target: string): void {
    generation += 1;
    const current = generation;
    store.update({ state: { status: 'loading', url: target } });
    const player = services.loadPlayer().catch(() => null);
    void (async () => {
      let animation: Record<string, unknown> | null;
      try {
        animation = await services.fetchAnimation(target);
      } catch {
        animation = null;
      }
      const lottie = await player;
      if (current !== generation) return;
      store.update({
        state: lottie && animation ? { status: 'ready', url: target, player: lottie, animation } : { status: 'failed', url: target },
      });
    })();
  }

  return {
    getSnapshot: () => store.getSnapshot().state,
    subscribe: store.subscribe,
    start() {
      running = true;
      load(store.getSnapshot().state.url);
    },
    dispose() {
      running = false;
      generation += 1;
    },
    setUrl(next) {
      if (next === store.getSnapshot().state.url) return;
      if (running) load(next);
      else store.update({ state: { status: 'loading', url: next } });
    },
    renderFailed(failedUrl) {
      if (failedUrl === store.getSnapshot().state.url) store.update({ state: { status: 'failed', url: failedUrl } });
    },
  };
}
