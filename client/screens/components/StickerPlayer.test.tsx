import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { gzip } from 'pako';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../core/lottie', () => ({ loadLottie: vi.fn() }));

import { loadLottie } from '../../core/lottie';
import { clearStickerCache } from '../../messaging/stickerCache';
import { manyLayerSticker } from '../../testing/stickerFiles';
import { installFakeHost, type FakeHost, type FakeHttpAnswer } from '../../testing/fakeHost';
import { StickerPlayer } from './StickerPlayer';

interface Started {
  config: { container: Element; renderer: string; loop: boolean; autoplay: boolean; animationData: unknown };
  destroy: ReturnType<typeof vi.fn>;
}

const anim = (name: string) => ({ v: '5.7.4', w: 100, h: 100, layers: [], nm: name });
const tgs = (name: string) => gzip(new TextEncoder().encode(JSON.stringify(anim(name))));

let host: FakeHost;
let started: Started[];

beforeEach(() => {
  clearStickerCache();
  host = installFakeHost();
  started = [];
  const loadAnimation = vi.fn((config: Started['config']) => {
    const item = { config, destroy: vi.fn() };
    config.container.appendChild(document.createElement('svg'));
    started.push(item);
    return item;
  });
  vi.mocked(loadLottie).mockResolvedValue({ loadAnimation } as never);
});

afterEach(() => {
  cleanup();
  vi.mocked(loadLottie).mockReset();
});

/** Answers for each URL that the test releases by hand. */
function heldAnswers() {
  const pending = new Map<string, (answer: FakeHttpAnswer) => void>();
  host.onHttp((request) => new Promise((resolve) => pending.set(request.url, resolve)));
  return {
    release: async (url: string, answer: FakeHttpAnswer) => {
      await waitFor(() => expect(pending.has(url)).toBe(true));
      await act(async () => pending.get(url)!(answer));
    },
  };
}

describe('StickerPlayer', () => {
  it('plays a compressed sticker in a labelled square, looping at once', async () => {
    host.onHttp(() => ({ body: tgs('smile') }));
    render(<StickerPlayer url="https://s.test/smile.tgs" size={96} label="Улыбка" />);
    await waitFor(() => expect(started).toHaveLength(1));
    const view = screen.getByRole('img', { name: 'Улыбка' });
    expect(view.style.width).toBe('96px');
    expect(view.style.height).toBe('96px');
    expect(view.contains(started[0].config.container)).toBe(true);
    expect(started[0].config).toMatchObject({ renderer: 'svg', loop: true, autoplay: true, animationData: anim('smile') });
    expect(screen.queryByText('Улыбка')).toBeNull();
  });

  it.each([
    ['a body that is not JSON', () => host.onHttp(() => ({ body: '<html>' }))],
    ['a failed fetch', () => host.onHttp(() => ({ sendError: 'connection refused' }))],
    [
      'a player that cannot load',
      () => {
        host.onHttp(() => ({ body: tgs('x') }));
        vi.mocked(loadLottie).mockRejectedValue(new Error('chunk failed'));
      },
    ],
  ])('shows the fallback with the default label for %s', async (_name, arrange) => {
    arrange();
    render(<StickerPlayer url="https://s.test/a.tgs" />);
    expect(await screen.findByText('Стикер')).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Стикер' }).style.width).toBe('180px');
    expect(started).toHaveLength(0);
  });

  it('fetches and parses a sticker once for every bubble that shows it', async () => {
    host.onHttp(() => ({ body: tgs('shared') }));
    render(
      <>
        {Array.from({ length: 12 }, (_, index) => (
          <StickerPlayer key={index} url="https://s.test/shared.tgs" size={64} />
        ))}
      </>,
    );
    await waitFor(() => expect(started).toHaveLength(12));
    expect(host.requests).toHaveLength(1);
    expect(new Set(started.map((item) => item.config.animationData)).size).toBe(1);
  });

  it('shows the fallback for a small file of twenty thousand layers without handing it to the player', async () => {
    host.onHttp(() => ({ body: gzip(manyLayerSticker(20_000)) }));
    render(
      <>
        <StickerPlayer url="https://s.test/bomb.tgs" label="Бомба" />
        <StickerPlayer url="https://s.test/bomb.tgs" label="Бомба" />
      </>,
    );
    expect(await screen.findAllByText('Бомба')).toHaveLength(2);
    expect(started).toHaveLength(0);
    expect(host.requests).toHaveLength(1);
  });

  it('destroys the running animation on a new address and drops a late fetch', async () => {
    const answers = heldAnswers();
    const { rerender, unmount } = render(<StickerPlayer url="https://s.test/one.tgs" />);
    await answers.release('https://s.test/one.tgs', { body: tgs('one') });
    await waitFor(() => expect(started).toHaveLength(1));
    const container = started[0].config.container;

    rerender(<StickerPlayer url="https://s.test/two.tgs" />);
    expect(started[0].destroy).toHaveBeenCalledTimes(1);
    expect(container.childNodes).toHaveLength(0);

    rerender(<StickerPlayer url="https://s.test/three.tgs" />);
    await answers.release('https://s.test/three.tgs', { body: tgs('three') });
    await waitFor(() => expect(started).toHaveLength(2));
    await answers.release('https://s.test/two.tgs', { body: tgs('two') });
    // A fetch answered after the late one goes the same way, so once it plays the late one has landed.
    rerender(<StickerPlayer url="https://s.test/four.tgs" />);
    await answers.release('https://s.test/four.tgs', { body: tgs('four') });
    await waitFor(() => expect(started).toHaveLength(3));
    expect(started.map((s) => (s.config.animationData as { nm: string }).nm)).toEqual(['one', 'three', 'four']);
    expect(started[1].destroy).toHaveBeenCalledTimes(1);

    unmount();
    expect(started[2].destroy).toHaveBeenCalledTimes(1);
  });
});
