import { beforeAll, describe, expect, it } from 'vitest';
import { STORY_LIFETIME_MS } from '../store/stories';
import { seedDemo } from './stories';
import {
  api,
  seedChat,
  seedTextMessage,
  seedUser,
  seedUsers,
  startHarness,
  useHarness,
  type TestUser,
  type WireRecord,
} from '../testing/harness';

const h = useHarness();
let alice: TestUser;
let bob: TestUser;
let stranger: TestUser;

function post(user: TestUser, story: Record<string, unknown>) {
  return api(h, 'POST', '/api/stories', { token: user.token, json: { user_id: user.id, ...story } });
}

function feed(user: TestUser) {
  return api(h, 'GET', `/api/stories/feed?user_id=${user.id}`, { token: user.token });
}

function view(user: TestUser, storyId: number, asUserId: unknown = user.id) {
  return api(h, 'POST', `/api/stories/${storyId}/view`, { token: user.token, json: { user_id: asUserId } });
}

beforeAll(async () => {
  [alice, bob, stranger] = seedUsers(h, 'alice', 'bob', 'stranger');
  const direct = seedChat(h, 'direct', [alice, bob]);
  seedTextMessage(h, direct, alice, 'привет');
  seedTextMessage(h, direct, bob, 'привет, alice');
});

describe('stories', () => {
  it('counts unviewed stories per author and lowers the count as they are viewed', async () => {
    const ids: number[] = [];
    for (const text of ['один', 'два', 'три']) {
      const res = await post(bob, { kind: 'text', text_content: text, background_start: '#ff0000', background_end: '#0000ff' });
      expect(res.status).toBe(200);
      ids.push(res.body.id);
    }
    const entry = async () => (await feed(alice)).body.items.find((e: WireRecord) => e.user_id === bob.id);
    expect(await entry()).toMatchObject({ unviewed_count: 3, stories_count: 3, is_self: false, has_active_stories: true });

    expect((await view(alice, ids[0])).status).toBe(200);
    expect((await view(alice, ids[0])).status).toBe(200); // a second mark counts once
    expect((await entry()).unviewed_count).toBe(2);

    const list = await api(h, 'GET', `/api/stories/user/${bob.id}?user_id=${alice.id}`, { token: alice.token });
    expect(list.body.user).toMatchObject({ id: bob.id, name: 'bob' });
    expect(list.body.stories.map((s: WireRecord) => [s.id, s.is_viewed])).toEqual([
      [ids[0], true],
      [ids[1], false],
      [ids[2], false],
    ]);
    expect(list.body.stories[0]).toMatchObject({ kind: 'text', text_content: 'один', background_start: '#ff0000' });

    // Bob's own entry comes first in his feed and never counts his stories as unviewed.
    const own = (await feed(bob)).body.items[0];
    expect(own).toMatchObject({ user_id: bob.id, is_self: true, stories_count: 3, unviewed_count: 0 });
  });

  it('hides stories from users who share no chat with the author, and expired stories', async () => {
    const made = await post(alice, { kind: 'text', text_content: 'только своим' });
    expect((await feed(stranger)).body.items.map((e: WireRecord) => e.user_id)).toEqual([stranger.id]);
    const list = await api(h, 'GET', `/api/stories/user/${alice.id}?user_id=${stranger.id}`, { token: stranger.token });
    expect(list.body.stories).toEqual([]);
    expect((await view(stranger, made.body.id)).status).toBe(404);

    h.server.ctx.db.prepare('UPDATE stories SET expires_at_ms = ? WHERE id = ?').run(Date.now() - 1, made.body.id);
    const after = await api(h, 'GET', `/api/stories/user/${alice.id}?user_id=${bob.id}`, { token: bob.token });
    expect(after.body.stories.map((s: WireRecord) => s.id)).not.toContain(made.body.id);
    expect((await view(bob, made.body.id)).status).toBe(404);
  });

  it('gives new stories a 24-hour life', async () => {
    const made = await post(alice, { kind: 'text', text_content: 'сутки' });
    expect(made.body.story.expires_at_ms - made.body.story.created_at_ms).toBe(STORY_LIFETIME_MS);
  });

  it('refuses a view mark or feed for another user and bad stories', async () => {
    const cases: Array<[string, () => ReturnType<typeof feed>, number]> = [
      ['view as another user', () => view(alice, 1, bob.id), 403],
      ['feed of another user', () => api(h, 'GET', `/api/stories/feed?user_id=${bob.id}`, { token: alice.token }), 403],
      ['feed without token', () => api(h, 'GET', `/api/stories/feed?user_id=${bob.id}`), 401],
      ['text story without text', () => post(alice, { kind: 'text' }), 400],
      ['picture from elsewhere', () => post(alice, { kind: 'image', file_url: 'https://example.org/x.jpg' }), 400],
      ['picture outside the stored files', () => post(alice, { kind: 'image', file_url: '/uploads/../keys/cloud-key.json' }), 400],
      ['bad colour', () => post(alice, { kind: 'text', text_content: 'x', background_start: 'red;}' }), 400],
    ];
    for (const [name, run, status] of cases) expect((await run()).status, name).toBe(status);
  });
});

