// Actions on the list: the dialog menu of one row, selection mode and the bulk actions with the mute
// choice sheet. A failed request changes nothing: marks, list and selection stay, the open menu or
// sheet stays open, no notice is set (the failure goes to the error line).
import { archiveActions, blockActions, MUTE_FOREVER_MS, muteActions, pinActions } from '../../messaging/dialogs';
import { dialogKey, type Dialog } from '../../messaging/records';
import { selectionSummary, type SelectionSummary } from './listRules';
import { MUTED_TEXT, UNMUTED_TEXT, UNPINNED_TEXT } from './listTexts';
import type { SessionMarks } from './paneContext';
import { failureText } from '../failureText';
import type { WorkspaceCore } from './workspaceCore';
import { CHATS, CHATS_OF, countText } from '../plural';

export type MuteChoice = 'unmute' | 'hour' | 'days' | 'forever';

export const MUTE_HOUR_MS = 3_600_000;
export const MUTE_DAYS_MS = 172_800_000;
export const ACTION_FAILED = 'Не удалось выполнить действие.';

export interface ListActions {
  // Dialog menu.
  openMenu(dialog: Dialog, x: number, y: number): void;
  closeMenu(): void;
  menuOpenChat(): void;
  menuArchive(): Promise<void>;
  menuUnarchive(): Promise<void>;
  menuTogglePin(): Promise<void>;
  menuToggleMute(): Promise<void>;
  menuToggleRead(): void;
  menuDelete(): Promise<void>;
  // Selection.
  enterSelection(): void;
  toggleKey(key: string): void;
  clearSelection(): void;
  isSelected(key: string): boolean;
  selectionActive(): boolean;
  summary(): SelectionSummary;
  // Bulk actions.
  openMuteSheet(): void;
  closeMuteSheet(): void;
  bulkMute(choice: MuteChoice): Promise<void>;
  bulkPin(): Promise<void>;
  bulkBlock(): Promise<void>;
  bulkArchive(): Promise<void>;
  bulkDelete(): Promise<void>;
  dispose(): void;
}

