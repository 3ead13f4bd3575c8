// The workspace's state record and the options it is created with: what the model's parts and the
// workspace views share, kept apart from the model so they can import it without importing the model.
import type { Dialog } from '../../messaging/records';
import type { StoryFeedEntry } from '../../messaging/stories';
import type { NarrowColumn } from './layoutRules';
import type { ListFilters } from './listRules';
import { DEFAULT_CLIENT_SETTINGS, type PaneSnapshot, type ThemeName, type ThreadState } from './paneContext';
import type { WorkspaceServices } from './services';

export type ListWidth = 360 | 420 | 500;

export interface DialogMenuState {
  dialog: Dialog;
  x: number;
  y: number;
}

export interface WorkspaceState extends PaneSnapshot {
  /** Key (kind:id) of the selected dialog; empty when none is chosen. */
  selectedKey: string;
  listLoading: boolean;
  filters: ListFilters;
  listWidth: ListWidth;
  sideMenuOpen: boolean;
  /** Selection mode flag and the selected keys, in the order chosen. */
  selectionMode: boolean;
  selectedKeys: string[];
  dialogMenu: DialogMenuState | null;
  /** A dialog-menu or bulk request is running. */
  actionBusy: boolean;
  muteSheetOpen: boolean;
  storyFeed: StoryFeedEntry[];
  storyLoading: boolean;
  profileLoading: boolean;
  /** The window is too narrow for two columns: one column shows at a time. */
  narrow: boolean;
  /** Which column a narrow window shows; opening something from the list turns it to the pane. */
  column: NarrowColumn;
}

export interface WorkspaceOptions {
  session: { token: string; userId: string; login: string; idNew?: string | null; key?: string | null };
  /**
   * The root's current session record of the same user, which replaces `session` when the root
   * stores a new one (a new token after signing in again with the stored key).
   */
  currentSession?(): WorkspaceOptions['session'];
  services: WorkspaceServices;
  theme: ThemeName;
  onThemeChange(theme: ThemeName): void;
  onSignOut(): void;
}

export const EMPTY_THREAD: ThreadState = {
  dialogKey: null,
  messages: [],
  loading: false,
  error: '',
  olderLoading: false,
  reachedStart: false,
  olderError: '',
};

/** The state a workspace starts in: everything loading, nothing open. */
export function initialWorkspaceState(theme: ThemeName): WorkspaceState {
  return {
    dialogs: [],
    openDialog: null,
    section: 'chats',
    tab: 'chat',
    thread: EMPTY_THREAD,
    marks: { pin: {}, mute: {}, block: {} },
    settings: { ...DEFAULT_CLIENT_SETTINGS },
    notice: '',
    errorLine: '',
    profile: null,
    theme,
    senders: {},
    calls: null,
    viewers: null,
    selectedKey: '',
    listLoading: true,
    filters: { archive: false, kind: 'all', unreadOnly: false, pinnedOnly: false, search: '' },
    listWidth: 420,
    sideMenuOpen: false,
    selectionMode: false,
    selectedKeys: [],
    dialogMenu: null,
    actionBusy: false,
    muteSheetOpen: false,
    storyFeed: [],
    storyLoading: true,
    profileLoading: true,
    narrow: false,
    column: 'list',
  };
}

/**
 * How the model's parts reach the state: `update` applies a patch (nothing once the workspace ended),
 * `commit` applies one and then settles the open dialog and its history.
 */
export interface StateAccess {
  get(): WorkspaceState;
  update(patch: Partial<WorkspaceState>): void;
  commit(patch: Partial<WorkspaceState>): void;
  /** The workspace has ended: late results are dropped. */
  ended(): boolean;
}