describe('demo stories', () => {
  it('seeds a text and a picture story per demo user once, with pictures that are served', async () => {
    const demo = await startHarness();
    try {
      const users = [seedUser(demo, 'demo_one'), seedUser(demo, 'demo_two')];
      const world = { users: users.map((u) => ({ id: u.id, login: u.login })), groupId: 0, channelId: 0 };
      seedDemo(demo.server.ctx, world);
      seedDemo(demo.server.ctx, world);
      const rows = demo.server.ctx.db.prepare('SELECT user_id, kind, file_url FROM stories ORDER BY id').all() as Array<{
        user_id: number;
        kind: string;
        file_url: string | null;
      }>;
      expect(rows.map((r) => [r.user_id, r.kind])).toEqual([
        [users[0].id, 'text'],
        [users[0].id, 'image'],
        [users[1].id, 'text'],
        [users[1].id, 'image'],
      ]);
      for (const r of rows.filter((x) => x.file_url)) {
        const res = await fetch(`${demo.origin}${r.file_url}`);
        expect([res.status, res.headers.get('content-type')]).toEqual([200, 'image/gif']);
      }
    } finally {
      await demo.close();
    }
  });
});

describe('who counts as a contact for stories', () => {
  const write = (chatId: number, sender: TestUser) => seedTextMessage(h, chatId, sender, 'привет');

  it.each([
    ['an empty direct chat', (a: TestUser, v: TestUser) => void seedChat(h, 'direct', [a, v]), false],
    ['a direct chat only the viewer wrote in', (a: TestUser, v: TestUser) => void write(seedChat(h, 'direct', [a, v]), v), false],
    ['a direct chat only the author wrote in', (a: TestUser, v: TestUser) => void write(seedChat(h, 'direct', [a, v]), a), false],
    ['a public channel both are subscribed to', (a: TestUser, v: TestUser) => void seedChat(h, 'channel', [a, v]), false],
    [
      'a direct chat both wrote in',
      (a: TestUser, v: TestUser) => {
        const chat = seedChat(h, 'direct', [a, v]);
        write(chat, a);
        write(chat, v);
      },
      true,
    ],
    [
      'a group both wrote in, made by the author',
      (a: TestUser, v: TestUser) => {
        const chat = seedChat(h, 'group', [a, v]);
        write(chat, a);
        write(chat, v);
      },
      false,
    ],
  ])('%s: contact %s', async (name, relate, contact) => {
    const author = seedUser(h, `author_${name.length}_${Math.random().toString(36).slice(2, 6)}`);
    const viewer = seedUser(h, `viewer_${name.length}_${Math.random().toString(36).slice(2, 6)}`);
    relate(author, viewer);
    const story = (await post(author, { kind: 'text', text_content: 'для своих' })).body.id;
    const inFeed = (await feed(viewer)).body.items.some((e: WireRecord) => e.user_id === author.id);
    const listed = (await api(h, 'GET', `/api/stories/user/${author.id}?user_id=${viewer.id}`, { token: viewer.token })).body.stories;
    const marked = (await view(viewer, story)).status;
    expect({ inFeed, listed: listed.length, marked }).toEqual(
      contact ? { inFeed: true, listed: 1, marked: 200 } : { inFeed: false, listed: 0, marked: 404 },
    );
  });
});
