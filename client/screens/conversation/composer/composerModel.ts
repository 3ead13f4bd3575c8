// View model of the message composer: the text, the attachment draft and the reply target kept per
// dialog for the workspace's life, uploads (cancellable, late results dropped), voice recording,
// sending for every dialog kind, the typing signal of direct dialogs, and the unified picker.
import { attachmentKindOf, type GifItem, type UploadAnswer, type UploadHint } from '../../../messaging/media';
import { isLottieUrl, type StickerItem } from '../../../messaging/stickers';
import type { OutgoingMessage } from '../../../messaging/messages';
import { dialogKey, dialogPeerId, type ChatMessage, type Dialog } from '../../../messaging/records';
import { HostError } from '../../../core/host';
import { createStore, type Observable } from '../../store';
import { createPickerModel, type PickerModel, type PickerServices } from '../pickers/pickerModel';

export type DraftKind = 'image' | 'gif' | 'video' | 'audio' | 'doc' | 'sticker';

export interface AttachmentDraft {
  kind: DraftKind;
  url: string;
  previewUrl: string | null;
  name: string;
  mime: string | null;
  size: number | null;
  /** Secret dialogs: the chosen file itself (url is its local object address). */
  localFile?: Blob;
}

export interface UploadProgress {
  name: string;
  /** True once the upload has run long enough to offer its cancel button. */
  cancellable: boolean;
}

export interface ComposerState {
  /** Key of the dialog the composer writes to, or null without an open dialog. */
  dialogKey: string | null;
  dialogKind: string | null;
  text: string;
  draft: AttachmentDraft | null;
  reply: ChatMessage | null;
  attachMenuOpen: boolean;
  uploading: boolean;
  upload: UploadProgress | null;
  recording: boolean;
  sending: boolean;
}

