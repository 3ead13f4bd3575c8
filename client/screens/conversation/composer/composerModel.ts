// View model of the message composer. It composes the parts that live beside it: what is written per
// dialog (drafts), uploads, voice recording, the typing signal and the unified picker; it owns the
// open dialog and the sending of what was written, for every dialog kind.
import { outboxDialog, type OutboxAttachment } from '../../../messaging/outbox';
import { dialogKey, type ChatMessage, type Dialog } from '../../../messaging/records';
import { createStore, type Observable } from '../../store';
import { createPickerModel, type PickerModel } from '../pickers/pickerModel';
import type { AttachmentDraft, ComposerServices, ComposerState } from './composerTypes';
import { createDrafts, gifDraft, stickerDraft } from './drafts';
import { createVoiceRecording } from './recording';
import { createTypingSignal } from './typing';
import { createUploads } from './uploads';

export const COMPOSE_KINDS = new Set(['direct', 'group', 'channel', 'secret']);

export const SECRET_PICK_TEXT = 'GIF и стикеры для secret-чата в desktop пока не доведены.';

export interface ComposerModel extends Observable<ComposerState> {
  readonly picker: PickerModel;
  /**
   * Switches to another dialog (or none): what was written for the previous one is kept, what was
   * kept for this one comes back. Returns the reply target to show for the new dialog.
   */
  openDialog(dialog: Dialog | null): ChatMessage | null;
  /** The reply target as the conversation pane holds it. */
  setReply(message: ChatMessage | null): void;
  /** Called whenever the model clears or restores the reply target on its own. */
  onReplyChange(listener: ((message: ChatMessage | null) => void) | null): void;
  setText(text: string): void;
  appendText(text: string): void;
  toggleAttachMenu(open?: boolean): void;
  attachFile(file: File): Promise<void>;
  cancelUpload(): void;
  dropDraft(): void;
  setDraft(draft: AttachmentDraft): void;
  hasPayload(): boolean;
  canCompose(): boolean;
  /** The send button: sends with a payload, else starts or stops a voice recording. */
  pressSend(): Promise<void>;
  send(): Promise<void>;
  toggleRecording(): Promise<void>;
  /** The composer leaves the screen: a recording is finished, the typing signal ends. */
  suspend(): void;
  dispose(): void;
}

/** The attachment an outbox entry carries: the uploaded address, or only the name of a secret chat's local file. */
export function outboxAttachment(draft: AttachmentDraft): OutboxAttachment {
  const local = draft.localFile !== undefined;
  return {
    kind: draft.kind,
    name: draft.name,
    url: local ? null : draft.url,
    previewUrl: local ? null : draft.previewUrl,
    mime: draft.mime,
    size: draft.size,
  };
}

export function createComposerModel(services: ComposerServices): ComposerModel {
  const now = () => (services.now ? services.now() : Date.now());
  const store = createStore<ComposerState>({
    dialogKey: null,
    dialogKind: null,
    text: '',
    draft: null,
    reply: null,
    attachMenuOpen: false,
    uploading: false,
    upload: null,
    recording: false,
  });
  const state = () => store.getSnapshot();

  let dialog: Dialog | null = null;
  const drafts = createDrafts(store, (url) => services.revokeObjectUrl(url));
  const typing = createTypingSignal(services);
  const uploads = createUploads(store, services, drafts);
  const recording = createVoiceRecording(store, { services, now, upload: (file, name, target) => uploads.run(file, name, target) });
  const picker = createPickerModel(services, {
    emoji: (symbol) => model.appendText(symbol),
    sticker: (item) => model.setDraft(stickerDraft(item)),
    gif: (item) => model.setDraft(gifDraft(item)),
  });

  async function send(): Promise<void> {
    const target = dialog;
    if (!target) return;
    const { text, draft, reply } = state();
    const trimmed = text.trim();
    if (trimmed === '' && !draft) return;
    if (target.kind === 'secret' && draft && !draft.localFile) {
      services.setErrorLine(SECRET_PICK_TEXT);
      return;
    }
    // A changed peer key is confirmed first; declining keeps the text and the attachment.
    if (target.kind === 'secret' && services.confirmPeerKey && !services.confirmPeerKey(target)) return;
    // The outbox has the message from here on (shown pending in the thread, sent when it can be).
    const sent = services.enqueue({
      dialog: outboxDialog(target),
      text: trimmed,
      attachment: draft ? outboxAttachment(draft) : null,
      reply: reply ? { id: reply.id, text: reply.text, senderName: reply.senderName } : null,
      file: draft?.localFile ?? null,
    });
    if (sent.length === 0) return;
    drafts.write(dialogKey(target), { text: '', draft: null, reply: null });
    if (dialogKey(target) === state().dialogKey) typing.changed(dialog, '');
  }

  const model: ComposerModel = {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    picker,
    openDialog(next) {
      const nextKey = next ? dialogKey(next) : null;
      if (nextKey === state().dialogKey) {
        dialog = next;
        if (next) store.update({ dialogKind: next.kind });
        return state().reply;
      }
      typing.end();
      recording.stop(); // the voice note goes to the dialog it was recorded in
      const restored = drafts.switchTo(nextKey);
      dialog = next;
      store.update({ dialogKey: nextKey, dialogKind: next?.kind ?? null, ...restored, attachMenuOpen: false });
      picker.close();
      return restored.reply;
    },
    setReply(message) {
      store.update({ reply: message });
    },
    onReplyChange(listener) {
      drafts.onReplyChange(listener);
    },
    setText(text) {
      if (text === state().text) return;
      store.update({ text });
      typing.changed(dialog, text);
    },
    appendText(text) {
      model.setText(state().text + text);
    },
    toggleAttachMenu(open) {
      store.update({ attachMenuOpen: open ?? !state().attachMenuOpen });
    },
    async attachFile(file) {
      if (!dialog || state().uploading || state().recording) return;
      await uploads.run(file, file.name || `upload_${now()}`, dialog);
    },
    cancelUpload() {
      uploads.cancel();
    },
    dropDraft() {
      const key = state().dialogKey;
      if (key) drafts.write(key, { draft: null });
    },
    setDraft(draft) {
      const key = state().dialogKey;
      if (key) drafts.write(key, { draft });
    },
    hasPayload() {
      return state().text.trim() !== '' || state().draft !== null;
    },
    canCompose() {
      return dialog !== null && COMPOSE_KINDS.has(dialog.kind);
    },
    async pressSend() {
      if (state().recording) {
        recording.stop();
        return;
      }
      if (model.hasPayload()) {
        await send();
        return;
      }
      if (!model.canCompose() || state().uploading) return;
      await recording.start(dialog);
    },
    send,
    async toggleRecording() {
      if (state().recording) recording.stop();
      else if (!state().uploading) await recording.start(dialog);
    },
    suspend() {
      typing.end();
      recording.stop();
      store.update({ attachMenuOpen: false });
      picker.close();
    },
    dispose() {
      typing.end();
      picker.dispose();
      uploads.dispose();
      recording.dispose();
      drafts.dispose();
    },
  };
  return model;
}
