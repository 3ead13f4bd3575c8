// Media of the thread: opening a message's media (a secret attachment is decrypted first), the reveal
// of fresh secret text messages, and the self-destruction of secret media when its time comes.
import type { ChatMessage } from '../../messaging/messages';
import { failureText } from '../failureText';
import type { ConversationModel, ConversationPartHost, RevealView } from './conversationTypes';
import { reportSave } from './saveFile';
import { revealDone, revealFrame, revealPlan, shouldReveal } from './reveal';
import { destroyExpired, nextDestruction, saveName, viewerItems } from './threadRules';

export const SECRET_OPEN_FAILED = 'Не удалось открыть secret-вложение.';

type OpenedFields = Pick<ChatMessage, 'fileUrl' | 'previewUrl' | 'secretOpenedAtTs' | 'secretDestroyAtTs'>;

export interface SecretMedia {
  openMediaOf: ConversationModel['openMediaOf'];
  /** The shown thread changed: plans the next destruction and starts the reveals of fresh messages. */
  follow(thread: ChatMessage[]): void;
  /** Another dialog opened: the opened attachments of the last one are released. */
  dialogChanged(): void;
  /** A history load of the open secret dialog replaced the thread. */
  reloaded(key: string, messages: ChatMessage[]): void;
  dispose(): void;
}

function isLocalObjectUrl(address: string): boolean {
  return address.trim().toLowerCase().startsWith('blob:');
}

/** `decoded` holds the secret messages whose reveal has run (kept for the workspace's life). */
export function createSecretMedia(host: ConversationPartHost, decoded: Set<string>): SecretMedia {
  const { ctx, services, store } = host;
  const get = store.getSnapshot;
  const me = ctx.session.userId;
  /**
   * Decrypted secret attachments of the open dialog by message id. A history reload brings their
   * sealed records back; they take the opened fields again rather than closing. The local addresses
   * are released when they are destroyed, when another dialog opens and when the pane ends.
   */
  const opened = new Map<string, OpenedFields>();
  const revealTimers = new Map<string, ReturnType<typeof setInterval>>();
  let destroyTimer: ReturnType<typeof setTimeout> | null = null;
  let destroyFor: ChatMessage[] | null = null;

  // ---- Secret text reveal -------------------------------------------------------------------------

  function setReveal(id: string, view: RevealView | null) {
    const reveals = { ...get().reveals };
    if (view) reveals[id] = view;
    else delete reveals[id];
    store.update({ reveals });
  }

  function startReveals() {
    const { dialog, thread } = get();
    if (!dialog || dialog.kind !== 'secret') return;
    const now = services.now();
    for (const message of thread) {
      if (revealTimers.has(message.id) || !shouldReveal(message, decoded, now)) continue;
      const plan = revealPlan(message.text, message.mine);
      let step = 0;
      setReveal(message.id, { text: revealFrame(plan, 0, services.random), running: true });
      const timer = setInterval(() => {
        step += 1;
        if (revealDone(plan, step)) {
          clearInterval(timer);
          revealTimers.delete(message.id);
          decoded.add(message.id);
          setReveal(message.id, null);
          return;
        }
        setReveal(message.id, { text: revealFrame(plan, step, services.random), running: true });
      }, plan.intervalMs);
      revealTimers.set(message.id, timer);
    }
  }

  // ---- Opened secret attachments ------------------------------------------------------------------

  function releaseOpened(keep: (id: string) => boolean = () => false) {
    for (const [id, fields] of [...opened]) {
      if (keep(id)) continue;
      opened.delete(id);
      for (const url of new Set([fields.fileUrl, fields.previewUrl])) {
        if (url && url.startsWith('blob:')) services.releaseObjectUrl(url);
      }
    }
  }

  /** Gives reloaded records of opened attachments their opened fields again. */
  function reopen(key: string, messages: ChatMessage[]) {
    if (opened.size === 0) return;
    const now = services.now();
    // An attachment whose time has come stays destroyed.
    releaseOpened((id) => {
      const at = opened.get(id)?.secretDestroyAtTs;
      return typeof at !== 'number' || at > now;
    });
    if (!messages.some((m) => m.secretNeedsOpen && opened.has(m.id))) return;
    ctx.updateThread(key, (current) =>
      current.map((m) => {
        const fields = m.secretNeedsOpen ? opened.get(m.id) : undefined;
        return fields ? { ...m, ...fields, secretNeedsOpen: false } : m;
      }),
    );
  }

  // ---- Self-destructing secret media --------------------------------------------------------------

  function scheduleDestruction(thread: ChatMessage[]) {
    destroyFor = thread;
    if (destroyTimer) clearTimeout(destroyTimer);
    destroyTimer = null;
    const now = services.now();
    const pending = destroyExpired(thread, now, () => undefined) !== thread;
    const next = nextDestruction(thread, now);
    if (!pending && next === null) return;
    const delay = pending ? 50 : Math.max(50, (next as number) - now);
    const key = host.openKey();
    destroyTimer = setTimeout(() => {
      destroyTimer = null;
      if (!key) return;
      const now = services.now();
      ctx.updateThread(key, (messages) => destroyExpired(messages, now, services.releaseObjectUrl));
      for (const [id, fields] of [...opened]) {
        if (typeof fields.secretDestroyAtTs === 'number' && fields.secretDestroyAtTs <= now) opened.delete(id);
      }
    }, delay);
  }

  // ---- Opening a message's media ------------------------------------------------------------------

  async function openMediaOf(message: ChatMessage, index = 0) {
    store.update({ messageMenu: null });
    const dialog = get().dialog;
    const key = host.openKey();
    let shown = message;
    if (dialog && dialog.kind === 'secret' && message.secretNeedsOpen) {
      try {
        const fields = await services.openSecretMedia(me, dialog, message as Parameters<typeof services.openSecretMedia>[2]);
        shown = { ...message, ...fields };
      } catch (error) {
        ctx.setErrorLine(failureText(error, SECRET_OPEN_FAILED));
        return;
      }
      if (key) ctx.updateThread(key, (messages) => messages.map((m) => (m.id === shown.id ? { ...m, ...shown } : m)));
      if (key === host.openKey() && shown.fileUrl && shown.fileUrl !== message.fileUrl) {
        opened.set(shown.id, {
          fileUrl: shown.fileUrl,
          previewUrl: shown.previewUrl,
          secretOpenedAtTs: shown.secretOpenedAtTs ?? null,
          secretDestroyAtTs: shown.secretDestroyAtTs ?? null,
        });
      }
    }
    const items = viewerItems(shown);
    if (items.length === 0 || !items[0].file_url) return;
    if (shown.kind.toLowerCase() === 'doc') {
      const address = items[0].file_url;
      // A decrypted secret file exists only as a local object address of this window, which no
      // other window can open: it is saved instead.
      if (isLocalObjectUrl(address)) {
        void reportSave(services.saveFile(address, saveName(shown).trim() || 'qir-download'), ctx);
        return;
      }
      services.openExternal(address);
      return;
    }
    ctx.getSnapshot().viewers?.openMedia(items, Math.max(0, Math.min(index, items.length - 1)));
  }

  return {
    openMediaOf,
    follow(thread) {
      if (thread !== destroyFor) scheduleDestruction(thread);
      startReveals();
    },
    dialogChanged() {
      releaseOpened();
    },
    reloaded(key, messages) {
      if (get().dialog?.kind === 'secret') reopen(key, messages);
    },
    dispose() {
      if (destroyTimer) clearTimeout(destroyTimer);
      releaseOpened();
      for (const timer of revealTimers.values()) clearInterval(timer);
      revealTimers.clear();
    },
  };
}