/** The part of a recorder the composer uses (a MediaRecorder in the window). */
export interface RecorderLike {
  readonly mimeType: string;
  start(): void;
  stop(): void;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export interface MediaFacility {
  getMicrophone(): Promise<MediaStream>;
  isTypeSupported(mimeType: string): boolean;
  createRecorder(stream: MediaStream, mimeType: string | null): RecorderLike;
}

export interface ComposerServices extends PickerServices {
  userId: string;
  /** The messaging realtime connection, or null while there is none. */
  connection(): { emit(event: string, payload: unknown): unknown } | null;
  sendMessage(dialog: Dialog, outgoing: OutgoingMessage): Promise<void>;
  sendSecret(dialog: Dialog, kind: string, text: string | null, file: Blob | null): Promise<void>;
  uploadFile(file: Blob, name: string, hint: UploadHint): Promise<UploadAnswer>;
  /** Loads the open thread again (after a secret send). */
  reloadThread(dialog: Dialog): unknown;
  setErrorLine(text: string): void;
  /** Microphone and recorder; null when this build has none. */
  media: MediaFacility | null;
  createObjectUrl(file: Blob): string;
  revokeObjectUrl(url: string): void;
  now?(): number;
}

export const TYPING_STOP_MS = 1000;
/** An upload running this long shows its cancel button. */
export const UPLOAD_CANCEL_AFTER_MS = 700;
export const VOICE_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'];
export const COMPOSE_KINDS = new Set(['direct', 'group', 'channel', 'secret']);

export const NO_SOCKET_TEXT = 'Сокет ещё не подключился. Попробуйте через пару секунд.';
export const SECRET_PICK_TEXT = 'GIF и стикеры для secret-чата в desktop пока не доведены.';
export const SEND_FAILED_TEXT = 'Не удалось отправить сообщение.';
export const UPLOAD_FAILED_TEXT = 'Не удалось загрузить вложение.';
export const NO_MICROPHONE_TEXT = 'Микрофон в этой сборке недоступен.';
export const MICROPHONE_FAILED_TEXT = 'Не удалось получить доступ к микрофону.';
export const RECORDING_FAILED_TEXT = 'Не удалось записать голосовое.';
export const VOICE_BUILD_FAILED_TEXT = 'Не удалось подготовить голосовое.';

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

interface Written {
  text: string;
  draft: AttachmentDraft | null;
  reply: ChatMessage | null;
}

/** The error's own text, or empty; a failed host command's text is the host's, never shown. */
function messageOf(error: unknown): string {
  if (error instanceof HostError) return '';
  if (error instanceof Error) return error.message.trim();
  if (typeof error === 'string') return error.trim();
  return '';
}

export function stickerDraft(item: StickerItem): AttachmentDraft {
  return {
    kind: 'sticker',
    url: item.url,
    previewUrl: item.preview,
    name: item.title,
    mime: isLottieUrl(item.url) ? 'application/x-tgsticker' : 'image/webp',
    size: null,
  };
}

export function gifDraft(item: GifItem): AttachmentDraft {
  return { kind: 'gif', url: item.url, previewUrl: item.preview, name: item.title, mime: 'image/gif', size: null };
}

/** The message a send hands to the realtime path (not used for secret dialogs). */
export function outgoingMessage(text: string, draft: AttachmentDraft | null, reply: ChatMessage | null): OutgoingMessage {
  const replyFields = {
    reply_to: reply ? reply.id : null,
    reply_preview: reply ? { text: reply.text, senderName: reply.senderName } : null,
  };
  if (!draft) return { kind: 'text', text, ...replyFields };
  return {
    kind: draft.kind,
    text: text === '' ? null : text,
    file_url: draft.url,
    filename: draft.name,
    mime: draft.mime,
    size: draft.size,
    preview_url: draft.previewUrl,
    ...replyFields,
  };
}

/** The first recording format the recorder supports, else null (the recorder's default). */
export function chooseVoiceType(isTypeSupported: (type: string) => boolean): string | null {
  for (const type of VOICE_TYPES) {
    try {
      if (isTypeSupported(type)) return type;
    } catch {
      // A recorder that throws on the question supports nothing we ask for.
    }
  }
  return null;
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
    sending: false,
  });
  const state = () => store.getSnapshot();

  let dialog: Dialog | null = null;
  const kept = new Map<string, Written>();
  let replyListener: ((message: ChatMessage | null) => void) | null = null;
  let typingTimer: ReturnType<typeof setTimeout> | undefined;
  let typingPeer: string | null = null;
  let uploadGeneration = 0;
  let cancelTimer: ReturnType<typeof setTimeout> | undefined;
  let recorder: RecorderLike | null = null;
  let microphone: MediaStream | null = null;
  let recordingGeneration = 0;
  let disposed = false;

  const picker = createPickerModel(services, {
    emoji: (symbol) => model.appendText(symbol),
    sticker: (item) => model.setDraft(stickerDraft(item)),
    gif: (item) => model.setDraft(gifDraft(item)),
  });

  function releaseDraft(draft: AttachmentDraft | null | undefined) {
    if (draft?.localFile) services.revokeObjectUrl(draft.url);
  }

  /** Writes text, draft or reply of a dialog, whether it is the open one or kept aside. */
  function writeTo(key: string, patch: Partial<Written>) {
    if (key === state().dialogKey) {
      if ('draft' in patch && patch.draft !== state().draft) releaseDraft(state().draft);
      store.update(patch);
      if ('reply' in patch) replyListener?.(patch.reply ?? null);
      return;
    }
    const before = kept.get(key) ?? { text: '', draft: null, reply: null };
    if ('draft' in patch && patch.draft !== before.draft) releaseDraft(before.draft);
    kept.set(key, { ...before, ...patch });
  }

  function writtenOf(key: string): Written {
    if (key === state().dialogKey) {
      const { text, draft, reply } = state();
      return { text, draft, reply };
    }
    return kept.get(key) ?? { text: '', draft: null, reply: null };
  }

  // --- typing --------------------------------------------------------------------------------------

  function typingTarget(): string | null {
    if (!dialog || dialog.kind !== 'direct' || !services.connection()) return null;
    const peer = dialogPeerId(dialog, services.userId);
    return peer ? peer : null;
  }

  function emitTyping(event: 'typing' | 'stop typing', peer: string) {
    try {
      services.connection()?.emit(event, { chanel: `user:${peer}`, from: services.userId });
    } catch {
      // The typing signal is a courtesy; a failed emit changes nothing.
    }
  }

  function signalTyping() {
    clearTimeout(typingTimer);
    typingTimer = undefined;
    const peer = typingTarget();
    if (!peer) return;
    if (state().text.trim() === '') {
      typingPeer = null;
      emitTyping('stop typing', peer);
      return;
    }
    typingPeer = peer;
    emitTyping('typing', peer);
    typingTimer = setTimeout(() => {
      typingTimer = undefined;
      typingPeer = null;
      emitTyping('stop typing', peer);
    }, TYPING_STOP_MS);
  }

  /** Leaving a dialog while its peer still sees "typing": tell the peer it stopped. */
  function endTyping() {
    if (typingTimer !== undefined && typingPeer) emitTyping('stop typing', typingPeer);
    clearTimeout(typingTimer);
    typingTimer = undefined;
    typingPeer = null;
  }

  // --- uploads -------------------------------------------------------------------------------------

  function endUpload() {
    clearTimeout(cancelTimer);
    cancelTimer = undefined;
    store.update({ uploading: false, upload: null });
  }

  function localDraft(file: Blob, name: string): AttachmentDraft {
    const kind = attachmentKindOf({ name, type: file.type });
    const url = services.createObjectUrl(file);
    const previewUrl = kind === 'image' || kind === 'video' || kind === 'gif' ? url : null;
    return { kind, url, previewUrl, localFile: file, name, mime: file.type || null, size: file.size ?? null };
  }

  function uploadedDraft(answer: UploadAnswer, file: Blob, name: string): AttachmentDraft {
    const size = Number(answer.size);
    return {
      kind: attachmentKindOf({ name, type: file.type }),
      url: String(answer.file_url),
      previewUrl: answer.preview_url ? String(answer.preview_url) : null,
      name: answer.filename ? String(answer.filename) : name,
      mime: answer.mime ? String(answer.mime) : file.type || null,
      size: Number.isFinite(size) && size > 0 ? size : Number.isFinite(file.size) ? file.size : null,
    };
  }

  function hintOf(file: Blob, name: string): UploadHint {
    const kind = attachmentKindOf({ name, type: file.type });
    return kind === 'image' || kind === 'gif' ? 'image' : 'doc';
  }

  /**
   * Takes a file as the attachment of the open dialog. A cancelled or superseded upload leaves
   * everything as it was; a finished one lands in the dialog it was started for.
   */
  async function runUpload(file: Blob, name: string, target: Dialog | null = dialog): Promise<void> {
    if (!target) {
      endUpload();
      return;
    }
    const key = dialogKey(target);
    if (target.kind === 'secret') {
      endUpload();
      writeTo(key, { draft: localDraft(file, name) });
      return;
    }
    const token = ++uploadGeneration;
    clearTimeout(cancelTimer);
    store.update({ uploading: true, upload: { name, cancellable: false }, attachMenuOpen: false });
    cancelTimer = setTimeout(() => {
      if (token === uploadGeneration && state().upload) store.update({ upload: { name, cancellable: true } });
    }, UPLOAD_CANCEL_AFTER_MS);
    try {
      const answer = await services.uploadFile(file, name, hintOf(file, name));
      if (token !== uploadGeneration || disposed) return;
      writeTo(key, { draft: uploadedDraft(answer, file, name) });
    } catch (error) {
      if (token === uploadGeneration && !disposed) services.setErrorLine(messageOf(error) || UPLOAD_FAILED_TEXT);
    } finally {
      if (token === uploadGeneration && !disposed) endUpload();
    }
  }

  // --- recording -----------------------------------------------------------------------------------

  function stopMicrophone() {
    for (const track of microphone?.getTracks() ?? []) {
      try {
        track.stop();
      } catch {
        // Already ended.
      }
    }
    microphone = null;
  }

  async function startRecording() {
    const media = services.media;
    if (!media) {
      services.setErrorLine(NO_MICROPHONE_TEXT);
      return;
    }
    services.setErrorLine('');
    const token = ++recordingGeneration;
    const target = dialog;
    store.update({ uploading: true });
    let stream: MediaStream | null = null;
    try {
      stream = await media.getMicrophone();
      if (token !== recordingGeneration || disposed) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      microphone = stream;
      const chunks: Blob[] = [];
      const active = media.createRecorder(
        stream,
        chooseVoiceType((type) => media.isTypeSupported(type)),
      );
      active.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      active.onerror = () => {
        if (recorder !== active) return;
        recorder = null;
        stopMicrophone();
        services.setErrorLine(RECORDING_FAILED_TEXT);
        store.update({ recording: false, uploading: false });
      };
      active.onstop = () => {
        if (recorder !== active) return;
        recorder = null;
        stopMicrophone();
        store.update({ recording: false });
        void finishVoice(chunks, active.mimeType, target);
      };
      recorder = active;
      active.start();
      store.update({ recording: true, uploading: false });
    } catch (error) {
      recorder = null;
      if (stream) for (const track of stream.getTracks()) track.stop();
      microphone = null;
      if (token !== recordingGeneration) return;
      store.update({ recording: false, uploading: false });
      services.setErrorLine(messageOf(error) || MICROPHONE_FAILED_TEXT);
    }
  }

  async function finishVoice(chunks: Blob[], recorderType: string, target: Dialog | null) {
    if (chunks.length === 0 || disposed) {
      store.update({ uploading: false });
      return;
    }
    let file: File;
    try {
      const type = recorderType || 'audio/webm';
      file = new File(chunks, `voice_${now()}.${type.includes('mp4') ? 'm4a' : 'webm'}`, { type });
    } catch (error) {
      services.setErrorLine(messageOf(error) || VOICE_BUILD_FAILED_TEXT);
      store.update({ uploading: false });
      return;
    }
    await runUpload(file, file.name, target);
  }

  function stopRecording() {
    const active = recorder;
    if (!active) return;
    store.update({ uploading: true });
    try {
      active.stop();
    } catch {
      recorder = null;
      stopMicrophone();
      store.update({ recording: false, uploading: false });
      services.setErrorLine(RECORDING_FAILED_TEXT);
    }
  }

  // --- sending -------------------------------------------------------------------------------------

  async function send(): Promise<void> {
    const target = dialog;
    if (!target || state().sending) return;
    if (target.kind !== 'secret' && !services.connection()) {
      services.setErrorLine(NO_SOCKET_TEXT);
      return;
    }
    const { text, draft, reply } = state();
    const trimmed = text.trim();
    if (trimmed === '' && !draft) return;
    const key = dialogKey(target);
    store.update({ sending: true });
    try {
      if (target.kind === 'secret') {
        if (draft && !draft.localFile) throw new Error(SECRET_PICK_TEXT);
        if (draft?.localFile) {
          await services.sendSecret(target, draft.kind, trimmed || null, draft.localFile);
          // A file goes without a caption in secret chats: the text follows as its own message.
          if (trimmed) await services.sendSecret(target, 'text', trimmed, null);
        } else {
          await services.sendSecret(target, 'text', trimmed, null);
        }
        void Promise.resolve(services.reloadThread(target)).catch(() => undefined);
      } else {
        await services.sendMessage(target, outgoingMessage(trimmed, draft, reply));
      }
      // Clear what was sent; what was written meanwhile stays.
      const after = writtenOf(key);
      const patch: Partial<Written> = {};
      if (after.text === text) patch.text = '';
      if (after.draft === draft) patch.draft = null;
      if (after.reply === reply || (after.reply && reply && after.reply.id === reply.id)) patch.reply = null;
      writeTo(key, patch);
      if (key === state().dialogKey && 'text' in patch) signalTyping();
    } catch (error) {
      services.setErrorLine(messageOf(error) || SEND_FAILED_TEXT);
    } finally {
      if (!disposed) store.update({ sending: false });
    }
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
      endTyping();
      stopRecording(); // the voice note goes to the dialog it was recorded in
      const previous = state().dialogKey;
      if (previous) {
        const { text, draft, reply } = state();
        kept.set(previous, { text, draft, reply });
      }
      dialog = next;
      const restored = (nextKey && kept.get(nextKey)) || { text: '', draft: null, reply: null };
      if (nextKey) kept.delete(nextKey);
      store.update({ dialogKey: nextKey, dialogKind: next?.kind ?? null, ...restored, attachMenuOpen: false });
      picker.close();
      return restored.reply;
    },
    setReply(message) {
      store.update({ reply: message });
    },
    onReplyChange(listener) {
      replyListener = listener;
    },
    setText(text) {
      if (text === state().text) return;
      store.update({ text });
      signalTyping();
    },
    appendText(text) {
      model.setText(state().text + text);
    },
    toggleAttachMenu(open) {
      store.update({ attachMenuOpen: open ?? !state().attachMenuOpen });
    },
    async attachFile(file) {
      if (!dialog || state().uploading || state().recording) return;
      const name = file.name || `upload_${now()}`;
      await runUpload(file, name);
    },
    cancelUpload() {
      if (!state().upload) return;
      uploadGeneration += 1;
      endUpload();
    },
    dropDraft() {
      if (state().dialogKey) writeTo(state().dialogKey as string, { draft: null });
    },
    setDraft(draft) {
      if (state().dialogKey) writeTo(state().dialogKey as string, { draft });
    },
    hasPayload() {
      return state().text.trim() !== '' || state().draft !== null;
    },
    canCompose() {
      return dialog !== null && COMPOSE_KINDS.has(dialog.kind);
    },
    async pressSend() {
      if (state().recording) {
        stopRecording();
        return;
      }
      if (model.hasPayload()) {
        await send();
        return;
      }
      if (!model.canCompose() || state().uploading) return;
      await startRecording();
    },
    send,
    async toggleRecording() {
      if (state().recording) stopRecording();
      else if (!state().uploading) await startRecording();
    },
    suspend() {
      endTyping();
      stopRecording();
      store.update({ attachMenuOpen: false });
      picker.close();
    },
    dispose() {
      disposed = true;
      endTyping();
      picker.dispose();
      uploadGeneration += 1;
      recordingGeneration += 1;
      clearTimeout(cancelTimer);
      const active = recorder;
      recorder = null;
      try {
        active?.stop();
      } catch {
        // Stopping a recorder that already ended.
      }
      stopMicrophone();
      releaseDraft(state().draft);
      for (const written of kept.values()) releaseDraft(written.draft);
      kept.clear();
    },
  };
  return model;
}

