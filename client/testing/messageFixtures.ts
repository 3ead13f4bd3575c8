// For the unit tests only: a whole message record with plain defaults, changed by what a test needs.
import type { ChatMessage } from '../messaging/records';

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
    replyToId: null,
    replyPreview: null,
    deletedAt: null,
    edited: false,
    pinned: false,
    forwardFromId: null,
    forwardFromName: null,
    forwardFromAvatarUrl: null,
    fileName: null,
    fileUrl: null,
    previewUrl: null,
    mime: null,
    size: null,
    durationSec: null,
    animUrl: null,
    media: null,
    chanel: null,
    ...partial,
  };
}
