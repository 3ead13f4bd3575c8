import { beforeEach, describe, expect, it } from 'vitest';
import { TEST_ORIGIN as ORIGIN, useFakeServer } from '../testing/testFixtures';
import { loadStoryFeed, loadUserStories, markStoryViewed, normaliseStory } from './stories';

const fake = useFakeServer();
let host: ReturnType<typeof fake>;

beforeEach(() => {
  host = fake();
});

describe('normaliseStory', () => {
  it.each([
    ['Video with a capital V', { id: 1, kind: 'Video' }, { kind: 'image' }],
    ['video', { id: 1, kind: 'video' }, { kind: 'video' }],
    ['text', { id: 1, kind: 'text', text_content: 'hey' }, { kind: 'text', text_content: 'hey' }],
    ['no creation time', { id: 1 }, { created_at_ms: 999 }],
    ['creation time 0', { id: 1, created_at_ms: 0 }, { created_at_ms: 999 }],
    ['relative file', { id: 1, file_url: 'media/s1.jpg' }, { file_url: `${ORIGIN}/media/s1.jpg` }],
    ['rooted preview', { id: 1, preview_url: '/p.jpg' }, { preview_url: `${ORIGIN}/p.jpg` }],
    [
      'defaults',
      { id: 7, user_id: 3 },
      {
        id: '7',
        user_id: '3',
        caption: '',
        text_content: '',
        width: null,
        duration_sec: null,
        expires_at_ms: null,
        is_viewed: false,
        viewers_count: 0,
        likes_count: 0,
        is_liked: false,
        background_start: null,
      },
    ],
    [
      'numbers',
      { id: 1, width: '720', height: 1280, duration_sec: 5, viewers_count: 3, is_viewed: 1 },
      { width: 720, height: 1280, duration_sec: 5, viewers_count: 3, is_viewed: true },
    ],
  ])('%s', (_name, raw, expected) => {
    expect(normaliseStory(raw, 999)).toMatchObject(expected);
  });

  it('drops stories without an id', () => {
    expect(normaliseStory({ id: '' })).toBeNull();
  });
});

describe('story requests', () => {
  it('returns the feed items, and an empty list for failed or unreadable answers', async () => {
    host.answerNext({ body: { items: [{ user_id: 3, unviewed_count: 2 }] } }, { status: 500, body: { items: [{}] } }, { body: 'x' });
    expect(await loadStoryFeed('7')).toEqual([{ user_id: 3, unviewed_count: 2 }]);
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/stories/feed?user_id=7`);
    expect(await loadStoryFeed('7')).toEqual([]);
    expect(await loadStoryFeed('7')).toEqual([]);
  });

  it('loads the stories of a user in server order, with a null author when the answer has no user', async () => {
    host.answerNext(
      { body: { stories: [{ id: 2 }, { id: '' }, { id: 1 }] } },
      { body: { user: { name: 'Ann', avatar_url: 'a.png' }, stories: 'none' } },
      { status: 404 },
    );
    const first = await loadUserStories('7', '3/4');
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/stories/user/3%2F4?user_id=7`);
    expect(first.author).toBeNull();
    expect(first.stories.map((s) => s.id)).toEqual(['2', '1']);
    expect(await loadUserStories('7', '3')).toEqual({ author: { id: '3', name: 'Ann', avatar_url: 'a.png' }, stories: [] });
    await expect(loadUserStories('7', '3')).rejects.toThrow('Не удалось загрузить stories (404)');
  });

  it('marks a story viewed with user_id as a number and ignores failures', async () => {
    host.answerNext({ status: 500 }, { sendError: 'connection refused' });
    await markStoryViewed('7', 's1');
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/stories/s1/view`);
    expect(host.requests[0].bodyText).toBe('{"user_id":7}');
    await expect(markStoryViewed('7', 's1')).resolves.toBeUndefined();
  });
});
