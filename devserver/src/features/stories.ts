// Stories: the feed of users with stories, one user's stories, view marks, and publishing.
import fs from 'node:fs';
import path from 'node:path';
import { HttpError, parseId, type DemoWorld, type ServerContext } from '../context';
import { StoryStore, type NewStory, type StoryWithViews } from '../store/stories';
import { displayName } from './names';
import { UserStore } from '../store/users';
import { bodyObject, optInt, optNumber, optText } from '../validate';
import { resolvePublicPath } from './media/files';
import { storyPicture } from './media/seedArt';

const COLOUR = /^#[0-9a-fA-F]{3,8}$/;

export function storyItem(s: StoryWithViews): Record<string, unknown> {
  return {
    id: s.id,
    user_id: s.user_id,
    kind: s.kind,
    file_url: s.file_url,
    preview_url: s.preview_url,
    thumb_url: s.thumb_url,
    width: s.width,
    height: s.height,
    duration_sec: s.duration_sec,
    caption: s.caption,
    text_content: s.text_content,
    background_start: s.background_start,
    background_end: s.background_end,
    created_at_ms: s.created_at_ms,
    expires_at_ms: s.expires_at_ms,
    is_viewed: Boolean(s.is_viewed),
    viewers_count: s.viewers_count,
    likes_count: 0,
    is_liked: false,
  };
}

/** A stored-file address of ours ("/media/…", "/uploads/…"), else a 400. */
function ownFileAddress(ctx: ServerContext, value: unknown, field: string): string | null {
  const text = optText(value, field, 1000);
  if (text == null) return null;
  let p = text;
  if (/^https?:\/\//i.test(p)) {
    try {
      p = new URL(p).pathname;
    } catch {
      throw new HttpError(400, `bad_${field}`);
    }
  }
  if (!resolvePublicPath(ctx.dirs.root, p)) throw new HttpError(400, `bad_${field}`);
  return p;
}

function colour(value: unknown, field: string): string | null {
  const text = optText(value, field, 16);
  if (text != null && !COLOUR.test(text)) throw new HttpError(400, `bad_${field}`);
  return text;
}

export function register(ctx: ServerContext): void {
  const stories = new StoryStore(ctx.db);
  const users = new UserStore(ctx.db);

  ctx.route('GET', '/api/stories/feed', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    stories.purgeExpired();
    const contacts = users.contacts(me);
    const rows = stories.feed(me).filter((r) => contacts.has(r.user_id));
    const own = rows.find((r) => r.user_id === me);
    const others = rows
      .filter((r) => r.user_id !== me)
      .sort((a, b) => Number(b.unviewed_count > 0) - Number(a.unviewed_count > 0) || b.latest_at_ms - a.latest_at_ms);
    const entry = (userId: number, storiesCount: number, unviewed: number, latest: number | null) => {
      const card = users.card(userId);
      return {
        user_id: userId,
        name: card ? displayName(card) : `ID ${userId}`,
        login: card?.login ?? null,
        avatar_url: card?.avatar_url ?? null,
        unviewed_count: unviewed,
        is_self: userId === me,
        stories_count: storiesCount,
        has_active_stories: storiesCount > 0,
        latest_at_ms: latest,
      };
    };
    const items = [
      entry(me, own?.stories_count ?? 0, 0, own?.latest_at_ms ?? null),
      ...others.map((r) => entry(r.user_id, r.stories_count, r.unviewed_count, r.latest_at_ms)),
    ];
    return { json: { items } };
  });

  ctx.route('GET', '/api/stories/user/:id', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const userId = parseId(req.params.id);
    const card = userId == null ? null : users.card(userId);
    if (!card || userId == null) throw new HttpError(404, 'user_not_found');
    const visible = userId === me || users.contacts(me).has(userId);
    return {
      json: {
        user: { id: card.id, name: displayName(card), login: card.login, avatar_url: card.avatar_url },
        stories: visible ? stories.ofUser(userId, me).map(storyItem) : [],
      },
    };
  });

  ctx.route('POST', '/api/stories/:id/view', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const id = parseId(req.params.id);
    const story = id == null ? null : stories.active(id);
    if (!story || (story.user_id !== me && !users.contacts(me).has(story.user_id))) {
      throw new HttpError(404, 'story_not_found');
    }
    if (story.user_id !== me) stories.markViewed(story.id, me);
    return { json: { ok: true, story_id: story.id, is_viewed: true } };
  });

  ctx.route('POST', '/api/stories', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    ctx.limiter.account('stories', me);
    const kind = body.kind === 'video' || body.kind === 'text' ? body.kind : body.kind === 'image' ? 'image' : null;
    if (!kind) throw new HttpError(400, 'bad_kind');
    const story: NewStory = {
      user_id: me,
      kind,
      file_url: ownFileAddress(ctx, body.file_url, 'file_url'),
      preview_url: ownFileAddress(ctx, body.preview_url, 'preview_url'),
      thumb_url: ownFileAddress(ctx, body.thumb_url, 'thumb_url'),
      width: optInt(body.width, 'width', 1, 10000),
      height: optInt(body.height, 'height', 1, 10000),
      duration_sec: optNumber(body.duration_sec, 'duration_sec', 0, 600),
      caption: optText(body.caption, 'caption', 1000) ?? '',
      text_content: optText(body.text_content, 'text_content', 2000) ?? '',
      background_start: colour(body.background_start, 'background_start'),
      background_end: colour(body.background_end, 'background_end'),
    };
    if (kind === 'text' ? story.text_content === '' : story.file_url == null) {
      throw new HttpError(400, kind === 'text' ? 'text_content_required' : 'file_url_required');
    }
    const id = stories.add(story);
    return { json: { ok: true, id, story: storyItem(stories.ofUser(me, me).find((s) => s.id === id)!) } };
  });
}

/** Gives the first demo users a text story and a picture story each, when they have none active. */
export function seedDemo(ctx: ServerContext, demo: DemoWorld): void {
  const stories = new StoryStore(ctx.db);
  const dir = path.join(ctx.dirs.media, 'stories');
  fs.mkdirSync(dir, { recursive: true });
  const texts = [
    ['Доброе утро! Новый день — новые сообщения.', '#ff8a65', '#8e24aa'],
    ['Пишем код, пьём чай, отвечаем в группе.', '#4fc3f7', '#1a237e'],
    ['Скоро выходные: кто с нами в поход?', '#aed581', '#00695c'],
  ];
  demo.users.slice(0, 3).forEach((user, i) => {
    if (stories.activeCount(user.id) > 0) return;
    const picture = `demo-${i + 1}.gif`;
    fs.writeFileSync(path.join(dir, picture), storyPicture(i));
    const [text, start, end] = texts[i % texts.length];
    const now = Date.now();
    const blank = {
      user_id: user.id,
      file_url: null,
      preview_url: null,
      thumb_url: null,
      width: null,
      height: null,
      duration_sec: null,
      caption: '',
      text_content: '',
      background_start: null,
      background_end: null,
    };
    stories.add({ ...blank, kind: 'text', text_content: text, background_start: start, background_end: end }, now - 60_000 * (i + 2));
    stories.add(
      {
        ...blank,
        kind: 'image',
        file_url: `/media/stories/${picture}`,
        preview_url: `/media/stories/${picture}`,
        width: 180,
        height: 320,
        caption: `История от ${user.login}`,
      },
      now - 60_000 * (i + 1),
    );
  });
}
