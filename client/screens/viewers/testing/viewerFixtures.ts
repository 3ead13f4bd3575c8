// For the unit tests only: whole stories with plain defaults, changed by what a test needs.
import type { Story } from '../../../messaging/stories';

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
