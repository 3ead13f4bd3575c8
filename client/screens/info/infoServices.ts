// The info panel's services over the workspace pane context and the messaging operations.
import { deleteDialog } from '../../messaging/conversations';
import { blockActions, blockDialogs, openDirectChat } from '../../messaging/dialogs';
import {
  answerJoinRequest,
  createInviteLink,
  deleteInviteLink,
  listInviteLinks,
  listJoinRequests,
  loadDialogInfo,
  removeMember,
  setMemberRole,
  updateDialogMeta,
  uploadDialogAvatar,
} from '../../messaging/dialogManagement';
import { ensureSecretSession } from '../../messaging/secret';
import { systemConfirm, type ConfirmFn } from '../components/confirm';
import type { WorkspacePaneContext } from '../workspace/paneContext';
import type { InfoServices } from './infoTypes';

export function infoServicesFrom(context: WorkspacePaneContext, confirm: ConfirmFn = systemConfirm): InfoServices {
  const me = context.session.userId;
  return {
    me,
    loadDialogInfo: (dialog) => loadDialogInfo(me, dialog),
    updateDialogMeta: (dialog, fields) => updateDialogMeta(me, dialog, fields),
    uploadDialogAvatar: (dialogId, file) => uploadDialogAvatar(me, dialogId, file),
    listInviteLinks: (dialogId) => listInviteLinks(me, dialogId),
    createInviteLink: (dialogId, type) => createInviteLink(me, dialogId, type),
    deleteInviteLink: (dialogId, linkId) => deleteInviteLink(me, dialogId, linkId),
    listJoinRequests: (dialogId) => listJoinRequests(me, dialogId),
    answerJoinRequest: (dialogId, requestId, action) => answerJoinRequest(me, dialogId, requestId, action),
    setMemberRole: (dialogId, memberId, role) => setMemberRole(me, dialogId, memberId, role),
    removeMember: (dialogId, memberId, banFromLinks) => removeMember(me, dialogId, memberId, banFromLinks),
    ensureSecretSession: (peerId) => ensureSecretSession(me, peerId),
    deleteDialog: (dialog) => deleteDialog(me, dialog),
    reloadThread: () => context.reloadThread(),
    reloadList: () => context.reload(),
    removeDialog: (key) => context.removeDialog(key),
    patchDialog: (key, patch) => context.patchDialog(key, patch),
    copyWithLabel: (text, label) => context.copyWithLabel(text, label),
    setNotice: (text) => context.setNotice(text),
    setErrorLine: (text) => context.setErrorLine(text),
    isMuted: (dialog) => context.isMuted(dialog),
    setMuted: (dialog, muted) => context.setMark('mute', dialog, muted),
    isBlocked: (dialog) => context.isBlocked(dialog),
    setBlocked: (dialog, blocked) => context.setMark('block', dialog, blocked),
    blockDirectChat: (chatId, block) => blockDialogs(me, blockActions([{ id: chatId, kind: 'direct' }], block)),
    directChatWith: (peerId) => openDirectChat(me, peerId),
    confirm,
  };
}
