import { describe, expect, it, vi } from 'vitest';
import { HostError } from '../../core/host';
import type { MediaItem } from '../../messaging/records';
import type { Story } from '../../messaging/stories';
import { deferred } from '../../testing/deferred';
import { makeMessage } from '../../testing/messageFixtures';
import { FAILURE_WORDS } from '../failureText';
import { makeStory } from './testing/viewerFixtures';
import { makeMediaItem } from '../../testing/messageFixtures';
import {
  STORIES_FAILED_TEXT,
  createViewerModel,
  isAnimatedSticker,
  mediaFootLine,
  mediaHeadLine,
  messageViewerItems,
  storyAge,
  type ViewerServices,
} from './viewerModel';

const ME = '7';

function media(n: number, kind = 'image'): MediaItem[] {
  return Array.from({ length: n }, (_, i) =>
    makeMediaItem({ kind, file_url: `https://s/m${i}.jpg`, thumb_url: `https://s/t${i}.jpg`, mime: i === 0 ? 'image/jpeg' : null }),
  );
}

function setup(over: Partial<ViewerServices> = {}) {
  const services: ViewerServices = {
    userId: ME,
    loadUserStories: vi.fn(async () => ({ author: { id: '9', name: 'Боб', avatar_url: null }, stories: [] })),
    markStoryViewed: vi.fn(async () => undefined),
    storyViewed: vi.fn(),
    setErrorLine: vi.fn(),
    openExternal: vi.fn(),
    ...over,
  };
  const model = createViewerModel(services);
  return { model, services, s: () => model.getSnapshot() };
}

describe('media viewer', () => {
  it('an album of five opens on the pressed tile, reads "3 из 5 • image" on the third and wraps both ways', () => {
    const m = setup();
    m.model.openMedia(media(5), 2);
    expect(m.s()).toMatchObject({ mediaOpen: true, index: 2 });
    expect(mediaHeadLine(m.s().items, m.s().index)).toBe('3 из 5 • image');
    expect(mediaFootLine(m.s().items, m.s().index)).toBe('Альбом • 3/5 • image');
    expect(m.s().items[2].previewUrl).toBe('https://s/t2.jpg');
    m.model.select(4);
    m.model.next();
    expect(m.s().index).toBe(0);
    expect(mediaFootLine(m.s().items, 0)).toBe('Альбом • 1/5 • image/jpeg');
    m.model.previous();
    expect(m.s().index).toBe(4);
  });

  it.each([
    [-3, 0],
    [9, 2],
  ])('an opening index %i is limited to %i', (index, expected) => {
    const m = setup();
    m.model.openMedia(media(3), index);
    expect(m.s().index).toBe(expected);
  });

  it('a single picture shows no count', () => {
    const items = messageViewerItems(makeMessage({ kind: 'image', previewUrl: 'https://s/p.jpg', senderName: 'Боб' }));
    expect(items).toEqual([{ kind: 'image', url: 'https://s/p.jpg', previewUrl: 'https://s/p.jpg', title: 'Боб', mime: null }]);
    expect(mediaHeadLine(items, 0)).toBe('image');
    expect(mediaFootLine(items, 0)).toBe('image');
  });

  it('a document opens outside and no viewer; an item without address opens nothing', () => {
    const m = setup();
    m.model.openMedia(media(1, 'doc'));
    expect(m.services.openExternal).toHaveBeenCalledWith('https://s/m0.jpg');
    m.model.openMedia([{ ...media(1)[0], file_url: '' }]);
    expect(m.s().mediaOpen).toBe(false);
  });

  it.each([
    ['sticker', 'https://s/a.TGS', true],
    ['sticker', 'https://s/a.json', true],
    ['sticker', 'https://s/a.webp', false],
    ['image', 'https://s/a.json', false],
  ])('a %s at %s plays as an animation: %s', (kind, url, expected) => {
    expect(isAnimatedSticker({ kind, url })).toBe(expected);
  });
});

