// Uploads of the composer: a chosen file becomes the attachment draft of the dialog it was chosen in.
// Secret dialogs keep the file itself (it is sealed when sent); the others upload it at once, with a
// cancel button once it runs for a moment. A cancelled or overtaken upload changes nothing.
import { attachmentKindOf, type UploadAnswer, type UploadHint } from '../../../messaging/media';
import { dialogKey, type Dialog } from '../../../messaging/records';
import { failureText } from '../../failureText';
import type { Store } from '../../store';
import type { AttachmentDraft, ComposerServices, ComposerState } from './composerTypes';
import type { Drafts } from './drafts';

/** An upload running this long shows its cancel button. */
export const UPLOAD_CANCEL_AFTER_MS = 700;

export const UPLOAD_FAILED_TEXT = 'Не удалось загрузить вложение.';

export interface Uploads {
  /**
   * Takes a file as the attachment of the target dialog (none: nothing). A finished upload lands in
   * the dialog it was started for, whichever dialog is open by then.
   */
  run(file: Blob, name: string, target: Dialog | null): Promise<void>;
  /** Drops the running upload: its answer, when it comes, is ignored. */
  cancel(): void;
  dispose(): void;
}

type UploadServices = Pick<ComposerServices, 'uploadFile' | 'setErrorLine' | 'createObjectUrl'>;

function hintOf(file: Blob, name: string): UploadHint {
  const kind = attachmentKindOf({ name, type: file.type });
  return kind === 'image' || kind === 'gif' ? 'image' : 'doc';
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

export function createUploads(store: Store<ComposerState>, services: UploadServices, drafts: Pick<Drafts, 'write'>): Uploads {
  const state = () => store.getSnapshot();
  let generation = 0;
  let cancelTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  function end() {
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

  return {
    async run(file, name, target) {
      if (!target) {
        end();
        return;
      }
      const key = dialogKey(target);
      if (target.kind === 'secret') {
        end();
        drafts.write(key, { draft: localDraft(file, name) });
        return;
      }
      const token = ++generation;
      clearTimeout(cancelTimer);
      store.update({ uploading: true, upload: { name, cancellable: false }, attachMenuOpen: false });
      cancelTimer = setTimeout(() => {
        if (token === generation && state().upload) store.update({ upload: { name, cancellable: true } });
      }, UPLOAD_CANCEL_AFTER_MS);
      try {
        const answer = await services.uploadFile(file, name, hintOf(file, name));
        if (token !== generation || disposed) return;
        drafts.write(key, { draft: uploadedDraft(answer, file, name) });
      } catch (error) {
        if (token === generation && !disposed) services.setErrorLine(failureText(error, UPLOAD_FAILED_TEXT));
      } finally {
        if (token === generation && !disposed) end();
      }
    },
    cancel() {
      if (!state().upload) return;
      generation += 1;
      end();
    },
    dispose() {
      disposed = true;
      generation += 1;
      clearTimeout(cancelTimer);
    },
  };
}
