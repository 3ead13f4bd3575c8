// The conversation pane's pure rules: which messages show, the day separators, the pinned bar, the
// header's status line, media in a bubble, the message menu, forwarding targets, self-destructing
// secret media and the scroll decisions. No timers, no I/O: the conversation model calls these.
import { dayKey, dayLabel } from '../../core/time';
import type { DialogInfo } from '../../messaging/dialogInfo';
import type { Dialog, DialogKind } from '../../messaging/dialogs';
import type { ChatMessage, MediaItem } from '../../messaging/messages';
import { MESSAGE_TEXT } from '../../messaging/records';
import { SAVE_TEXT } from '../texts';
import { FORWARD_TEXT, OPEN_MEDIA_TEXT, PEER_TYPING_TEXT } from './conversationTexts';
import { MATCHES, MEMBERS, SUBSCRIBERS, countText } from '../plural';
import { NEW_MESSAGES_TEXT, nameLine } from './readingRules';

/** Within this many pixels of the bottom the thread follows new messages. */
export const STICK_DISTANCE_PX = 56;
/** A day separator at most this far below the top of the visible area names the floating day label. */
export const DAY_LABEL_REACH_PX = 72;

// ---------------------------------------------------------------------------------------------------
// Visible messages, search, day separators.

/** The thread without hidden messages; with a non-empty query, only the messages that contain it. */
export function visibleMessages(thread: readonly ChatMessage[], hidden: ReadonlySet<string>, query: string): ChatMessage[] {
  const needle = query.trim().toLowerCase();
  return thread.filter((message) => {
    if (hidden.has(message.id)) return false;
    if (needle === '') return true;
    const haystack = [message.text, message.fileName ?? '', message.senderName].join(' ').toLowerCase();
    return haystack.includes(needle);
  });
}

/** The search bar's counter. */
export function searchCounterText(query: string, visibleCount: number): string {
  return query.trim() === '' ? 'Введите текст' : countText(visibleCount, MATCHES);
}

export type RenderItem =
  | { type: 'day'; key: string; label: string }
  | { type: 'unread'; key: string; label: string }
  | {
      type: 'message';
      key: string;
      message: ChatMessage;
      /** The name line over the bubble, null for none. */
      name: string | null;
      /** The first of a run of messages from one sender (in groups it carries the avatar). */
      runStart: boolean;
    };

/** The key of the «Новые сообщения» divider's row. */
export const UNREAD_KEY = 'unread';

export const MESSAGE_KEY_PREFIX = 'msg:';

/** The row key of a message. */
export const messageKey = (id: string) => `${MESSAGE_KEY_PREFIX}${id}`;

/** How the thread's rows look in this dialog: its kind and title, and the message the divider is above. */
export interface RenderLook {
  kind: DialogKind;
  title: string;
  unreadFrom?: string | null;
}

const PLAIN_LOOK: RenderLook = { kind: 'direct', title: '' };

/**
 * The visible messages with a day separator before the first message of each local calendar day, the
 * «Новые сообщения» divider above the first unread message, and each message's name line.
 */
export function renderItems(messages: readonly ChatMessage[], now: Date = new Date(), look: RenderLook = PLAIN_LOOK): RenderItem[] {
  const items: RenderItem[] = [];
  let lastDay = '';
  let above: ChatMessage | null = null;
  for (const message of messages) {
    const day = dayKey(message.createdAt);
    if (day !== lastDay) {
      items.push({ type: 'day', key: `day:${day}`, label: dayLabel(message.createdAt, now) });
      lastDay = day;
      above = null;
    }
    if (look.unreadFrom && message.id === look.unreadFrom) {
      items.push({ type: 'unread', key: UNREAD_KEY, label: NEW_MESSAGES_TEXT });
      above = null;
    }
    const name = nameLine(message, above, look.kind, look.title);
    const runStart = !message.mine && (above === null || above.mine || above.senderId !== message.senderId);
    items.push({ type: 'message', key: messageKey(message.id), message, name, runStart });
    above = message;
  }
  return items;
}

// ---------------------------------------------------------------------------------------------------
// Pinned bar and header.

