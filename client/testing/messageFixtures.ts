// For the unit tests only: a whole message record and a whole media list entry with plain defaults,
// changed by what a test needs.
import { ABSENT_ON_SECRET, type ChatMessage, type MediaItem } from '../messaging/records';

export function makeMessage(partial: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: '1',
    senderId: '9',
    senderName: 'Боб',
    avatarUrl: null,
    kind: 'text',
    text: 'привет',
    createdAt: 0,
    time: '',
    mine: false,
    ...ABSENT_ON_SECRET,
    chanel: null,
    ...partial,
  };
}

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
