import { describe, expect, it } from 'vitest';
import type { LottiePlayer } from '../../core/lottie';
import { deferred, type Deferred } from '../../testing/deferred';
import { createStickerPlayerModel, type StickerPlayerServices } from './StickerPlayerModel';

const PLAYER = { loadAnimation: () => ({ destroy() {} }) } as unknown as LottiePlayer;

/** Fetches that the test answers by hand, by address. */
function heldServices(player: Promise<LottiePlayer> = Promise.resolve(PLAYER)) {
  const fetches = new Map<string, Deferred<Record<string, unknown> | null>>();
  const services: StickerPlayerServices = {
    loadPlayer: () => player,
    fetchAnimation: (url) => {
      const held = deferred<Record<string, unknown> | null>();
      fetches.set(url, held);
      return held.promise;
    },
  };
  return { services, fetches };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('sticker player model', () => {
  it('starts loading only when started, then is ready with the player and the animation', async () => {
    const { services, fetches } = heldServices();
    const model = createStickerPlayerModel('a.tgs', services);
    expect(fetches.size).toBe(0);
    model.start();
    fetches.get('a.tgs')!.resolve({ nm: 'a' });
    await settle();
    expect(model.getSnapshot()).toEqual({ status: 'ready', url: 'a.tgs', player: PLAYER, animation: { nm: 'a' } });
  });

  it.each([
    ['no animation', (s: ReturnType<typeof heldServices>) => s.fetches.get('a.tgs')!.resolve(null), () => Promise.resolve(PLAYER)],
    [
      'a failed fetch',
      (s: ReturnType<typeof heldServices>) => s.fetches.get('a.tgs')!.reject(new Error('x')),
      () => Promise.resolve(PLAYER),
    ],
    [
      'a player that cannot load',
      (s: ReturnType<typeof heldServices>) => s.fetches.get('a.tgs')!.resolve({ nm: 'a' }),
      () => Promise.reject(new Error('chunk')),
    ],
  ])('fails on %s', async (_name, answer, player) => {
    const held = heldServices(player());
    const model = createStickerPlayerModel('a.tgs', held.services);
    model.start();
    answer(held);
    await settle();
    expect(model.getSnapshot()).toEqual({ status: 'failed', url: 'a.tgs' });
  });

  it('drops the result of an address it moved away from, and everything after dispose', async () => {
    const { services, fetches } = heldServices();
    const model = createStickerPlayerModel('one', services);
    model.start();
    model.setUrl('two');
    fetches.get('two')!.resolve({ nm: 'two' });
    await settle();
    fetches.get('one')!.resolve({ nm: 'one' });
    await settle();
    expect(model.getSnapshot()).toMatchObject({ status: 'ready', url: 'two', animation: { nm: 'two' } });

    model.setUrl('three');
    model.dispose();
    fetches.get('three')!.resolve({ nm: 'three' });
    await settle();
    expect(model.getSnapshot()).toEqual({ status: 'loading', url: 'three' });
  });

  it('shows the fallback when the player refuses the current animation only', async () => {
    const { services, fetches } = heldServices();
    const model = createStickerPlayerModel('a', services);
    model.start();
    fetches.get('a')!.resolve({ nm: 'a' });
    await settle();
    model.renderFailed('old');
    expect(model.getSnapshot().status).toBe('ready');
    model.renderFailed('a');
    expect(model.getSnapshot()).toEqual({ status: 'failed', url: 'a' });
  });
});