export interface PinnedSummary {
  /** The message the bar shows. */
  id: string;
  text: string;
  count: number;
}

/** The pinned bar: the last pinned, not deleted visible message and the number of such messages. */
export function pinnedSummary(messages: readonly ChatMessage[]): PinnedSummary | null {
  const pinned = messages.filter((message) => message.pinned && !message.deletedAt);
  if (pinned.length === 0) return null;
  const last = pinned[pinned.length - 1];
  return { id: last.id, text: last.text || last.fileName || MESSAGE_TEXT, count: pinned.length };
}

function channelAudience(info: DialogInfo): number {
  const total = info.channel_stats?.subscribers?.total;
  if (typeof total === 'number' && Number.isFinite(total)) return total;
  return info.members.length;
}

/**
 * The header's status line. `info` counts only when it was loaded for this dialog (same kind and id).
 */
export function statusLine(dialog: Pick<Dialog, 'id' | 'kind'>, info: DialogInfo | null, peerTyping: boolean): string {
  const own = info !== null && String(info.id) === String(dialog.id) && info.kind === dialog.kind ? info : null;
  switch (dialog.kind) {
    case 'direct':
      return peerTyping ? PEER_TYPING_TEXT : 'был(а) недавно';
    case 'group':
      return `Группа • ${countText(own ? own.members.length : 0, MEMBERS)}`;
    case 'channel':
      return `Канал • ${countText(own ? channelAudience(own) : 0, SUBSCRIBERS)}`;
    default:
      return 'Секретный диалог';
  }
}

/** The first letter of a name in upper case, else the fallback. */
export function initialOf(name: string | null | undefined, fallback = '?'): string {
  const first = Array.from((name ?? '').trim())[0];
  return first ? first.toUpperCase() : fallback;
}

// ---------------------------------------------------------------------------------------------------
// Media in a bubble.

/** The address of a message's media: its file, else its animation, else its preview. */
export function mediaAddress(message: Pick<ChatMessage, 'fileUrl' | 'animUrl' | 'previewUrl'>): string | null {
  return message.fileUrl || message.animUrl || message.previewUrl || null;
}

/** Whether an address names an animated (Lottie) sticker file. */
export function isAnimatedStickerUrl(url: string | null | undefined): boolean {
  return /\.(json|tgs)$/i.test((url ?? '').trim());
}

export interface AlbumGrid {
  /** The first four items with a file. */
  tiles: MediaItem[];
  /** Items with a file beyond the fourth (shown as "+n" on the fourth tile). */
  more: number;
}

/** The tiles of an album: the first four items that have a file address. */
export function albumGrid(media: readonly MediaItem[] | null): AlbumGrid {
  const withFile = (media ?? []).filter((item) => item.file_url.trim() !== '');
  return { tiles: withFile.slice(0, 4), more: Math.max(0, withFile.length - 4) };
}

/** The picture a video tile shows. */
export function videoTilePreview(item: MediaItem): string {
  return item.preview_url || item.thumb_url || item.file_url;
}

const SECRET_LABELS: Record<string, string> = {
  image: 'Секретное фото',
  video: 'Секретное видео',
  audio: 'Секретное аудио',
  doc: 'Секретный файл',
};

/** What a bubble shows as its media. */
export type BubbleMedia =
  | { type: 'none' }
  | { type: 'album'; grid: AlbumGrid }
  | { type: 'secret'; kind: string; label: string }
  | { type: 'sticker'; url: string }
  | { type: 'picture'; url: string }
  | { type: 'video'; url: string; poster: string | null }
  | { type: 'audio'; url: string }
  | { type: 'doc'; url: string; label: string };

export function bubbleMedia(message: ChatMessage): BubbleMedia {
  const kind = message.kind;
  if (kind === 'album') {
    const grid = albumGrid(message.media);
    return grid.tiles.length > 0 ? { type: 'album', grid } : { type: 'none' };
  }
  const url = mediaAddress(message);
  if (!url) {
    if (message.secretNeedsOpen && SECRET_LABELS[kind]) {
      return { type: 'secret', kind, label: message.fileName || SECRET_LABELS[kind] };
    }
    return { type: 'none' };
  }
  if (kind === 'sticker' && isAnimatedStickerUrl(url)) return { type: 'sticker', url };
  if (kind === 'image' || kind === 'gif' || kind === 'sticker') return { type: 'picture', url };
  if (kind === 'video') return { type: 'video', url, poster: message.previewUrl };
  if (kind === 'audio') return { type: 'audio', url };
  if (kind === 'doc') return { type: 'doc', url, label: message.fileName || 'Файл' };
  return { type: 'none' };
}

