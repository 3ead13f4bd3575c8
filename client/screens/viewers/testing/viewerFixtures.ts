// For the unit tests only: whole media list entries and stories with plain defaults, changed by what a
// test needs.
import type { MediaItem } from '../../../messaging/records';
import type { Story } from '../../../messaging/stories';

export function makeMediaItem(partial: Partial<MediaItem> = {}): MediaItem {
  return {
    kind: 'image',
    file_url: 'https://s/m.jpg',
    preview_url: null,
    thumb_url: null,
    filename: null,
    mime: null,
    caption: null,
    size: null,
    duration_sec: null,
    ...partial,
  };
}

/** Someone else's (user 9) unseen picture story. */
export function makeStory(id: string, fields: Partial<Story> = {}): Story {
  return {
    id,
    user_id: '9',
    kind: 'image',
    file_url: `https://s/${id}.jpg`,
    preview_url: null,
    thumb_url: null,
    width: null,
    height: null,
    duration_sec: null,
    caption: '',
    text_content: '',
    background_start: null,
    background_end: null,
    created_at_ms: 0,
    expires_at_ms: null,
    is_viewed: false,
    viewers_count: 0,
    likes_count: 0,
    is_liked: false,
    ...fields,
  };
}
