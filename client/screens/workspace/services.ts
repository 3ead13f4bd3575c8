// Everything the workspace reaches outside itself, passed in so the model runs in tests without a
// server, a window or a socket. workspaceServices.ts binds the real operations.
import type { RealtimeConnection } from '../../core/realtime';
import type { DialogAction } from '../../messaging/dialogs';
import type { ChatMessage, Dialog, HistoryCursor } from '../../messaging/records';
import type { Profile, UserCard, UserSearchResult } from '../../messaging/profile';
import type { StoryFeedEntry } from '../../messaging/stories';
import type { ConfirmFn } from '../components/confirm';

/** A desktop notification as the workspace raises it. */
export interface DesktopNotice {
  title: string;
  body: string;
  icon: string | null;
  tag: string;
  /** Sent with the "qir:desktop-notification-click" page event when the notice is clicked. */
  payload: { type: string; [member: string]: unknown };
}

export interface WorkspaceServices {
  loadDialogList(me: string): Promise<Dialog[]>;
  /** A history page, oldest first: the newest without a cursor. */
  loadHistory(me: string, dialog: Dialog, cursor?: HistoryCursor): Promise<ChatMessage[]>;
  markDialogRead(me: string, dialog: Dialog, secretIndex?: number): Promise<void>;
  pinDialogs(me: string, actions: readonly DialogAction[]): Promise<void>;
  muteDialogs(me: string, actions: readonly DialogAction[]): Promise<void>;
  blockDialogs(me: string, actions: readonly DialogAction[]): Promise<void>;
  archiveDialogs(me: string, actions: readonly DialogAction[]): Promise<void>;
  unarchiveDialogs(me: string, actions: readonly DialogAction[]): Promise<void>;
  deleteDialog(me: string, dialog: Dialog): Promise<void>;
  openDirectChat(me: string, peerId: string): Promise<string>;
  ensureSecretSession(me: string, peerId: string): Promise<unknown>;
  createGroup(me: string, name: string, description: string, memberIds: readonly string[]): Promise<{ id: string }>;
  createChannel(me: string, title: string, description: string): Promise<{ id: string }>;
  uploadDialogAvatar(me: string, dialogId: string, file: Blob): Promise<string>;
  searchUsers(me: string, query: string): Promise<UserSearchResult[]>;
  lookupUser(userId: string): Promise<UserCard | null>;
  loadProfile(me: string): Promise<Profile>;
  loadStoryFeed(me: string): Promise<StoryFeedEntry[]>;
  deleteAccount(token: string, key: string): Promise<void>;
  openRealtime(userId: string): RealtimeConnection;
  writeClipboard(text: string): Promise<void>;
  confirm: ConfirmFn;
  /** Asks once for the notification permission (a decision already taken stands). */
  requestNotificationPermission(): void;
  /** Shows a notification when permission is granted; does nothing otherwise. */
  showNotification(notice: DesktopNotice): void;
  /** The document is visible and the window has the focus. */
  pageActive(): boolean;
  /** Gives the page the input focus (opening a dialog from the list). */
  focusPage(): void;
  /** Calls back for every "qir:desktop-notification-click" page event; returns the unsubscribe. */
  onNotificationClick(handler: (payload: unknown) => void): () => void;
  /** Suppresses the browser view's own context menu; returns the undo. */
  suppressContextMenu(): () => void;
  now(): number;
  /**
   * Calls back with the window's width now and after every resize; returns the unsubscribe. Without it
   * the workspace lays itself out for a wide window.
   */
  watchWidth?(onWidth: (width: number) => void): () => void;
  /** Local preview address of a chosen file, and its release. */
  createObjectUrl(file: Blob): string;
  revokeObjectUrl(url: string): void;
}