/**
 * The items the media viewer gets for a message: one per media item with an address (titled by its
 * file name, else the message's file name, else the sender), else the message's one file.
 */
export function viewerItems(message: ChatMessage): MediaItem[] {
  const fallbackTitle = message.fileName || message.senderName || 'Медиа';
  if (message.media && message.media.length > 0) {
    return message.media
      .filter((item) => item.file_url.trim() !== '')
      .map((item) => ({ ...item, preview_url: item.preview_url || item.thumb_url, filename: item.filename || fallbackTitle }));
  }
  const url = mediaAddress(message);
  if (!url) return [];
  return [
    {
      kind: message.kind,
      file_url: url,
      preview_url: message.previewUrl,
      thumb_url: null,
      filename: fallbackTitle,
      mime: message.mime,
      caption: null,
      size: message.size,
      duration_sec: message.durationSec,
    },
  ];
}

/** "SC-" and the last three digits of a secret session id, zero-padded. */
export function secretSessionChip(sessionId: string | null | undefined): string {
  const digits = (sessionId ?? '').replace(/\D/g, '');
  return `SC-${digits.slice(-3).padStart(3, '0')}`;
}

// ---------------------------------------------------------------------------------------------------
// Message menu, saving, forwarding.

export type MenuAction = 'reply' | 'edit' | 'copy' | 'forward' | 'pin' | 'openMedia' | 'save' | 'hide' | 'delete';

export interface MenuEntry {
  action: MenuAction;
  label: string;
  danger?: boolean;
}

/** Whether a message is a forwarded copy of someone's message. */
export function isForwarded(message: Pick<ChatMessage, 'forwardFromId' | 'forwardFromName'>): boolean {
  return !!(message.forwardFromId || message.forwardFromName);
}

/** The entries of the message menu for a message, in their order. */
export function messageMenuEntries(message: ChatMessage, dialogKind: DialogKind): MenuEntry[] {
  const deleted = !!message.deletedAt;
  const hasMedia = mediaAddress(message) !== null;
  const entries: MenuEntry[] = [{ action: 'reply', label: 'Ответить' }];
  // Secret messages are sealed end to end and the server keeps no editable copy of them; a forward
  // stays as its author wrote it.
  const secret = dialogKind === 'secret';
  if (message.mine && !deleted && !secret && !isForwarded(message)) entries.push({ action: 'edit', label: 'Изменить' });
  entries.push({ action: 'copy', label: 'Скопировать' });
  // A forward would send the decrypted words of a secret chat out in a form the server can read.
  if (!deleted && !secret) entries.push({ action: 'forward', label: FORWARD_TEXT });
  if (!deleted && !secret) {
    entries.push({ action: 'pin', label: message.pinned ? 'Снять закреп' : 'Закрепить' });
  }
  if (hasMedia) {
    entries.push({ action: 'openMedia', label: OPEN_MEDIA_TEXT });
    entries.push({ action: 'save', label: SAVE_TEXT });
  }
  if (!deleted) {
    entries.push({ action: 'hide', label: 'Скрыть у себя' });
    // Nor can the server delete one secret message: the whole secret chat is deleted from the info panel.
    if (!secret) entries.push({ action: 'delete', label: 'Удалить у всех', danger: true });
  }
  return entries;
}

/** The download name of a message's media: its file name, else kind + "_" + id. */
export function saveName(message: Pick<ChatMessage, 'fileName' | 'kind' | 'id'>): string {
  return message.fileName || `${message.kind || 'media'}_${message.id}`;
}

/** The dialogs a message can be forwarded to: every dialog of the list but secret ones, in list order. */
export function forwardTargets(dialogs: readonly Dialog[]): Dialog[] {
  return dialogs.filter((dialog) => dialog.kind !== 'secret');
}