export function createListActions(core: WorkspaceCore): ListActions {
  const { me, services } = core;
  let disposed = false;

  /** Runs one request while no other action runs; reports a failure in the error line. */
  async function guarded(work: () => Promise<void>): Promise<boolean> {
    if (core.get().actionBusy || disposed) return false;
    core.commit({ actionBusy: true });
    try {
      await work();
      return true;
    } catch (failure) {
      if (!disposed) core.setErrorLine(failureText(failure, ACTION_FAILED));
      return false;
    } finally {
      if (!disposed) core.commit({ actionBusy: false });
    }
  }

  function withMark(name: keyof SessionMarks, dialogs: readonly Dialog[], value: boolean): SessionMarks {
    const marks = core.get().marks;
    const next = { ...marks[name] };
    for (const dialog of dialogs) next[dialogKey(dialog)] = value;
    return { ...marks, [name]: next };
  }

  /** The menu's dialog as it is in the list now (fresh fields), or null when it left the list. */
  function menuDialog(): Dialog | null {
    const menu = core.get().dialogMenu;
    if (!menu) return null;
    const key = dialogKey(menu.dialog);
    return core.get().dialogs.find((d) => dialogKey(d) === key) ?? null;
  }

  const selectedSet = () => new Set(core.get().selectedKeys);

  function summary(): SelectionSummary {
    const s = core.get();
    return selectionSummary(s.dialogs, selectedSet(), s.marks, services.now());
  }

  const endSelection = () => core.commit({ selectionMode: false, selectedKeys: [] });

  const actions: ListActions = {
    openMenu(dialog, x, y) {
      core.commit({ dialogMenu: { dialog, x, y } });
    },
    closeMenu() {
      core.commit({ dialogMenu: null });
    },
    menuOpenChat() {
      const dialog = menuDialog();
      core.commit({ dialogMenu: null });
      if (dialog) core.selectKey(dialogKey(dialog), true);
    },

    async menuArchive() {
      const dialog = menuDialog();
      if (!dialog || dialog.kind === 'secret') return;
      const done = await guarded(() => services.archiveDialogs(me, archiveActions([dialog])));
      if (!done) return;
      const key = dialogKey(dialog);
      core.commit({
        dialogs: core.get().dialogs.map((d) => (dialogKey(d) === key ? { ...d, archived: true } : d)),
        dialogMenu: null,
        ...(core.get().selectedKey === key ? { selectedKey: '' } : {}),
      });
      core.setNotice('Чат перемещён в архив');
    },

    async menuUnarchive() {
      const dialog = menuDialog();
      if (!dialog) return;
      const done = await guarded(() => services.unarchiveDialogs(me, archiveActions([dialog])));
      if (!done) return;
      const key = dialogKey(dialog);
      core.commit({
        dialogs: core.get().dialogs.map((d) => (dialogKey(d) === key ? { ...d, archived: false } : d)),
        dialogMenu: null,
      });
      core.setNotice('Чат возвращён из архива');
    },

    async menuTogglePin() {
      const dialog = menuDialog();
      if (!dialog) return;
      const pin = !core.isPinned(dialog);
      const done = await guarded(() => services.pinDialogs(me, pinActions([dialog], pin)));
      if (!done) return;
      const marks = withMark('pin', [dialog], pin);
      core.commit({ marks, dialogMenu: null });
      core.commit({ dialogs: core.sorted(core.get().dialogs) });
      core.setNotice(pin ? 'Чат закреплён' : UNPINNED_TEXT);
    },

    async menuToggleMute() {
      const dialog = menuDialog();
      if (!dialog) return;
      const mute = !core.isMuted(dialog);
      const done = await guarded(() => services.muteDialogs(me, muteActions([dialog], mute ? MUTE_FOREVER_MS : null)));
      if (!done) return;
      core.commit({ marks: withMark('mute', [dialog], mute), dialogMenu: null });
      core.setNotice(mute ? MUTED_TEXT : UNMUTED_TEXT);
    },

    menuToggleRead() {
      const dialog = menuDialog();
      if (!dialog) return;
      const unread = dialog.unread > 0 ? 0 : 1;
      const key = dialogKey(dialog);
      core.commit({
        dialogs: core.get().dialogs.map((d) => (dialogKey(d) === key ? { ...d, unread } : d)),
        dialogMenu: null,
      });
      core.setNotice(unread === 0 ? 'Чат отмечен как прочитанный' : 'Чат отмечен как непрочитанный');
    },

    async menuDelete() {
      const dialog = menuDialog();
      if (!dialog) return;
      if (!services.confirm(`Удалить чат "${dialog.title}"?`)) return;
      const done = await guarded(() => services.deleteDialog(me, dialog));
      if (!done) return;
      const key = dialogKey(dialog);
      core.commit({
        dialogs: core.get().dialogs.filter((d) => dialogKey(d) !== key),
        dialogMenu: null,
        ...(core.get().selectedKey === key ? { selectedKey: '' } : {}),
      });
      core.setNotice('Чат удалён');
    },

    enterSelection() {
      core.commit({ selectionMode: true });
    },
    toggleKey(key) {
      const keys = core.get().selectedKeys;
      core.commit({
        selectionMode: true,
        selectedKeys: keys.includes(key) ? keys.filter((k) => k !== key) : [...keys, key],
      });
    },
    clearSelection: endSelection,
    isSelected: (key) => core.get().selectedKeys.includes(key),
    selectionActive: () => core.get().selectionMode || core.get().selectedKeys.length > 0,
    summary,

    openMuteSheet() {
      if (summary().dialogs.length > 0) core.commit({ muteSheetOpen: true });
    },
    closeMuteSheet() {
      core.commit({ muteSheetOpen: false });
    },

    async bulkMute(choice) {
      const { dialogs } = summary();
      if (dialogs.length === 0) return;
      const until =
        choice === 'unmute'
          ? null
          : choice === 'hour'
            ? services.now() + MUTE_HOUR_MS
            : choice === 'days'
              ? services.now() + MUTE_DAYS_MS
              : MUTE_FOREVER_MS;
      const done = await guarded(() => services.muteDialogs(me, muteActions(dialogs, until)));
      if (!done) return;
      core.commit({
        marks: withMark('mute', dialogs, until !== null),
        muteSheetOpen: false,
      });
      endSelection();
      core.setNotice(until === null ? UNMUTED_TEXT : 'Уведомления изменены');
    },

    async bulkPin() {
      const { dialogs, anyUnpinned } = summary();
      if (dialogs.length === 0) return;
      if (!services.confirm(`Изменить закреп для ${countText(dialogs.length, CHATS_OF)}?`)) return;
      const pin = anyUnpinned;
      const done = await guarded(() => services.pinDialogs(me, pinActions(dialogs, pin)));
      if (!done) return;
      core.commit({
        marks: withMark('pin', dialogs, pin),
      });
      core.commit({ dialogs: core.sorted(core.get().dialogs) });
      endSelection();
      core.setNotice(pin ? 'Чаты закреплены' : UNPINNED_TEXT);
    },

    async bulkBlock() {
      const { dialogs, allBlocked } = summary();
      if (dialogs.length === 0) return;
      const block = !allBlocked;
      const n = dialogs.length;
      if (!services.confirm(block ? `Заблокировать ${countText(n, CHATS)}?` : `Снять блокировку с ${countText(n, CHATS_OF)}?`)) return;
      const done = await guarded(() => services.blockDialogs(me, blockActions(dialogs, block)));
      if (!done) return;
      core.commit({
        marks: withMark('block', dialogs, block),
      });
      endSelection();
      core.setNotice(block ? 'Чаты заблокированы' : 'Блокировка снята');
    },

    async bulkArchive() {
      const { dialogs } = summary();
      if (dialogs.length === 0) return;
      if (!services.confirm(`Архивировать ${countText(dialogs.length, CHATS)}? Они будут скрыты из основного списка.`)) return;
      const done = await guarded(() => services.archiveDialogs(me, archiveActions(dialogs)));
      if (!done) return;
      // Secret chats cannot be archived: only the dialogs the request named move to the archive layer.
      const keys = new Set(dialogs.map(dialogKey));
      const s = core.get();
      core.commit({
        dialogs: s.dialogs.map((d) => (keys.has(dialogKey(d)) ? { ...d, archived: true } : d)),
        ...(keys.has(s.selectedKey) ? { selectedKey: '' } : {}),
      });
      endSelection();
      core.setNotice('Чаты перенесены в архив');
    },

    async bulkDelete() {
      const { dialogs } = summary();
      if (dialogs.length === 0) return;
      if (!services.confirm(`Удалить ${countText(dialogs.length, CHATS)}?`)) return;
      const done = await guarded(async () => {
        for (const dialog of dialogs) await services.deleteDialog(me, dialog);
      });
      if (!done) return;
      // Only the dialogs whose deletion was requested leave the list; selected secret chats stay.
      const keys = new Set(dialogs.map(dialogKey));
      const s = core.get();
      core.commit({
        dialogs: s.dialogs.filter((d) => !keys.has(dialogKey(d))),
        ...(keys.has(s.selectedKey) ? { selectedKey: '' } : {}),
      });
      endSelection();
      core.setNotice('Чаты удалены');
    },

    dispose() {
      disposed = true;
    },
  };
  return actions;
}
