// What the workspace's realtime handlers (./incoming) and list actions (./listActions) build on: the
// state and the shared operations of the model, handed to them when the model is composed.
import type { ChatMessage, Dialog } from '../../messaging/records';
import type { SenderEntry } from './paneContext';
import type { DesktopNotice, WorkspaceServices } from './services';
import type { WorkspaceState } from './workspaceState';

export interface WorkspaceCore {
  readonly me: string;
  readonly services: WorkspaceServices;
  get(): WorkspaceState;
  /** Applies a patch, then settles the open dialog and its history. */
  commit(patch: Partial<WorkspaceState>): void;
  isPinned(dialog: Dialog): boolean;
  isMuted(dialog: Dialog): boolean;
  isBlocked(dialog: Dialog): boolean;
  /** The list re-sorted: pinned first (with the marks), then newest first. */
  sorted(list: readonly Dialog[]): Dialog[];
  setNotice(text: string): void;
  setErrorLine(text: string): void;
  mergeIntoOpenThread(dialog: Dialog, message: ChatMessage, cachedBefore: SenderEntry | null): void;
  reloadThread(): Promise<void>;
  resolveSender(senderId: string): Promise<SenderEntry | null>;
  rememberSender(senderId: string, entry: SenderEntry): void;
  notify(notice: DesktopNotice): void;
  loadList(): Promise<void>;
  /** Fetches the list again in place, coalesced; resolves when a fetch started after the call has ended. */
  refreshList(): Promise<void>;
  /** The workspace has ended: late results are dropped. */
  ended(): boolean;
  selectKey(key: string, takeFocus: boolean): void;
}
