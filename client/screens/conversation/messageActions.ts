// The message menu and what it leads to: reply, copy, pin, save, hide, delete for everyone, and the
// edit and forward dialogs. Pins and deletions show at once and are taken back when the server refuses.
import { editAccepted, editableText, editedMessageText, editFieldsFor, type ChatMessage } from '../../messaging/messages';
import { failureText } from '../failureText';
import type { ConversationPartHost, MessageActionOperations } from './conversationTypes';
import { MESSAGE_TEXT } from '../../messaging/records';
import { MESSAGE_DELETED_TEXT } from './conversationTexts';
import { reportSave } from './saveFile';
import { isForwarded, mediaAddress, saveName } from './threadRules';

export const PIN_FAILED = 'Не удалось изменить закреп.';
export const DELETE_FAILED = 'Не удалось удалить сообщение.';
export const EDIT_FAILED = 'Не удалось изменить сообщение.';
export const FORWARD_FAILED = 'Не удалось переслать сообщение.';

/**
 * Secret messages are sealed end to end: there is no server copy to edit. A forward copies someone
 * else's words and stays as they wrote them.
 */
function canEdit(host: ConversationPartHost, message?: ChatMessage): boolean {
  const dialog = host.store.getSnapshot().dialog;
  return dialog !== null && dialog.kind !== 'secret' && !(message && isForwarded(message));
}

/**
 * The message actions of the model. `refresh` recomputes what is visible after a message is hidden.
 */
export function createMessageActions(host: ConversationPartHost, refresh: () => void): MessageActionOperations {
  const { ctx, services, store } = host;
  const get = store.getSnapshot;
  const me = ctx.session.userId;

  const closeMessageMenu = () => store.update({ messageMenu: null });

  const patchOpen = (id: string, change: (message: ChatMessage) => ChatMessage) => ctx.openThread.patchMessage(id, change);

  const actions: MessageActionOperations = {
    openMessageMenu(message) {
      store.update({ messageMenu: message });
    },
    closeMessageMenu,
    reply(message) {
      store.update({ replyTarget: message, messageMenu: null });
    },
    setReply(message) {
      store.update({ replyTarget: message });
    },
    clearReply() {
      store.update({ replyTarget: null });
    },
    async copy(message) {
      closeMessageMenu();
      await ctx.copyWithLabel(message.text || message.fileUrl || '', MESSAGE_TEXT);
    },
    async togglePin(message) {
      closeMessageMenu();
      const dialog = get().dialog;
      if (!dialog || dialog.kind === 'secret' || message.deletedAt) return;
      const pin = !message.pinned;
      patchOpen(message.id, (m) => ({ ...m, pinned: pin }));
      try {
        await services.pinMessage(me, message.id, pin);
        ctx.setNotice(pin ? 'Сообщение закреплено' : 'Закрепление снято');
      } catch (error) {
        patchOpen(message.id, (m) => ({ ...m, pinned: !pin }));
        ctx.setErrorLine(failureText(error, PIN_FAILED));
      }
    },
    save(message) {
      closeMessageMenu();
      const url = (mediaAddress(message) ?? '').trim();
      if (url === '') return;
      void reportSave(services.saveFile(url, saveName(message).trim() || 'qir-download'), ctx);
    },
    hide(message) {
      closeMessageMenu();
      const hidden = get().hidden;
      if (!hidden.has(message.id)) store.update({ hidden: new Set([...hidden, message.id]) });
      ctx.setNotice('Сообщение скрыто у вас');
      refresh();
    },
    async deleteForEveryone(message) {
      if (get().busy || get().dialog?.kind === 'secret') return;
      closeMessageMenu();
      if (!services.confirm('Удалить сообщение у всех участников?')) return;
      store.update({ busy: true });
      const deletedAt = new Date(services.now()).toISOString();
      patchOpen(message.id, (m) => ({ ...m, deletedAt }));
      try {
        await services.deleteMessage(me, message.id, 'everyone');
        ctx.setNotice(MESSAGE_DELETED_TEXT);
      } catch (error) {
        patchOpen(message.id, (m) => (m.deletedAt === deletedAt ? { ...m, deletedAt: null } : m));
        ctx.setErrorLine(failureText(error, DELETE_FAILED));
      } finally {
        store.update({ busy: false });
      }
    },

    startEdit(message) {
      if (!canEdit(host, message) || !message.mine || message.deletedAt) return;
      store.update({ messageMenu: null, editTarget: message, editText: editableText(message) });
    },
    editLastOwn() {
      if (!canEdit(host)) return false;
      const visible = get().visible;
      for (let i = visible.length - 1; i >= 0; i -= 1) {
        const message = visible[i];
        if (message.mine && !message.deletedAt && message.kind === 'text' && !isForwarded(message)) {
          actions.startEdit(message);
          return true;
        }
      }
      return false;
    },
    setEditText(text) {
      store.update({ editText: text });
    },
    cancelEdit() {
      store.update({ editTarget: null, editText: '' });
    },
    async saveEdit() {
      const { editTarget: target, editText, busy } = get();
      if (!target || busy) return;
      const text = editText.trim();
      if (!editAccepted(target, text)) return;
      const key = host.openKey();
      store.update({ busy: true });
      try {
        await services.editMessage(me, target.id, editFieldsFor(target, text));
        if (key) {
          // Only the text or caption changes: kind, attachment, sender, time, reply and forward stay.
          const shown = editedMessageText(target, text);
          ctx.updateThread(key, (messages) => messages.map((m) => (m.id === target.id ? { ...m, text: shown, edited: true } : m)));
        }
        store.update({ editTarget: null, editText: '' });
        ctx.setNotice('Сообщение изменено');
      } catch (error) {
        ctx.setErrorLine(failureText(error, EDIT_FAILED));
      } finally {
        store.update({ busy: false });
      }
    },

    startForward(message) {
      store.update({ messageMenu: null, forwardMessage: message, forwardTargets: [] });
    },
    toggleForwardTarget(key) {
      const targets = get().forwardTargets;
      store.update({ forwardTargets: targets.includes(key) ? targets.filter((k) => k !== key) : [...targets, key] });
    },
    cancelForward() {
      store.update({ forwardMessage: null, forwardTargets: [] });
    },
    async forward() {
      const { forwardMessage: message, forwardTargets: targets, busy } = get();
      if (!message || busy || targets.length === 0) return;
      store.update({ busy: true });
      try {
        let channel = null;
        try {
          channel = ctx.realtime.channel();
        } catch {
          channel = null;
        }
        await services.forwardMessage(channel, me, message, targets, ctx.getSnapshot().dialogs);
        store.update({ forwardMessage: null, forwardTargets: [] });
        ctx.setNotice('Сообщение переслано');
      } catch (error) {
        ctx.setErrorLine(failureText(error, FORWARD_FAILED));
      } finally {
        store.update({ busy: false });
      }
    },
  };
  return actions;
}