/** Microphone and recorder of the window, or null when the view lacks either. */
export function browserMediaFacility(): MediaFacility | null {
  const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  if (!devices?.getUserMedia || typeof MediaRecorder === 'undefined') return null;
  return {
    getMicrophone: () => devices.getUserMedia({ audio: true, video: false }),
    isTypeSupported: (type) => MediaRecorder.isTypeSupported(type),
    createRecorder: (stream, mimeType) =>
      (mimeType ? new MediaRecorder(stream, { mimeType }) : new MediaRecorder(stream)) as unknown as RecorderLike,
  };
}

export type ComposerKeyAction = 'send' | 'edit-last' | 'cancel' | null;

/**
 * What a key in the text area does: Enter sends (Shift+Enter and text being composed by an input
 * method break the line), ↑ in an empty composer edits the last own message, Esc cancels the reply
 * or the edit.
 */
export function composerKeyAction(
  key: { key: string; shiftKey?: boolean; ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean; isComposing?: boolean },
  composer: { text: string; hasDraft: boolean; hasTarget: boolean },
): ComposerKeyAction {
  if (key.isComposing) return null;
  if (key.key === 'Enter') return key.shiftKey ? null : 'send';
  if (key.key === 'ArrowUp') {
    const plain = !key.shiftKey && !key.ctrlKey && !key.altKey && !key.metaKey;
    return plain && composer.text === '' && !composer.hasDraft ? 'edit-last' : null;
  }
  if (key.key === 'Escape') return composer.hasTarget ? 'cancel' : null;
  return null;
}
