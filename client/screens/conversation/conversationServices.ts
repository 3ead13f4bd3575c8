// The real operations behind the conversation model's services.
import { loadDialogInfo } from '../../messaging/dialogManagement';
import { deleteMessage, editMessage, forwardMessage, pinMessage } from '../../messaging/messages';
import { openSecretMedia } from '../../messaging/secret';
import { systemConfirm } from '../components/confirm';
import type { ConversationServices } from './conversationTypes';
import { saveFile } from './saveFile';

export const defaultConversationServices: ConversationServices = {
  editMessage,
  pinMessage,
  deleteMessage,
  forwardMessage,
  loadDialogInfo,
  openSecretMedia,
  confirm: systemConfirm,
  openExternal: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
  saveFile,
  releaseObjectUrl: (url) => {
    try {
      URL.revokeObjectURL(url);
    } catch {
      // Nothing to release.
    }
  },
  now: () => Date.now(),
  random: () => Math.random(),
};
