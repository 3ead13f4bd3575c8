import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWorld, type World, type WorldUser } from '../testing/contractWorld';
import { apiRoot } from '../core/config';
import { postJson } from '../core/rest';
import { loadDialogList } from './conversations';
import { dialogKey, openDirectChat } from './dialogs';
import { sendMessage } from './messages';
import { loadStoryFeed, loadUserStories, markStoryViewed } from './stories';

let world: World;
let author: WorldUser;
let viewer: WorldUser;

beforeAll(async () => {
  world = await startWorld(2);
  [author, viewer] = world.users;
  // Stories are for contacts: people of a direct chat in which both have written.
  world.as(author);
  const chatId = await openDirectChat(author.userId, viewer.userId);
  for (const [user, text] of [
    [author, 'Привет'],
    [viewer, 'Привет!'],
  ] as const) {
    const connection = await world.connect(user);
    world.as(user);
    const dialog = (await loadDialogList(user.userId)).find((d) => dialogKey(d) === `direct:${chatId}`);
    if (!dialog) throw new Error('the direct chat is not listed');
    world.as(user);
    await sendMessage(connection, user.userId, dialog, { text });
  }
  // Publishing is not a client operation; the server's own route puts a story in place.
  world.as(author);
  await postJson(`${apiRoot()}/stories`, {
    user_id: Number(author.userId),
    kind: 'text',
    text_content: 'Первая история',
    background_start: '#112233',
    background_end: '#445566',
  });
});

afterAll(async () => {
  await world?.close();
});

describe('stories', () => {
  it('shows a contact’s story in the feed, opens it and marks it viewed', async () => {
    world.as(viewer);
    const feed = await loadStoryFeed(viewer.userId);
    const entry = feed.find((e) => String(e.user_id) === author.userId);
    expect(entry).toBeDefined();
    expect(entry?.unviewed_count).toBe(1);

    world.as(viewer);
    const { author: card, stories } = await loadUserStories(viewer.userId, author.userId);
    expect(card?.id).toBe(author.userId);
    expect(stories).toHaveLength(1);
    expect(stories[0]).toMatchObject({ kind: 'text', text_content: 'Первая история', is_viewed: false, background_start: '#112233' });
    expect(stories[0].created_at_ms).toBeGreaterThan(0);

    world.as(viewer);
    await markStoryViewed(viewer.userId, stories[0].id);
    world.as(viewer);
    const after = (await loadStoryFeed(viewer.userId)).find((e) => String(e.user_id) === author.userId);
    expect(after?.unviewed_count).toBe(0);
    world.as(viewer);
    expect((await loadUserStories(viewer.userId, author.userId)).stories[0].is_viewed).toBe(true);
  });

  it('lists the user’s own entry and fails for stories of an unknown user with the status', async () => {
    world.as(author);
    const own = (await loadStoryFeed(author.userId)).find((e) => String(e.user_id) === author.userId);
    expect(own?.is_self).toBe(true);
    world.as(viewer);
    await expect(loadUserStories(viewer.userId, '999999')).rejects.toThrow(/^Не удалось загрузить stories \(\d{3}\)$/);
  });

  it('ignores a view mark of a story that does not exist', async () => {
    world.as(viewer);
    await expect(markStoryViewed(viewer.userId, '424242')).resolves.toBeUndefined();
  });
});
