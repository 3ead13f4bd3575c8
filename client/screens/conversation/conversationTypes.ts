// The conversation model's shared shapes: its services, its snapshot, its public operations and what
// each of its parts (./threadPosition, ./messageActions, ./secretMedia) is built on. Types only.
import type { DialogInfo } from '../../messaging/dialogInfo';
import type { loadDialogInfo } from '../../messaging/dialogManagement';
import type { Dialog } from '../../messaging/dialogs';
import type { deleteMessage, editMessage, forwardMessage, pinMessage, ChatMessage } from '../../messaging/messages';
import type { openSecretMedia } from '../../messaging/secret';
import type { ConfirmFn } from '../components/confirm';
import type { Observable, Store } from '../store';
import type { PaneTab, WorkspacePaneContext } from '../workspace/paneContext';
import type { PagingState, RowPlace, SavedPlace, TopRow } from './readingRules';
import type { PinnedSummary, RenderItem, ScrollMetrics } from './threadRules';
import type { SaveOutcome } from './saveFile';

/** The data operations the model calls; tests replace them. */
export interface ConversationServices {
  editMessage: typeof editMessage;
  pinMessage: typeof pinMessage;
  deleteMessage: typeof deleteMessage;
  forwardMessage: typeof forwardMessage;
  loadDialogInfo: typeof loadDialogInfo;
  openSecretMedia: typeof openSecretMedia;
  confirm: ConfirmFn;
  /** Opens an address in a new window without opener and referrer. */
  openExternal(url: string): void;
  /** Downloads the address under the name; resolves with how the download ended. */
  saveFile(url: string, name: string): Promise<SaveOutcome>;
  releaseObjectUrl(url: string): void;
  now(): number;
  random(): number;
}

/** A running or finished reveal of a secret text message. */
export interface RevealView {
  text: string;
  running: boolean;
}

/** What the view should do with the scroll position at the next frame. */
export interface PositionRequest {
  seq: number;
  /** To the newest message. */
  toBottom: boolean;
  /** Else a row put at a place in the visible area; neither: the view stays where it is. */
  row?: RowPlace;
}

/** The separators' tops relative to the visible top, as the view measured them. */
export type SeparatorTops = { label: string; top: number }[];

export interface ConversationSnapshot {
  dialog: Dialog | null;
  tab: PaneTab;
  /** The open dialog's messages (empty while another dialog's thread is still in the slice). */
  thread: ChatMessage[];
  loading: boolean;
  visible: ChatMessage[];
  items: RenderItem[];
  pinned: PinnedSummary | null;
  searchOpen: boolean;
  query: string;
  searchCounter: string;
  menuOpen: boolean;
  hidden: ReadonlySet<string>;
  peerTyping: boolean;
  messageMenu: ChatMessage | null;
  replyTarget: ChatMessage | null;
  editTarget: ChatMessage | null;
  editText: string;
  forwardMessage: ChatMessage | null;
  forwardTargets: string[];
  busy: boolean;
  stick: boolean;
  dayLabel: string;
  ready: boolean;
  position: PositionRequest | null;
  /** Id of the message the «Новые сообщения» divider is above, fixed when the dialog opened; else null. */
  divider: string | null;
  /** Messages that came below the view while the user read above (the jump-to-latest badge). */
  arrived: number;
  /** The open thread's older pages as the workspace loads them. */
  paging: PagingState;
  /** The row at the top of the thread: loading an older page, its failure, the start of the dialog. */
  topRow: TopRow;
  /** The message a jump just brought into view, for a moment. */
  highlight: string | null;
  /** The search goes on through older pages. */
  searchingEarlier: boolean;
  info: DialogInfo | null;
  reveals: Readonly<Record<string, RevealView>>;
  muted: boolean;
  pinnedDialog: boolean;
  canCall: boolean;
}

/**
 * What the pane keeps for the workspace's life even while it is not shown: hidden messages, the
 * secret messages whose reveal has run, and the search bar.
 */
export interface ConversationMemory {
  hidden: ReadonlySet<string>;
  decoded: Set<string>;
  searchOpen: boolean;
  query: string;
  /** Where the user left each dialog (by key, kind:id); a dialog left at its newest message has none. */
  places: Map<string, SavedPlace>;
}

/** What every part of the model is built on. */
export interface ConversationPartHost {
  readonly ctx: WorkspacePaneContext;
  readonly services: ConversationServices;
  readonly store: Store<ConversationSnapshot>;
  /** Key (kind:id) of the open dialog as the model follows it; null when none is open. */
  openKey(): string | null;
}

/** Search, the hidden messages and the scroll position (./threadPosition). */
export interface ThreadPositionOperations {
  toggleSearch(): void;
  openSearch(): void;
  setQuery(query: string): void;
  closeSearch(): void;
  /**
   * The view reports a scroll (or a re-render) with the separators' tops relative to the visible top
   * and the row at the top of the visible area (none at the bottom).
   */
  scrolled(metrics: ScrollMetrics, separators: SeparatorTops, top?: SavedPlace | null): void;
  /** The view carried out a position request at the next frame. */
  positioned(seq: number, metrics: ScrollMetrics, separators: SeparatorTops, top?: SavedPlace | null): void;
  /** The jump-to-latest button: to the newest message. */
  jumpToLatest(): void;
  /** Brings a message into view (a quote, the pinned bar), loading the page around it when needed. */
  jumpToMessage(id: string): Promise<void>;
  /** The pinned bar: to the pinned message it shows. */
  jumpToPinned(): Promise<void>;
  /** «Искать в более ранних»: loads older pages until one brings a match or the start is reached. */
  searchEarlier(): Promise<void>;
  /** «Повторить» on a failed older page. */
  retryOlder(): void;
}

/** The message menu and its actions, the edit and forward dialogs (./messageActions). */
export interface MessageActionOperations {
  openMessageMenu(message: ChatMessage): void;
  closeMessageMenu(): void;
  reply(message: ChatMessage): void;
  /** The composer restores a dialog's kept reply target with this. */
  setReply(message: ChatMessage | null): void;
  clearReply(): void;
  copy(message: ChatMessage): Promise<void>;
  togglePin(message: ChatMessage): Promise<void>;
  save(message: ChatMessage): void;
  hide(message: ChatMessage): void;
  deleteForEveryone(message: ChatMessage): Promise<void>;

  startEdit(message: ChatMessage): void;
  /** Opens the edit dialog for the last own, not deleted text message; false when there is none. */
  editLastOwn(): boolean;
  setEditText(text: string): void;
  cancelEdit(): void;
  saveEdit(): Promise<void>;

  startForward(message: ChatMessage): void;
  toggleForwardTarget(key: string): void;
  cancelForward(): void;
  forward(): Promise<void>;
}

export interface ConversationModel extends Observable<ConversationSnapshot>, ThreadPositionOperations, MessageActionOperations {
  /** Subscribes to the workspace; follows the open dialog from then on. */
  start(): void;
  // Header.
  setTab(tab: PaneTab): void;
  toggleMute(): void;
  togglePinDialog(): void;
  toggleMenu(): void;
  closeMenu(): void;
  startCall(video: boolean): void;
  /** Closes the topmost of: edit dialog, forward dialog, message menu, conversation menu, search. */
  escape(): boolean;
  /** Opens the message's media in the viewer (a secret attachment is opened first, a document in a new window). */
  openMediaOf(message: ChatMessage, index?: number): Promise<void>;
  dispose(): void;
}
