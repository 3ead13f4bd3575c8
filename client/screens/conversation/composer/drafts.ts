// What is written in each dialog: the text, the attachment draft and the reply target. The open
// dialog's live in the composer's state; the others' are kept aside for the workspace's life and come
// back when their dialog opens again. A draft made from a local file holds an object address, given
// back once the draft is replaced, dropped or the composer ends.
import type { GifItem } from '../../../messaging/media';
import type { ChatMessage } from '../../../messaging/records';
import { isLottieUrl, type StickerItem } from '../../../messaging/stickers';
import type { Store } from '../../store';
import type { AttachmentDraft, ComposerState } from './composerTypes';

export interface Written {
  text: string;
  draft: AttachmentDraft | null;
  reply: ChatMessage | null;
}

export interface Drafts {
  /** Writes text, draft or reply of a dialog, whether it is the open one or kept aside. */
  write(key: string, patch: Partial<Written>): void;
  /** What is written in a dialog now. */
  read(key: string): Written;
  /**
   * Sets aside what the open dialog has and takes out what was kept for the next one (nothing for
   * none); the caller puts it into the state together with the new dialog.
   */
  switchTo(nextKey: string | null): Written;
  /** Called whenever a write changes the open dialog's reply target. */
  onReplyChange(listener: ((message: ChatMessage | null) => void) | null): void;
  /** Gives back the object addresses of every draft, open or kept. */
  dispose(): void;
}

const NOTHING: Written = Object.freeze({ text: '', draft: null, reply: null });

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

export function createDrafts(store: Store<ComposerState>, revokeObjectUrl: (url: string) => void): Drafts {
  const state = () => store.getSnapshot();
  const kept = new Map<string, Written>();
  let replyListener: ((message: ChatMessage | null) => void) | null = null;

  function release(draft: AttachmentDraft | null | undefined) {
    if (draft?.localFile) revokeObjectUrl(draft.url);
  }

  return {
    write(key, patch) {
      if (key === state().dialogKey) {
        if ('draft' in patch && patch.draft !== state().draft) release(state().draft);
        store.update(patch);
        if ('reply' in patch) replyListener?.(patch.reply ?? null);
        return;
      }
      const before = kept.get(key) ?? NOTHING;
      if ('draft' in patch && patch.draft !== before.draft) release(before.draft);
      kept.set(key, { ...before, ...patch });
    },
    read(key) {
      if (key === state().dialogKey) {
        const { text, draft, reply } = state();
        return { text, draft, reply };
      }
      return kept.get(key) ?? NOTHING;
    },
    switchTo(nextKey) {
      const previous = state().dialogKey;
      if (previous) {
        const { text, draft, reply } = state();
        kept.set(previous, { text, draft, reply });
      }
      const restored = (nextKey && kept.get(nextKey)) || NOTHING;
      if (nextKey) kept.delete(nextKey);
      return restored;
    },
    onReplyChange(listener) {
      replyListener = listener;
    },
    dispose() {
      release(state().draft);
      for (const written of kept.values()) release(written.draft);
      kept.clear();
    },
  };
}
