// What every pane hosted by the workspace receives: the signed-in user (without the session token),
// the workspace slices panes read, and the operations they may call. Panes code against this
// interface only; the workspace model implements it and tests use testing/fakePaneContext.ts.
import type { EventChannel, EventHandler } from '../../core/realtime';
import type { Dialog, DialogKind } from '../../messaging/dialogs';
import type { ChatMessage, MediaItem } from '../../messaging/messages';
import type { Profile } from '../../messaging/profile';
import type { StoryFeedEntry } from '../../messaging/stories';
import type { Observable } from '../store';
import type { OpenThreadView } from './thread/threadTypes';

export type Section = 'chats' | 'settings' | 'account';
export type PaneTab = 'chat' | 'info';
export type ThemeName = 'light' | 'dark';

/** The signed-in user as panes see it: no session token. */
export interface PaneSession {
  userId: string;
  login: string;
  idNew: string | null;
  key: string | null;
}

/** Client settings: in memory for the workspace's life, back to these defaults at every start. */
export interface ClientSettings {
  compactList: boolean;
  wallpaperEnabled: boolean;
  openInfoByDefault: boolean;
  archiveShortcutVisible: boolean;
}

export const DEFAULT_CLIENT_SETTINGS: ClientSettings = {
  compactList: false,
  wallpaperEnabled: true,
  openInfoByDefault: false,
  archiveShortcutVisible: true,
};

/** Session marks, keyed by dialog key (kind:id, see dialogKey). An absent key means "no mark". */
export interface SessionMarks {
  pin: Readonly<Record<string, boolean>>;
  mute: Readonly<Record<string, boolean>>;
  block: Readonly<Record<string, boolean>>;
}

export type MarkName = keyof SessionMarks;

/** The thread of the open dialog: always the messages of `dialogKey`, never another dialog's. */
export interface ThreadState {
  /** Key (kind:id) of the dialog these messages belong to; null before the first load. */
  dialogKey: string | null;
  messages: ChatMessage[];
  loading: boolean;
  /** Error text of the last failed history load of this dialog, else empty. */
  error: string;
  /** A page of older messages is on its way. */
  olderLoading: boolean;
  /** The first message of the dialog is loaded: there is nothing older to ask for. */
  reachedStart: boolean;
  /** Error text of the last failed older page, else empty (the next loadOlder tries again). */
  olderError: string;
  /**
   * The dialog's unread count when this thread was opened, kept because the dialog itself is marked
   * read as soon as its newest page arrives (possibly before a pane shows it).
   */
  openedUnread?: number;
}

/** What the sender cache knows about one sender. */
export interface SenderEntry {
  name: string;
  avatarUrl: string | null;
}

/** The slices of the workspace that panes read. A new object whenever one of them changes. */
export interface PaneSnapshot {
  dialogs: Dialog[];
  /** The open dialog (the selected one, or the first of the list as fallback); null with an empty list. */
  openDialog: Dialog | null;
  section: Section;
  tab: PaneTab;
  thread: ThreadState;
  marks: SessionMarks;
  settings: ClientSettings;
  notice: string;
  errorLine: string;
  /** The user's own profile; null until it has loaded (a failed load leaves it null). */
  profile: Profile | null;
  /** The profile's load at the workspace's start is still running. */
  profileLoading: boolean;
  /** Entries of the story strip (the user's own among them when the feed holds it). */
  storyFeed: StoryFeedEntry[];
  theme: ThemeName;
  senders: Readonly<Record<string, SenderEntry>>;
  /** Plug-in slots, null until their owner plugs them in. */
  calls: CallsSlot | null;
  viewers: ViewersSlot | null;
}

/** The call window's plug-in: set by the call layer when it mounts. */
export interface CallsSlot {
  canCall(dialog: Dialog): boolean;
  startCall(dialog: Dialog, video: boolean): void;
}

/** The media and story viewers' plug-in: set by the viewer layer when it mounts. */
export interface ViewersSlot {
  openMedia(items: MediaItem[], index: number): void;
  openStories(userId: string, startIndex?: number): void;
}

/** Which history page came: the newest (opening, reloading, catching up), an older one, one around a message. */
export type HistoryPageKind = 'newest' | 'older' | 'around';

/** Callbacks the conversation model registers to follow the thread. */
export interface ThreadHandlers {
  /** A history page of this dialog was merged into the thread; `messages` is the whole thread now. */
  loaded?(dialogKey: string, messages: ChatMessage[], page?: HistoryPageKind): void;
  /** A realtime message was merged into the open thread. */
  merged?(dialogKey: string, message: ChatMessage): void;
  /** The open dialog changed (null when the list became empty). */
  dialogChanged?(dialog: Dialog | null): void;
}

