// Pure rules of the dialog list: the combined pin / mute / block state, the archive layer, the
// filters and order of the rows, the selection summary, the story strip texts.
import { dialogKey, type Dialog, type DialogKind } from '../../messaging/records';
import type { StoryFeedEntry } from '../../messaging/stories';
import { SECRET_CHAT_TEXT } from '../texts';
import { MEMBERS, SUBSCRIBERS, countText } from '../plural';
import type { SessionMarks } from './paneContext';

export type KindFilter = 'all' | DialogKind;

export interface ListFilters {
  archive: boolean;
  kind: KindFilter;
  unreadOnly: boolean;
  pinnedOnly: boolean;
  search: string;
}

/** A session pin mark decides in both directions; without one the server flag counts. */
export function isPinnedWith(marks: SessionMarks, dialog: Dialog): boolean {
  return marks.pin[dialogKey(dialog)] ?? dialog.isPinned;
}

/** A session mute mark decides; without one a server mute counts while its end lies in the future. */
export function isMutedWith(marks: SessionMarks, dialog: Dialog, now: number): boolean {
  const mark = marks.mute[dialogKey(dialog)];
  if (mark !== undefined) return mark;
  return dialog.muteUntilMs !== undefined && dialog.muteUntilMs !== null && dialog.muteUntilMs > now;
}

export function isBlockedWith(marks: SessionMarks, dialog: Dialog): boolean {
  return marks.block[dialogKey(dialog)] ?? dialog.blocked ?? false;
}

/** The archive layer holds the muted dialogs and the ones the user archived. */
export function inArchiveLayer(marks: SessionMarks, dialog: Dialog, now: number): boolean {
  return dialog.archived === true || isMutedWith(marks, dialog, now);
}

export function archiveCount(dialogs: readonly Dialog[], marks: SessionMarks, now: number): number {
  return dialogs.filter((dialog) => inArchiveLayer(marks, dialog, now)).length;
}

/** Pinned first, then newest first; equal keys keep their list order. */
export function orderRows(dialogs: readonly Dialog[], marks: SessionMarks): Dialog[] {
  return [...dialogs].sort((a, b) => Number(isPinnedWith(marks, b)) - Number(isPinnedWith(marks, a)) || b.lastTs - a.lastTs);
}

/** The rows of the list pane: the dialogs that pass the layer and the filters, in row order. */
export function visibleRows(dialogs: readonly Dialog[], filters: ListFilters, marks: SessionMarks, now: number): Dialog[] {
  const query = filters.search.trim().toLowerCase();
  const rows = dialogs.filter((dialog) => {
    if (inArchiveLayer(marks, dialog, now) !== filters.archive) return false;
    if (filters.kind !== 'all' && dialog.kind !== filters.kind) return false;
    if (filters.unreadOnly && !(dialog.unread > 0)) return false;
    if (filters.pinnedOnly && !isPinnedWith(marks, dialog)) return false;
    if (query !== '' && !`${dialog.title} ${dialog.subtitle} ${dialog.members}`.toLowerCase().includes(query)) return false;
    return true;
  });
  return orderRows(rows, marks);
}

/** The dialog the workspace opens when none (or a vanished one) is selected: the first outside the archive. */
export function fallbackDialog(dialogs: readonly Dialog[]): Dialog | null {
  return dialogs.find((dialog) => dialog.archived !== true) ?? null;
}

export interface SelectionSummary {
  /** Selected dialogs of the list that are not secret, in list order. */
  dialogs: Dialog[];
  allBlocked: boolean;
  allMuted: boolean;
  anyUnpinned: boolean;
}

export function selectionSummary(
  dialogs: readonly Dialog[],
  keys: ReadonlySet<string>,
  marks: SessionMarks,
  now: number,
): SelectionSummary {
  const chosen = dialogs.filter((dialog) => dialog.kind !== 'secret' && keys.has(dialogKey(dialog)));
  return {
    dialogs: chosen,
    allBlocked: chosen.length > 0 && chosen.every((dialog) => isBlockedWith(marks, dialog)),
    allMuted: chosen.length > 0 && chosen.every((dialog) => isMutedWith(marks, dialog, now)),
    anyUnpinned: chosen.some((dialog) => !isPinnedWith(marks, dialog)),
  };
}

/** The story strip's status text. */
export function storyStatus(feed: readonly StoryFeedEntry[], loading: boolean): string {
  if (feed.length > 0) return `${feed.length} в ленте`;
  return loading ? 'обновляем...' : 'пока пусто';
}

const count = (value: unknown): number => {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
};

/** Label and badge of one story strip entry; the badge is null when none is shown. */
export function storyEntryView(entry: StoryFeedEntry): { label: string; badge: number | null; ring: boolean } {
  const ring = count(entry.unviewed_count) > 0;
  if (entry.is_self) {
    const stories = count(entry.stories_count);
    const base = entry.has_active_stories ? 'Мои истории' : 'Моя история';
    return { label: stories > 1 ? `${base} • ${stories}` : base, badge: stories > 0 ? stories : null, ring };
  }
  const unviewed = count(entry.unviewed_count);
  return { label: String(entry.name ?? ''), badge: unviewed > 0 ? unviewed : null, ring };
}

/** The sticker address of a row's preview when it shows an animated sticker, else null. */
export function rowStickerUrl(dialog: Dialog): string | null {
  if (dialog.subtitleKind !== 'sticker') return null;
  const url = dialog.subtitleMediaUrl ?? dialog.subtitlePreviewUrl;
  if (!url) return null;
  const path = url.split(/[?#]/)[0].toLowerCase();
  return path.endsWith('.json') || path.endsWith('.tgs') ? url : null;
}

export const KIND_LABELS: Record<DialogKind, string> = {
  direct: '',
  group: 'ГРУППА',
  channel: 'КАНАЛ',
  secret: 'SECRET',
};

/** The kind line under a row's title: groups and channels with their member count, secret chats by kind alone. */
export function kindLine(dialog: Pick<Dialog, 'kind' | 'members'>): string {
  const label = KIND_LABELS[dialog.kind];
  if (dialog.kind !== 'group' && dialog.kind !== 'channel') return label;
  const count = dialog.members.split(',').filter((id) => id.trim() !== '').length;
  return `${label} • ${countText(count, dialog.kind === 'channel' ? SUBSCRIBERS : MEMBERS)}`;
}

export const KIND_NAMES: Record<DialogKind, string> = {
  direct: 'Личный чат',
  group: 'Группа',
  channel: 'Канал',
  secret: SECRET_CHAT_TEXT,
};
