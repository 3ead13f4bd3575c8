// Message records for the conversation tests: every field set to its empty default.
import type { ChatMessage, MediaItem } from '../../../messaging/messages';
import { ABSENT_ON_SECRET } from '../../../messaging/records';

export function message(fields: Partial<ChatMessage> & Pick<ChatMessage, 'id'>): ChatMessage {
  return {
    senderId: '2',
    senderName: 'Оля',
    avatarUrl: null,
    kind: 'text',
    text: `Текст ${fields.id}`,
    createdAt: new Date(2026, 2, 10, 12, 0).getTime(),
    time: '12:00',
    mine: false,
    ...ABSENT_ON_SECRET,
    chanel: null,
    ...fields,
  };
}

export function mediaItem(fields: Partial<MediaItem> = {}): MediaItem {
  return {
    kind: 'image',
    file_url: 'https://srv.test/uploads/a.jpg',
    preview_url: null,
    thumb_url: null,
    filename: null,
    mime: null,
    caption: null,
    size: null,
    duration_sec: null,
    ...fields,
  };
}