export function kindLabel(kind: DialogKind): string {
  if (kind === 'group') return 'ГРУППА';
  if (kind === 'channel') return 'КАНАЛ';
  return '';
}

export function forwardButtonText(busy: boolean, chosen: number): string {
  if (busy) return 'Пересылаем...';
  return chosen > 0 ? `${FORWARD_TEXT} • ${chosen}` : FORWARD_TEXT;
}

// ---------------------------------------------------------------------------------------------------
// Self-destructing secret media.

/** The earliest destruction time still in the future, or null. */
export function nextDestruction(thread: readonly ChatMessage[], now: number): number | null {
  let earliest: number | null = null;
  for (const message of thread) {
    const at = message.secretDestroyAtTs;
    if (typeof at === 'number' && at > now && (earliest === null || at < earliest)) earliest = at;
  }
  return earliest;
}

/**
 * Every message whose destruction time has passed loses its file and preview addresses and its
 * open flag and reads as destroyed. `release` gets each local object address before it is dropped.
 * Returns the same array when nothing changed.
 */
export function destroyExpired(thread: ChatMessage[], now: number, release: (url: string) => void = () => undefined): ChatMessage[] {
  let changed = false;
  const next = thread.map((message) => {
    const at = message.secretDestroyAtTs;
    if (typeof at !== 'number' || at > now) return message;
    const alreadyGone = !message.fileUrl && !message.previewUrl && !message.secretNeedsOpen;
    const text = message.kind === 'doc' ? 'Секретный файл уничтожен' : 'Секретное медиа уничтожено';
    if (alreadyGone && message.text === text) return message;
    for (const url of [message.fileUrl, message.previewUrl]) {
      if (url && url.startsWith('blob:')) release(url);
    }
    changed = true;
    return { ...message, fileUrl: null, previewUrl: null, secretNeedsOpen: false, text };
  });
  return changed ? next : thread;
}

// ---------------------------------------------------------------------------------------------------
// Scrolling.

export interface ScrollMetrics {
  scrollHeight: number;
  scrollTop: number;
  clientHeight: number;
}

export function isNearBottom(metrics: ScrollMetrics): boolean {
  return metrics.scrollHeight - metrics.scrollTop - metrics.clientHeight < STICK_DISTANCE_PX;
}

/**
 * Whether the view goes back to the bottom after the content or the area changed size. `before` is
 * the state the view was last seen in (at its last scroll or size change) and `now` the state after
 * the change. The view follows when the thread was following the bottom and the user has not moved
 * away from it since: a scroll up whose scroll event has not come yet (the browser reports sizes
 * first) must not be undone by a row that got its real height in the same frame. An offset the
 * browser pulled back because the area grew or the content shrank (the composer losing its
 * attachment preview after a send) leaves the view at the very bottom, and that is no scroll away.
 */
export function followsBottomOnResize(stick: boolean, before: ScrollMetrics, now: ScrollMetrics): boolean {
  if (!stick) return false;
  if (now.scrollHeight - now.scrollTop - now.clientHeight < 1) return true;
  return isNearBottom({ ...before, scrollTop: now.scrollTop });
}

/**
 * The floating day label: the first separator's label, replaced by each later separator whose top
 * lies at most 72 px below the top of the visible area. `tops` are the separators' tops relative to
 * the top of the visible area, in thread order.
 */
export function floatingDayLabel(separators: readonly { label: string; top: number }[]): string {
  if (separators.length === 0) return '';
  let label = separators[0].label;
  for (const separator of separators.slice(1)) {
    if (separator.top > DAY_LABEL_REACH_PX) break;
    label = separator.label;
  }
  return label;
}

export interface PositionRecord {
  dialogKey: string;
  count: number;
}

/**
 * Whether the thread jumps to its newest message after a change: always for another dialog, and for
 * more messages when the view was following the bottom.
 */
export function shouldScrollToBottom(last: PositionRecord, current: PositionRecord, stick: boolean): boolean {
  if (current.dialogKey !== last.dialogKey) return true;
  return current.count > last.count && stick;
}