/** The messaging realtime connection as panes use it. */
export interface PaneRealtime {
  /** Subscribes to an event; the returned function unsubscribes. Subscriptions survive reconnects. */
  on(event: string, handler: EventHandler): () => void;
  emit(event: string, payload: unknown): void;
  /** Emits and waits for "message:ack" with the same tmp id. */
  sendWithAck(event: string, payload: unknown, tmpId: string): Promise<void>;
  joinRoom(room: string): void;
  leaveRoom(room: string): void;
  /** The connection as the messaging operations take it (sendMessage, forwardMessage). */
  channel(): EventChannel;
  /** True while the connection is up (absent: counts as up). */
  connected?(): boolean;
}

export interface WorkspacePaneContext extends Observable<PaneSnapshot> {
  readonly session: PaneSession;

  // Navigation.
  /** Section chats, selects the dialog, tab from the settings, closes the side menu, focuses the page. */
  openDialog(id: string): void;
  /** Finds the dialog of that kind with that id; sets the error line when it is not in the list. */
  openDialogByKind(kind: DialogKind, id: string): void;
  /** Opens (creating when needed) the direct chat with a user; rejects with a Russian text. */
  openDirect(peerId: string): Promise<void>;
  /** Opens (pairing when needed) the secret chat with a user; rejects with a Russian text. */
  openSecret(peerId: string): Promise<void>;
  setSection(section: Section): void;
  setTab(tab: PaneTab): void;

  // The list.
  /** The list load (one retry after 700 ms). */
  reload(): Promise<void>;
  /** Changes fields of the dialog with that key (kind:id) in the list; unknown keys are ignored. */
  patchDialog(key: string, patch: Partial<Dialog>): void;
  /** Takes the dialog with that key out of the list (the first dialog then opens if it was open). */
  removeDialog(key: string): void;

  // Shared lines.
  /** Sets the notice; it is cleared 1800 ms later. */
  setNotice(text: string): void;
  setErrorLine(text: string): void;
  /** Writes the text to the clipboard and reports "<label> скопирован" or the failure in the notice. */
  copyWithLabel(text: string, label: string): Promise<void>;

  // Session marks.
  isPinned(dialog: Dialog): boolean;
  isMuted(dialog: Dialog): boolean;
  isBlocked(dialog: Dialog): boolean;
  /** Sets a session mark of a dialog (kept by its key); nothing is sent to the server. */
  setMark(mark: MarkName, dialog: Pick<Dialog, 'kind' | 'id'>, value: boolean): void;

  // Settings and theme.
  setSettings(patch: Partial<ClientSettings>): void;
  setTheme(theme: ThemeName): void;
  /** Ends the workspace (the root shows the sign-in screen). */
  signOut(): void;
  /** Deletes the account with the session token and signs out; rejects with the failure's text. */
  deleteAccount(key: string): Promise<void>;
  /** Replaces the profile slice after the account screen changed it. */
  setProfile(profile: Profile): void;

  // Sender cache.
  getSender(senderId: string): SenderEntry | null;
  rememberSender(senderId: string, entry: SenderEntry): void;
  /** Looks the sender up (one lookup per sender at a time) and fills the cache and the open thread. */
  resolveSender(senderId: string): Promise<SenderEntry | null>;

  // The thread of the open dialog.
  /** Loads the open dialog's history again (after a secret send, a session refresh). */
  reloadThread(): Promise<void>;
  /** Changes the open thread (edits, deletions, pins); ignored unless `dialogKey` is still open. */
  updateThread(dialogKey: string, change: (messages: ChatMessage[]) => ChatMessage[]): void;
  /**
   * Loads the page before the oldest loaded message and merges it in; nothing while one is on its way,
   * while the newest page loads, or once the start is reached. A failure sets `thread.olderError`.
   */
  loadOlder(): Promise<void>;
  /**
   * Makes sure the message is in `thread.messages` (a jump to a quoted or pinned message): loads the
   * page around it when needed and merges it, with the messages between it and those loaded. Resolves
   * true once it is there; false when the dialog has no such message, the load failed or another
   * dialog opened meanwhile.
   */
  loadAround(messageId: string): Promise<boolean>;
  /** Registers the conversation model's callbacks; the returned function removes them. */
  registerThreadHandlers(handlers: ThreadHandlers): () => void;
  /** The open dialog's live part (room, typing, realtime changes, read marks), owned by the workspace. */
  readonly openThread: OpenThreadView;

  // Realtime.
  readonly realtime: PaneRealtime;

  // Plug-in slots (null until plugged; the returned function unplugs).
  plugCalls(slot: CallsSlot): () => void;
  plugViewers(slot: ViewersSlot): () => void;
}
