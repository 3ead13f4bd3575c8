// The real operations behind the workspace.
import { deleteAccount } from '../../core/account';
import { openRealtimeConnection } from '../../core/realtime';
import { deleteDialog, loadDialogList, loadHistory, markDialogRead } from '../../messaging/conversations';
import {
  archiveDialogs,
  blockDialogs,
  createChannel,
  createGroup,
  muteDialogs,
  openDirectChat,
  pinDialogs,
  unarchiveDialogs,
} from '../../messaging/dialogs';
import { uploadDialogAvatar } from '../../messaging/dialogManagement';
import { loadProfile, lookupUser, searchUsers } from '../../messaging/profile';
import { ensureSecretSession } from '../../messaging/secret';
import { loadStoryFeed } from '../../messaging/stories';
import { systemConfirm } from '../components/confirm';
import { onNotificationClick, pageActive, requestNotificationPermission, showNotification } from './notifications';
import type { WorkspaceServices } from './services';

function suppressContextMenu(): () => void {
  const block = (event: Event) => event.preventDefault();
  document.addEventListener('contextmenu', block);
  return () => document.removeEventListener('contextmenu', block);
}

function watchWidth(onWidth: (width: number) => void): () => void {
  const report = () => onWidth(window.innerWidth);
  window.addEventListener('resize', report);
  report();
  return () => window.removeEventListener('resize', report);
}

export const workspaceServices: WorkspaceServices = {
  loadDialogList,
  loadHistory,
  markDialogRead,
  pinDialogs,
  muteDialogs,
  blockDialogs,
  archiveDialogs,
  unarchiveDialogs,
  deleteDialog: (me, dialog) => deleteDialog(me, dialog),
  openDirectChat,
  ensureSecretSession,
  createGroup,
  createChannel,
  uploadDialogAvatar,
  searchUsers,
  lookupUser,
  loadProfile,
  loadStoryFeed,
  deleteAccount,
  openRealtime: (userId) => openRealtimeConnection(userId),
  writeClipboard: (text) => navigator.clipboard.writeText(text),
  confirm: systemConfirm,
  requestNotificationPermission,
  showNotification,
  pageActive,
  focusPage: () => {
    const active = document.activeElement as HTMLElement | null;
    if (active && active !== document.body && typeof active.blur === 'function') active.blur();
    window.focus();
  },
  onNotificationClick,
  suppressContextMenu,
  now: () => Date.now(),
  watchWidth,
  createObjectUrl: (file) => URL.createObjectURL(file),
  revokeObjectUrl: (url) => URL.revokeObjectURL(url),
};
