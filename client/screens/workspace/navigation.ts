// Which dialog and section the workspace shows: choosing a dialog from the list, the keyboard or a
// notification, opening a direct or secret chat with a user, the sections and the narrow window's
// way back to the list.
import { dialogKey, dialogPeerId, type Dialog, type DialogKind } from '../../messaging/records';
import { isNarrowWidth, shownColumns } from './layoutRules';
import type { Section } from './paneContext';
import type { WorkspaceServices } from './services';
import type { StateAccess } from './workspaceState';

export const GROUP_NOT_IN_LIST = 'Группа пока не найдена в списке.';
export const CHANNEL_NOT_IN_LIST = 'Канал пока не найден в списке.';
export const DIRECT_NOT_OPENED = 'Личный чат не удалось открыть.';
export const SECRET_NOT_OPENED = 'Секретный чат не удалось открыть.';

export interface NavigationParts {
  state: StateAccess;
  me: string;
  services: Pick<WorkspaceServices, 'focusPage' | 'openDirectChat' | 'ensureSecretSession'>;
  /** The rows the list pane shows now. */
  rows(): Dialog[];
  loadList(): Promise<void>;
  setErrorLine(text: string): void;
  /** A direct or secret chat was opened: the new-chat dialog closes. */
  chatOpened(): void;
}

export interface Navigation {
  /** Section chats, selects the dialog with that key, tab from the settings; focuses the page if asked. */
  selectKey(key: string, takeFocus: boolean): void;
  chooseDialog(dialog: Dialog): void;
  openAdjacent(step: -1 | 1): void;
  openDialog(id: string): void;
  openDialogByKind(kind: DialogKind, id: string): void;
  openDirect(peerId: string): Promise<void>;
  openSecret(peerId: string): Promise<void>;
  setSection(section: Section): void;
  setViewportWidth(width: number): void;
  backToList(): boolean;
}

export function createNavigation(parts: NavigationParts): Navigation {
  const { state, me, services } = parts;
  const { get, update, commit } = state;

  const chatsWith = (selectedKey: string) => ({
    section: 'chats' as const,
    selectedKey,
    tab: get().settings.openInfoByDefault ? ('info' as const) : ('chat' as const),
    sideMenuOpen: false,
    column: 'pane' as const,
  });

  function selectKey(key: string, takeFocus: boolean) {
    commit(chatsWith(key));
    if (takeFocus) services.focusPage();
  }

  function openFound(found: Dialog | undefined, missing: string) {
    if (!found) throw new Error(missing);
    commit({ section: 'chats', selectedKey: dialogKey(found), tab: 'chat', sideMenuOpen: false, column: 'pane' });
    parts.chatOpened();
  }

  const navigation: Navigation = {
    selectKey,

    // The open dialog coming back on screen with unread messages is read by the workspace (./readOnReturn).
    chooseDialog: (dialog) => commit(chatsWith(dialogKey(dialog))),

    openAdjacent(step) {
      const rows = parts.rows();
      if (rows.length === 0) return;
      const index = rows.findIndex((d) => dialogKey(d) === get().selectedKey);
      const next = index < 0 ? (step > 0 ? 0 : rows.length - 1) : index + step;
      if (next < 0 || next >= rows.length) return;
      navigation.chooseDialog(rows[next]);
    },

    openDialog(id) {
      const found = get().dialogs.find((d) => d.id === String(id));
      selectKey(found ? dialogKey(found) : get().selectedKey, true);
    },

    openDialogByKind(kind, id) {
      const found = get().dialogs.find((d) => d.kind === kind && d.id === String(id));
      if (!found) {
        parts.setErrorLine(kind === 'group' ? GROUP_NOT_IN_LIST : CHANNEL_NOT_IN_LIST);
        return;
      }
      selectKey(dialogKey(found), false);
    },

    async openDirect(peerId) {
      const chatId = String(await services.openDirectChat(me, peerId));
      await parts.loadList();
      openFound(
        get().dialogs.find((d) => d.kind === 'direct' && (d.id === chatId || dialogPeerId(d, me) === String(peerId))),
        DIRECT_NOT_OPENED,
      );
    },

    async openSecret(peerId) {
      await services.ensureSecretSession(me, peerId);
      await parts.loadList();
      openFound(
        get().dialogs.find((d) => d.kind === 'secret' && d.id === String(peerId)),
        SECRET_NOT_OPENED,
      );
    },

    setSection: (section) => update({ section, sideMenuOpen: false, column: section === 'chats' ? 'list' : 'pane' }),

    setViewportWidth(width) {
      const narrow = isNarrowWidth(width);
      if (narrow !== get().narrow) update({ narrow });
    },

    backToList() {
      const s = get();
      const shown = shownColumns({ narrow: s.narrow, column: s.column, section: s.section, hasOpenDialog: s.openDialog !== null });
      if (!s.narrow || shown.list) return false;
      update({ column: 'list', section: 'chats', sideMenuOpen: false });
      return true;
    },
  };
  return navigation;
}
