// Which columns of the workspace a window of a given width shows. Wide windows show the list and the
// right pane side by side. Below NARROW_BELOW two columns no longer fit comfortably (the list keeps
// 280 px, the conversation wants about 360 px, plus the margins), so the workspace shows one column:
// the list, or the right pane at full width once the user opened something from the list.
import type { Section } from './paneContext';

/** Window widths (CSS pixels) below this show one column. */
export const NARROW_BELOW = 680;

/** The column a narrow window shows: the list, or the right pane. */
export type NarrowColumn = 'list' | 'pane';

export function isNarrowWidth(width: number): boolean {
  return Number.isFinite(width) && width > 0 && width < NARROW_BELOW;
}

export interface LayoutInput {
  narrow: boolean;
  column: NarrowColumn;
  section: Section;
  hasOpenDialog: boolean;
}

export interface ShownColumns {
  list: boolean;
  pane: boolean;
}

/**
 * Both columns on a wide window. On a narrow one the right pane only when the user asked for it and it
 * has something to show (settings, profile or an open dialog), else the list.
 */
export function shownColumns(input: LayoutInput): ShownColumns {
  if (!input.narrow) return { list: true, pane: true };
  const paneHasContent = input.section !== 'chats' || input.hasOpenDialog;
  const pane = input.column === 'pane' && paneHasContent;
  return { list: !pane, pane };
}

/**
 * The open dialog's conversation is on screen: only in the chats section (Settings and the profile take
 * the right pane), and on a narrow window only while the pane is up. Messages arriving for an open
 * dialog that is not on screen count as unread and raise notifications.
 */
export function openDialogOnScreen(input: Pick<LayoutInput, 'narrow' | 'column' | 'section'>): boolean {
  return input.section === 'chats' && (!input.narrow || input.column === 'pane');
}

/** The list column's CSS grid track: at least 280 px, at most the chosen width, leaving 360 px to the pane. */
export function listColumns(width: number): string {
  return `minmax(280px, min(${width}px, calc(100% - 360px))) minmax(0, 1fr)`;
}

/** The grid tracks of the workspace frame. */
export function gridColumns(narrow: boolean, listWidth: number): string {
  return narrow ? 'minmax(0, 1fr)' : listColumns(listWidth);
}
