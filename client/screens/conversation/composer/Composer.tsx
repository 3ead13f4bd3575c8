// The composer at the foot of the conversation: reply bar, attachment draft, upload progress, the
// input row with the attach menu, the picker button and the send / voice button. Files can also be
// dropped onto it or pasted into it.
import { useEffect, useRef, useState, type ChangeEvent, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import { FileText, Image as ImageIcon, LoaderCircle, Mic, Paperclip, Plus, Send, Smile, Square, WifiOff, X } from 'lucide-react';
import { dialogKey, type ChatMessage, type Dialog } from '../../../messaging/records';
import { isLottieUrl } from '../../../messaging/stickers';
import { IconButton } from '../../components/IconButton';
import { STICKER_FALLBACK_LABEL, StickerPlayer } from '../../components/StickerPlayer';
import { useLayer } from '../../components/useLayer';
import { useSnapshot } from '../../viewModel';
import type { OutboxModel } from '../../workspace/outbox/outboxModel';
import { outboxFor } from '../../workspace/outbox/outboxServices';
import { OFFLINE_TEXT } from '../../workspace/outbox/outboxTexts';
import type { WorkspacePaneContext } from '../../workspace/paneContext';
import { PICKER_TITLE } from '../pickers/pickerModel';
import { UnifiedPicker } from '../pickers/UnifiedPicker';
import { composerFor } from './composerServices';
import { composerKeyAction } from './composerKeys';
import type { ComposerModel } from './composerModel';
import type { AttachmentDraft } from './composerTypes';
import { DROP_ZONE_ATTRIBUTE, dragHasFiles, installDropGuard } from './dropGuard';
import './composer.css';

export interface ComposerProps {
  context: WorkspacePaneContext;
  dialog: Dialog;
  /** The reply target the conversation holds. */
  replyTarget: ChatMessage | null;
  /** Sets the conversation's reply target (the composer restores a dialog's kept reply with it). */
  setReplyTarget(message: ChatMessage): void;
  clearReply(): void;
  editTarget?: ChatMessage | null;
  cancelEdit?(): void;
  /** ↑ in an empty composer: edit the user's last own text message. */
  editLastOwn(): unknown;
  /** For tests: a model instead of the workspace's. */
  model?: ComposerModel;
  /** For tests: an outbox instead of the workspace's. */
  outbox?: OutboxModel;
}

const TEXTAREA_MAX_PX = 180;
const ATTACHMENT_FALLBACK_TITLE = 'Вложение';

export function draftSizeLabel(draft: Pick<AttachmentDraft, 'kind' | 'size'>): string {
  const kind = draft.kind.toUpperCase();
  return draft.size ? `${kind} • ${Math.round(draft.size / 1024)} KB` : kind;
}

function DraftPreview({ draft }: { draft: AttachmentDraft }) {
  if (draft.kind === 'audio') return <audio className="composer-draft__audio" src={draft.url} controls preload="metadata" />;
  if (draft.kind === 'video') {
    return <video className="composer-draft__media" src={draft.url} poster={draft.previewUrl ?? undefined} controls preload="metadata" />;
  }
  if (draft.kind === 'doc') {
    return (
      <div className="composer-draft__media composer-draft__doc" aria-hidden="true">
        <FileText size={30} />
      </div>
    );
  }
  if (draft.kind === 'sticker' && isLottieUrl(draft.url)) {
    return (
      <div className="composer-draft__media">
        <StickerPlayer url={draft.url} size={62} label={draft.name || STICKER_FALLBACK_LABEL} />
      </div>
    );
  }
  return <img className="composer-draft__media" src={draft.previewUrl ?? draft.url} alt={draft.name || ATTACHMENT_FALLBACK_TITLE} />;
}

export function Composer(props: ComposerProps) {
  const { context, dialog, replyTarget } = props;
  const model = props.model ?? composerFor(context);
  const state = useSnapshot(model);
  const { connected } = useSnapshot(props.outbox ?? outboxFor(context));
  const area = useRef<HTMLTextAreaElement>(null);
  const mediaInput = useRef<HTMLInputElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);
  const latest = useRef(props);
  latest.current = props;

  // Switching dialogs keeps what was written for the previous one and brings back this one's.
  const shownKey = useRef<string | null>(null);
  useEffect(() => {
    const key = dialogKey(dialog);
    const restored = model.openDialog(dialog);
    if (shownKey.current !== key && restored) latest.current.setReplyTarget(restored);
    shownKey.current = key;
  }, [model, dialog]);

  useEffect(() => {
    model.setReply(replyTarget);
  }, [model, replyTarget]);

  useEffect(() => {
    model.onReplyChange((message) => {
      if (message) latest.current.setReplyTarget(message);
      else latest.current.clearReply();
    });
    return () => {
      model.onReplyChange(null);
      model.suspend();
    };
  }, [model]);

  useEffect(() => installDropGuard(), []);

  // The attach menu closes with Esc and with a press anywhere outside it.
  const attach = useRef<HTMLDivElement>(null);
  useLayer(state.attachMenuOpen, () => model.toggleAttachMenu(false));
  useEffect(() => {
    if (!state.attachMenuOpen) return undefined;
    const outside = (event: MouseEvent) => {
      if (!attach.current?.contains(event.target as Node)) model.toggleAttachMenu(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [model, state.attachMenuOpen]);

  // The text area grows with its text up to a limit.
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(TEXTAREA_MAX_PX, Math.max(48, element.scrollHeight))}px`;
  }, [state.text]);

  const canCompose = model.canCompose();
  const payload = state.text.trim() !== '' || state.draft !== null;
  const showSend = payload && !state.recording;
  const sendTitle = state.recording ? 'Остановить запись' : showSend ? 'Отправить' : 'Записать голосовое';

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = composerKeyAction(
      {
        key: event.key,
        shiftKey: event.shiftKey,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
        isComposing: event.nativeEvent.isComposing,
      },
      { text: state.text, hasDraft: state.draft !== null, hasTarget: !!state.reply || !!props.editTarget },
    );
    if (!action) return;
    event.preventDefault();
    if (action === 'send') void model.send();
    else if (action === 'edit-last') props.editLastOwn();
    else if (props.editTarget && props.cancelEdit) props.cancelEdit();
    else props.clearReply();
  };

  const choose = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = ''; // the same file can be chosen again
    if (file) void model.attachFile(file);
  };

  const openChooser = (input: HTMLInputElement | null) => {
    model.toggleAttachMenu(false);
    input?.click();
  };

  const onDragOver = (event: DragEvent) => {
    if (!dragHasFiles(event.dataTransfer) || !canCompose) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    if (!dragging) setDragging(true);
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    const file = event.dataTransfer?.files?.[0];
    if (file && canCompose) void model.attachFile(file);
  };

  const onPaste = (event: ClipboardEvent) => {
    const files = Array.from(event.clipboardData?.files ?? []);
    const picture = files.find((file) => file.type.startsWith('image/'));
    if (!picture || !canCompose) return;
    event.preventDefault();
    void model.attachFile(picture);
  };

  const reply = state.reply;
  return (
    <div
      className={['composer', dragging && 'is-dragging'].filter(Boolean).join(' ')}
      {...{ [DROP_ZONE_ATTRIBUTE]: '' }}
      data-testid="composer"
      onDragOver={onDragOver}
      onDragLeave={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
      }}
      onDrop={onDrop}
    >
      {dragging && <div className="composer__drop-hint">Отпустите файл, чтобы прикрепить</div>}
      {!connected && (
        <div className="composer__offline" role="status" data-testid="offline-line">
          <WifiOff size={15} aria-hidden="true" />
          <span>{OFFLINE_TEXT}</span>
        </div>
      )}
      {reply && (
        <div className="composer-bar composer-reply">
          <div className="composer-bar__text">
            <div className="composer-bar__title">Ответ на {reply.senderName}</div>
            <div className="composer-bar__sub">{reply.text}</div>
          </div>
          <IconButton title="Отменить ответ" icon={<X size={18} />} onClick={() => props.clearReply()} />
        </div>
      )}
      {state.draft && (
        <div className="composer-bar composer-draft" data-testid="composer-draft">
          <DraftPreview draft={state.draft} />
          <div className="composer-bar__text">
            <div className="composer-bar__title">{state.draft.name || ATTACHMENT_FALLBACK_TITLE}</div>
            <div className="composer-bar__sub">{draftSizeLabel(state.draft)}</div>
          </div>
          <IconButton title="Убрать вложение" icon={<X size={18} />} onClick={() => model.dropDraft()} />
        </div>
      )}
      {state.upload && (
        <div className="composer-bar composer-upload" role="status">
          <LoaderCircle className="composer-upload__spin" size={18} aria-hidden="true" />
          <div className="composer-bar__text">
            <div className="composer-bar__title">Загружаем {state.upload.name}</div>
            <div className="composer-upload__track" aria-hidden="true">
              <div className="composer-upload__bar" />
            </div>
          </div>
          {state.upload.cancellable && <IconButton title="Отменить загрузку" icon={<X size={18} />} onClick={() => model.cancelUpload()} />}
        </div>
      )}
      {state.recording && (
        <div className="composer-bar composer-recording" role="status">
          <span className="composer-recording__dot" aria-hidden="true" />
          <div className="composer-bar__title">Идёт запись голосового…</div>
        </div>
      )}
      <div className="composer__row">
        <div className="composer__attach" ref={attach}>
          <IconButton
            title="Прикрепить"
            icon={<Plus size={20} />}
            menuOpen={state.attachMenuOpen}
            disabled={!canCompose}
            onClick={() => model.toggleAttachMenu()}
          />
          {state.attachMenuOpen && (
            <div className="composer-menu" role="menu">
              <button type="button" role="menuitem" disabled={state.uploading} autoFocus onClick={() => openChooser(mediaInput.current)}>
                <ImageIcon size={18} aria-hidden="true" />
                {state.uploading ? 'Загрузка...' : 'Фото или видео'}
              </button>
              <button type="button" role="menuitem" disabled={state.uploading} onClick={() => openChooser(fileInput.current)}>
                <Paperclip size={18} aria-hidden="true" />
                Документ
              </button>
            </div>
          )}
          <input ref={mediaInput} type="file" accept="image/*,video/*" hidden onChange={choose} data-testid="composer-media-input" />
          <input ref={fileInput} type="file" hidden onChange={choose} data-testid="composer-file-input" />
        </div>
        <textarea
          ref={area}
          className="composer__input"
          rows={1}
          value={state.text}
          disabled={!canCompose}
          placeholder={canCompose ? 'Сообщение...' : 'Для этого типа чата отправка пока ограничена'}
          aria-label="Сообщение"
          onChange={(event) => model.setText(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <IconButton
          title={PICKER_TITLE}
          icon={<Smile size={20} />}
          disabled={!canCompose}
          onClick={() => model.picker.openPicker('emoji')}
        />
        <button
          type="button"
          className={[
            'composer__send',
            (!payload && !state.recording) || !canCompose ? 'is-idle' : '',
            state.recording ? 'is-recording' : '',
          ]
            .filter(Boolean)
            .join(' ')}
          title={sendTitle}
          aria-label={sendTitle}
          disabled={!canCompose && !state.recording}
          onClick={() => void model.pressSend()}
        >
          {showSend ? (
            <Send size={20} aria-hidden="true" />
          ) : state.recording ? (
            <Square size={18} aria-hidden="true" />
          ) : (
            <Mic size={20} aria-hidden="true" />
          )}
        </button>
      </div>
      <UnifiedPicker model={model.picker} />
    </div>
  );
}

export default Composer;
