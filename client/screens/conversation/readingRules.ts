// The rules of reading a thread: where the name line goes, where the «Новые сообщения» divider goes,
// how many messages came below the view, when the next older page is asked for, what the row at the
// top of the thread says, and where the view goes after a change. Pure functions, no timers, no I/O.
import type { DialogKind } from '../../messaging/dialogs';
import type { ChatMessage } from '../../messaging/messages';

/** The divider above the first unread message. */
export const NEW_MESSAGES_TEXT = 'Новые сообщения';

/** Within this many pixels of the top of the loaded thread the next older page is asked for. */
export const OLDER_REACH_PX = 600;

/** A row put at the top of the visible area keeps this much room above it (clear of the floating day label). */
export const ROW_TOP_MARGIN_PX = 48;

// ---------------------------------------------------------------------------------------------------
// Name lines.

/**
 * The name line of a message given the message shown just above it (null after a separator): only in
 * groups and channels, never on the user's own messages, and once per run of messages from one
 * sender. A channel names itself (its title) rather than the person who posted.
 */
export function nameLine(
  message: Pick<ChatMessage, 'mine' | 'senderId' | 'senderName'>,
  above: Pick<ChatMessage, 'mine' | 'senderId'> | null,
  kind: DialogKind,
  title: string,
): string | null {
  if (message.mine || (kind !== 'group' && kind !== 'channel')) return null;
  if (above && !above.mine && (kind === 'channel' || above.senderId === message.senderId)) return null;
  return kind === 'channel' ? title : message.senderName;
}

// ---------------------------------------------------------------------------------------------------
// Unread divider and the messages that came while the user read above.

/**
 * The message the «Новые сообщения» divider goes above for a dialog with `unread` unread messages:
 * the n-th newest message not sent by the user. With fewer such messages loaded, the oldest of them;
 * none without unread messages.
 */
export function unreadDividerAt(thread: readonly Pick<ChatMessage, 'id' | 'mine'>[], unread: number): string | null {
  if (!(unread > 0)) return null;
  let found: string | null = null;
  let counted = 0;
  for (let i = thread.length - 1; i >= 0 && counted < unread; i -= 1) {
    if (thread[i].mine) continue;
    counted += 1;
    found = thread[i].id;
  }
  return found;
}

/**
 * The last message the user has seen when the view opens at the divider: the one just above it (the
 * messages from the divider on are the ones that came). Null when the divider is at the very top.
 */
export function seenBefore(thread: readonly Pick<ChatMessage, 'id'>[], dividerId: string): string | null {
  const i = thread.findIndex((m) => m.id === dividerId);
  return i > 0 ? thread[i - 1].id : null;
}

/**
 * How many messages came below what the user has seen: the messages not sent by the user after
 * `seenId` (the newest message when the view was last at the bottom). 0 when that message is not in
 * the thread any more, or with no such mark; with `seenId` null and `fromStart` every message counts.
 */
export function arrivedAfter(thread: readonly Pick<ChatMessage, 'id' | 'mine'>[], seenId: string | null, fromStart = false): number {
  let i: number;
  if (seenId === null) {
    if (!fromStart) return 0;
    i = -1;
  } else {
    i = thread.findIndex((m) => m.id === seenId);
    if (i < 0) return 0;
  }
  let count = 0;
  for (let j = i + 1; j < thread.length; j += 1) if (!thread[j].mine) count += 1;
  return count;
}

/** The jump-to-latest button's badge: the count, "99+" past 99, nothing at 0. */
export function arrivedBadge(count: number): string {
  if (!(count > 0)) return '';
  return count > 99 ? '99+' : String(count);
}

// ---------------------------------------------------------------------------------------------------
// Older pages.

/** What the thread's history paging state says, as the conversation reads it. */
export interface PagingState {
  olderLoading: boolean;
  reachedStart: boolean;
  olderError: string;
}

/**
 * Whether the view asks for the next older page: the thread is shown and positioned, its top is
 * within reach, and no page is on its way, the start is not reached and the last attempt did not
 * fail (a failure waits for «Повторить»).
 */
export function shouldLoadOlder(scrollTop: number, ready: boolean, paging: PagingState, loading: boolean): boolean {
  if (!ready || loading || paging.olderLoading || paging.reachedStart || paging.olderError !== '') return false;
  return scrollTop < OLDER_REACH_PX;
}

/** The row at the top of a thread with messages. */
export type TopRow = { type: 'none' } | { type: 'loading' } | { type: 'start' } | { type: 'error'; text: string };

export function topRow(paging: PagingState, hasMessages: boolean, searching: boolean): TopRow {
  if (!hasMessages) return { type: 'none' };
  if (paging.olderLoading) return { type: 'loading' };
  if (paging.olderError !== '') return { type: 'error', text: paging.olderError };
  // Under a search the start of the matches is not the start of the conversation.
  if (paging.reachedStart && !searching) return { type: 'start' };
  return { type: 'none' };
}

// ---------------------------------------------------------------------------------------------------
// Where the view goes.

/** A row put at a place in the visible area: its top `offset` px below the area's top, or centred. */
export type RowPlace = { key: string; offset: number } | { key: string; centre: true };

/** What the view does with the scroll position at the next frame. */
export type Placement = { type: 'bottom' } | { type: 'stay' } | { type: 'row'; place: RowPlace };

/** A place the user left a dialog at: a row and how far its top lay below the top of the visible area. */
export interface SavedPlace {
  key: string;
  offset: number;
}

/**
 * Where a dialog opens: at the unread divider when there are unread messages, else where the user
 * left it in this run (when that message is still loaded), else at the newest message.
 */
export function openingPlacement(dividerKey: string | null, saved: SavedPlace | null, loadedKeys: ReadonlySet<string>): Placement {
  if (dividerKey !== null && loadedKeys.has(dividerKey)) {
    return { type: 'row', place: { key: dividerKey, offset: ROW_TOP_MARGIN_PX } };
  }
  if (saved && loadedKeys.has(saved.key)) return { type: 'row', place: { key: saved.key, offset: saved.offset } };
  return { type: 'bottom' };
}

/** The thread as the view last placed it, to compare a change against. */
export interface ThreadMark {
  count: number;
  /** Id of the newest message. */
  lastId: string | null;
}

/**
 * Where the view goes when the open dialog's visible messages change: to the newest message when the
 * view follows the bottom and more messages came, or when the newest message is one the user just
 * wrote; otherwise it stays (older pages and messages that arrive while the user reads above leave it
 * in place).
 */
export function followingPlacement(before: ThreadMark, now: ThreadMark, stick: boolean, newestMine: boolean): Placement {
  if (now.count > before.count && stick) return { type: 'bottom' };
  if (now.lastId !== null && now.lastId !== before.lastId && newestMine) return { type: 'bottom' };
  return { type: 'stay' };
}