describe('story viewer', () => {
  it('starts on the first unseen story, marks it viewed and lowers the badge; moving on marks the next', async () => {
    const stories = [makeStory('a', { is_viewed: true }), makeStory('b', { is_viewed: true }), makeStory('c'), makeStory('d')];
    const m = setup({ loadUserStories: vi.fn(async () => ({ author: null, stories })) });
    const opening = m.model.openStories('9');
    expect(m.s()).toMatchObject({ storiesOpen: true, storiesLoading: true, stories: [] });
    await opening;
    expect(m.s()).toMatchObject({ storiesLoading: false, storyIndex: 2 });
    expect(m.services.markStoryViewed).toHaveBeenCalledWith('c');
    expect(m.services.storyViewed).toHaveBeenCalledWith('9');
    expect(m.s().stories[2].is_viewed).toBe(true);

    m.model.nextStory();
    m.model.nextStory(); // wraps to the first, already seen
    m.model.previousStory(); // back to the last, seen a moment ago
    expect(m.s().storyIndex).toBe(3);
    expect(vi.mocked(m.services.markStoryViewed).mock.calls).toEqual([['c'], ['d']]);
    expect(m.services.storyViewed).toHaveBeenCalledTimes(2);
  });

  it.each([
    [0, 1],
    [2, 2],
    [9, 2],
  ])('asked to start at %i, the viewer starts at %i', async (start, expected) => {
    const stories = [makeStory('a', { is_viewed: true }), makeStory('b'), makeStory('c')];
    const m = setup({ loadUserStories: vi.fn(async () => ({ author: null, stories })) });
    await m.model.openStories('9', start);
    expect(m.s().storyIndex).toBe(expected);
  });

  it("opening one's own stories starts on the first and marks nothing", async () => {
    const own = [makeStory('a', { user_id: ME }), makeStory('b', { user_id: ME })];
    const m = setup({ loadUserStories: vi.fn(async () => ({ author: null, stories: own })) });
    await m.model.openStories(ME);
    m.model.nextStory();
    expect(m.s().storyIndex).toBe(1);
    expect(m.services.markStoryViewed).not.toHaveBeenCalled();
    expect(m.services.storyViewed).not.toHaveBeenCalled();
  });

  it.each([
    ['the fallback for an empty message', new Error(''), STORIES_FAILED_TEXT],
    [
      "the fallback, not the host's transport error",
      new HostError('error sending request for url (https://s/api/stories/9)'),
      STORIES_FAILED_TEXT,
    ],
    ['the fallback for an English message', new Error('Failed to fetch'), STORIES_FAILED_TEXT],
    ['a known word through its text', new Error('story_not_found'), FAILURE_WORDS.story_not_found],
  ])('a failed load stays open, empty, and reports %s', async (_name, error, shown) => {
    const m = setup({ loadUserStories: vi.fn(async () => Promise.reject(error)) });
    await m.model.openStories('9');
    expect(m.s()).toMatchObject({ storiesOpen: true, storiesLoading: false, stories: [], author: null });
    expect(vi.mocked(m.services.setErrorLine).mock.calls).toEqual([[shown]]);
  });

  it('a load overtaken by opening another user is dropped', async () => {
    const first = deferred<{ author: null; stories: Story[] }>();
    const m = setup({
      loadUserStories: vi.fn((id: string) =>
        id === '9' ? first.promise : Promise.resolve({ author: null, stories: [makeStory('x', { user_id: '11' })] }),
      ),
    });
    const slow = m.model.openStories('9');
    await m.model.openStories('11');
    first.resolve({ author: null, stories: [makeStory('old')] });
    await slow;
    expect(m.s().stories.map((s) => s.id)).toEqual(['x']);
    expect(vi.mocked(m.services.markStoryViewed).mock.calls).toEqual([['x']]);
  });
});

it.each([
  [0, 'только что'],
  [59_999, 'только что'],
  [5 * 60_000, '5 мин назад'],
  [90 * 60_000, '1 ч назад'],
  [49 * 3_600_000, '2 д назад'],
  [-60_000, 'только что'],
])('a story %i ms old reads "%s"', (age, label) => {
  expect(storyAge(1_000_000_000_000 - age, 1_000_000_000_000)).toBe(label);
});
