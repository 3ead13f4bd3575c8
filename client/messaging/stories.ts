// Stories: the feed of users with stories, the stories of one user, and the view mark.
import { ApiError } from '../core/apiError';
import { postJson } from '../core/rest';
import { resolveServerUrl } from '../core/urls';
import { type JsonObject, apiUrl, asObject, bodyObject, getJson, idNumber, isObject, numberOr, seg, textOf, textOrNull } from './wire';

/** One feed entry, used as the server sends it. */
export interface StoryFeedEntry {
  user_id: string | number;
  name?: string;
  avatar_url?: string | null;
  unviewed_count?: number;
  is_self?: boolean;
  stories_count?: number;
  has_active_stories?: boolean;
  [member: string]: unknown;
}

export interface StoryAuthor {
  id: string;
  name: string;
  avatar_url: string | null;
}

export type StoryKind = 'image' | 'video' | 'text';

export interface Story {
  id: string;
  user_id: string;
  kind: StoryKind;
  file_url: string | null;
  preview_url: string | null;
  thumb_url: string | null;
  width: number | null;
  height: number | null;
  duration_sec: number | null;
  caption: string;
  text_content: string;
  background_start: string | null;
  background_end: string | null;
  created_at_ms: number;
  expires_at_ms: number | null;
  is_viewed: boolean;
  viewers_count: number;
  likes_count: number;
  is_liked: boolean;
}

/** One server story as a `Story`; null when it has no id. */
export function normaliseStory(raw: unknown, now: number = Date.now()): Story | null {
  const source = asObject(raw);
  const id = textOf(source.id).trim();
  if (id === '') return null;
  const created = numberOr(source.created_at_ms, 0);
  return {
    id,
    user_id: textOf(source.user_id),
    kind: source.kind === 'video' || source.kind === 'text' ? source.kind : 'image',
    file_url: resolveServerUrl(source.file_url),
    preview_url: resolveServerUrl(source.preview_url),
    thumb_url: resolveServerUrl(source.thumb_url),
    width: numberOr(source.width, null),
    height: numberOr(source.height, null),
    duration_sec: numberOr(source.duration_sec, null),
    caption: textOf(source.caption),
    text_content: textOf(source.text_content),
    background_start: textOrNull(source.background_start),
    background_end: textOrNull(source.background_end),
    created_at_ms: created === 0 ? now : created,
    expires_at_ms: numberOr(source.expires_at_ms, null),
    is_viewed: !!source.is_viewed,
    viewers_count: numberOr(source.viewers_count, 0),
    likes_count: numberOr(source.likes_count, 0),
    is_liked: !!source.is_liked,
  };
}

/** The author of a user-stories answer; null when the answer has no `user`. */
export function storyAuthor(answer: JsonObject, requestedId: string): StoryAuthor | null {
  if (!isObject(answer.user)) return null;
  const user = answer.user;
  return {
    id: textOrNull(user.id) ?? String(requestedId),
    name: textOrNull(user.name) ?? `ID ${requestedId}`,
    avatar_url: textOrNull(user.avatar_url),
  };
}

/** The story feed; never fails on an answer (an empty list for a failed or unreadable one). */
export async function loadStoryFeed(me: string): Promise<StoryFeedEntry[]> {
  const response = await getJson(apiUrl('/stories/feed', { user_id: me }));
  if (!response.ok) return [];
  const items = (await bodyObject(response)).items;
  return Array.isArray(items) ? items.filter(isObject).map((item) => item as StoryFeedEntry) : [];
}

export async function loadUserStories(me: string, userId: string): Promise<{ author: StoryAuthor | null; stories: Story[] }> {
  const response = await getJson(apiUrl(`/stories/user/${seg(userId)}`, { user_id: me }));
  if (!response.ok) throw new ApiError(`Не удалось загрузить stories (${response.status})`, { status: response.status });
  const answer = await bodyObject(response);
  const now = Date.now();
  const stories: Story[] = [];
  if (Array.isArray(answer.stories)) {
    for (const raw of answer.stories) {
      const story = normaliseStory(raw, now);
      if (story) stories.push(story);
    }
  }
  return { author: storyAuthor(answer, userId), stories };
}

/** Marks a story viewed; every failure is ignored. */
export async function markStoryViewed(me: string, storyId: string): Promise<void> {
  try {
    await postJson(apiUrl(`/stories/${seg(storyId)}/view`), { user_id: idNumber(me) });
  } catch {
    // The view mark is advisory; the next feed load shows the server's count.
  }
}
