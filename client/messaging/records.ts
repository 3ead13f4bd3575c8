// The records every screen shares: the dialog and the message, with the small pure rules that go with
// them (dialog keys, peer ids, kind labels, a secret message read as an ordinary one). This module
// imports nothing from the other messaging modules, so each of them can build on it.

export type DialogKind = 'direct' | 'group' | 'channel' | 'secret';

export interface Dialog {
  id: string;
  kind: DialogKind;
  title: string;
  avatarUrl: string | null;
  subtitle: string;
  subtitleKind: string | null;
  subtitleMediaUrl: string | null;
  subtitlePreviewUrl: string | null;
  time: string;
  unread: number;
  online: boolean;
  isPinned: boolean;
  members: string;
  lastTs: number;
  /** End of the server's mute in ms, null when not muted; absent when the list answer says nothing. */
  muteUntilMs?: number | null;
  /** The server's block flag; absent when the list answer says nothing. */
  blocked?: boolean;
  /** Set for a dialog the user archived (it belongs to the archive layer). */
  archived?: boolean;
}

/** The key that identifies a dialog across kinds: kind + ":" + id. */
export function dialogKey(dialog: Pick<Dialog, 'kind' | 'id'>): string {
  return `${dialog.kind}:${dialog.id}`;
}

function memberIds(dialog: Pick<Dialog, 'members'>): string[] {
  return dialog.members
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

/** Raised by operations on a direct dialog whose other participant is not known. */
export const NO_PEER_TEXT = 'Не удалось определить собеседника.';
/** The sender name of this user's own messages. */
export const YOU_TEXT = 'Вы';
/** What a message of no particular kind is called. */
export const MESSAGE_TEXT = 'Сообщение';

/** The participant of a direct dialog who is not me; the empty text when there is none. */
export function dialogPeerId(dialog: Pick<Dialog, 'members'>, me: string): string {
  return memberIds(dialog).find((id) => id !== String(me)) ?? '';
}

/** The peer of a secret dialog: the member who is not me, else the dialog id (the peer's user id). */
export function secretPeerId(dialog: Pick<Dialog, 'members' | 'id'>, me: string): string {
  return dialogPeerId(dialog, me) || dialog.id;
}

export interface ReplyPreview {
  text: string;
  senderName: string | null;
}

export interface MediaItem {
  kind: string;
  file_url: string;
  preview_url: string | null;
  thumb_url: string | null;
  filename: string | null;
  mime: string | null;
  caption: string | null;
  size: number | null;
  duration_sec: number | null;
}

export interface ChatMessage {
  id: string;
  senderId: string;
  senderName: string;
  avatarUrl: string | null;
  kind: string;
  text: string;
  createdAt: number;
  time: string;
  mine: boolean;
  status?: 'sent';
  /** The client id the sender gave the message (the realtime tmpId, a secret client_msg_id). */
  clientId?: string | null;
  replyToId: string | null;
  replyPreview: ReplyPreview | null;
  deletedAt: string | null;
  edited: boolean;
  pinned: boolean;
  forwardFromId: string | null;
  forwardFromName: string | null;
  forwardFromAvatarUrl: string | null;
  fileName: string | null;
  fileUrl: string | null;
  previewUrl: string | null;
  mime: string | null;
  size: number | null;
  durationSec: number | null;
  animUrl: string | null;
  media: MediaItem[] | null;
  chanel: string | null;
  // Secret-chat messages only.
  secretSessionId?: string;
  secretMsgIndex?: number | null;
  secretRemoteFileUrl?: string | null;
  secretBlobNonce?: string | null;
  secretBlobAad?: string | null;
  secretNeedsOpen?: boolean;
  selfDestructSec?: number | null;
  secretOpenedAtTs?: number | null;
  secretDestroyAtTs?: number | null;
}

/**
 * Where a history page lies: the `limit` messages before or after a message id, or around one (the
 * page that holds it). No cursor is the newest page. Ids are the server's, as the records carry them.
 */
export interface HistoryCursor {
  beforeId?: string;
  afterId?: string;
  aroundId?: string;
  limit?: number;
}

/** The query fields of a cursor; `serverId` turns a record id into the id the route takes. */
export function cursorQuery(cursor: HistoryCursor | undefined, serverId: (id: string) => string = (id) => id): Record<string, string> {
  if (!cursor) return {};
  const query: Record<string, string> = {};
  if (cursor.beforeId !== undefined) query.before_id = serverId(cursor.beforeId);
  else if (cursor.afterId !== undefined) query.after_id = serverId(cursor.afterId);
  else if (cursor.aroundId !== undefined) query.around_id = serverId(cursor.aroundId);
  if (cursor.limit !== undefined) query.limit = String(cursor.limit);
  return query;
}

/** A secret message record: the message fields secret messages carry, plus the secret-chat fields. */
export type SecretMessage = Pick<
  ChatMessage,
  'id' | 'senderId' | 'senderName' | 'avatarUrl' | 'kind' | 'text' | 'createdAt' | 'time' | 'mine' | 'status'
> &
  Partial<
    Pick<
      ChatMessage,
      | 'clientId'
      | 'fileName'
      | 'mime'
      | 'size'
      | 'durationSec'
      | 'fileUrl'
      | 'previewUrl'
      | 'secretRemoteFileUrl'
      | 'secretBlobNonce'
      | 'secretBlobAad'
      | 'secretNeedsOpen'
      | 'selfDestructSec'
      | 'secretOpenedAtTs'
      | 'secretDestroyAtTs'
    >
  > & {
    chanel: string;
    secretSessionId: string;
    secretMsgIndex: number | null;
  };

/** The optional message fields, each at its empty value (what a secret message lacks). */
export const ABSENT_ON_SECRET = {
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
} as const;

/** A secret message as a ChatMessage: the fields secret messages lack read as empty. */
export function secretAsChatMessage(message: SecretMessage): ChatMessage {
  return { ...ABSENT_ON_SECRET, ...message };
}

// ---------------------------------------------------------------------------------------------------
// Kind labels: what a message without its own text shows, in the thread and in the list preview.

const KIND_LABELS: Readonly<Record<string, string>> = {
  image: '📷 Фото',
  video: '📹 Видео',
  audio: '\u{1F399}\uFE0F Голосовое',
  sticker: '😊 Стикер',
  gif: 'GIF',
  anim: 'GIF',
  'emoji-anim': 'GIF',
  album: '\u{1F5C2}\uFE0F Альбом',
  poll: '📊 Опрос',
};

/** The kinds the dialog list labels by themselves; any other last kind reads "Сообщение" there. */
export const LIST_PREVIEW_KINDS: ReadonlySet<string> = new Set(['image', 'video', 'audio', 'doc']);

/**
 * The label of a message kind (compared as given): a document names its file, known kinds their
 * label, anything else "Сообщение". `fileName` is used only when it has text after trimming.
 */
export function kindLabel(kind: string, fileName: string | null | undefined): string {
  if (kind === 'doc') {
    const name = fileName === null || fileName === undefined || fileName.trim() === '' ? null : fileName;
    return name !== null ? `📎 ${name}` : '📎 Файл';
  }
  return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind] : MESSAGE_TEXT;
}
