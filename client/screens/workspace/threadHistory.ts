// The thread of the open dialog: its history load (late loads of another dialog dropped by a
// generation number), realtime messages merged in, changes from the panes, and the callbacks the
// conversation model registers to follow it.
import { dialogKey, type ChatMessage, type Dialog } from '../../messaging/records';
import { failureText } from '../failureText';
import type { SenderEntry, ThreadHandlers } from './paneContext';
import { namelessSender } from './senders';
import type { WorkspaceServices } from './services';
import { EMPTY_THREAD, type StateAccess } from './workspaceState';

export const HISTORY_LOAD_FAILED = 'Не удалось загрузить историю.';

export interface ThreadHistory {
  /** Follows the open dialog after a settle: tells the handlers of a change, loads a new dialog's history. */
  follow(open: Dialog | null, listLoading: boolean): void;
  /** Loads the open dialog's history again. */
  reload(): Promise<void>;
  merge(dialog: Dialog, message: ChatMessage, cachedBefore: SenderEntry | null): void;
  update(key: string, change: (messages: ChatMessage[]) => ChatMessage[]): void;
  register(handlers: ThreadHandlers): () => void;
  /** Moves on with every load, so a result of an older one is dropped. */
  generation(): number;
  /**
   * A history fetched again after a reconnection, for the thread of `key` as it was at `generation`:
   * replaces the messages, keeping those that came live while it was on its way.
   */
  caughtUp(key: string, generation: number, history: ChatMessage[]): void;
  /** The workspace ended: every running load is dropped. */
  dispose(): void;
}

export function createThreadHistory(state: StateAccess, me: string, services: Pick<WorkspaceServices, 'loadHistory'>): ThreadHistory {
  const { get, update } = state;
  let generation = 0;
  let lastLoadedKey = '';
  let lastOpenKey = '';
  const handlers = new Set<ThreadHandlers>();

  function eachHandler(call: (handlers: ThreadHandlers) => void) {
    for (const h of [...handlers]) {
      try {
        call(h);
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  async function load(dialog: Dialog): Promise<void> {
    const current = ++generation;
    const key = dialogKey(dialog);
    const thread = get().thread;
    update({
      thread: { dialogKey: key, messages: thread.dialogKey === key ? thread.messages : [], loading: true, error: '' },
    });
    try {
      const messages = await services.loadHistory(me, dialog);
      if (current !== generation || state.ended()) return;
      update({ thread: { dialogKey: key, messages, loading: false, error: '' } });
      eachHandler((h) => h.loaded?.(key, messages));
    } catch (failure) {
      if (current !== generation || state.ended()) return;
      const text = failureText(failure, HISTORY_LOAD_FAILED);
      update({ thread: { ...get().thread, loading: false, error: text }, errorLine: text });
    }
  }

  return {
    follow(open, listLoading) {
      const key = open ? dialogKey(open) : '';
      if (key !== lastOpenKey) {
        lastOpenKey = key;
        eachHandler((h) => h.dialogChanged?.(open));
      }
      if (!open) {
        if (!listLoading && get().thread.dialogKey !== null) {
          generation += 1;
          lastLoadedKey = '';
          update({ thread: EMPTY_THREAD });
        }
        return;
      }
      if (!listLoading && key !== lastLoadedKey) {
        lastLoadedKey = key;
        void load(open);
      }
    },

    async reload() {
      const open = get().openDialog;
      if (!open) return;
      lastLoadedKey = dialogKey(open);
      await load(open);
    },

    merge(dialog, message, cachedBefore) {
      const thread = get().thread;
      const key = dialogKey(dialog);
      if (thread.dialogKey !== key) return;
      const earlier = thread.messages.filter((m) => m.senderId === message.senderId && message.senderId !== '');
      const earlierAvatar = earlier.find((m) => m.avatarUrl)?.avatarUrl ?? null;
      const earlierName = earlier.find((m) => !namelessSender(m.senderName))?.senderName ?? null;
      const merged: ChatMessage = {
        ...message,
        avatarUrl: message.avatarUrl ?? earlierAvatar,
        senderName: cachedBefore?.name || earlierName || message.senderName,
      };
      const index = thread.messages.findIndex((m) => m.id === merged.id);
      const next = [...thread.messages];
      if (index >= 0) next[index] = { ...merged, avatarUrl: thread.messages[index].avatarUrl ?? merged.avatarUrl };
      else next.push(merged);
      next.sort((a, b) => a.createdAt - b.createdAt);
      update({ thread: { ...thread, messages: next } });
      eachHandler((h) => h.merged?.(key, merged));
    },

    update(key, change) {
      const thread = get().thread;
      if (thread.dialogKey !== key) return;
      update({ thread: { ...thread, messages: change(thread.messages) } });
    },

    register(h) {
      handlers.add(h);
      return () => handlers.delete(h);
    },

    generation: () => generation,

    caughtUp(key, at, history) {
      const thread = get().thread;
      if (at !== generation || thread.dialogKey !== key) return;
      // Messages that came live while the history was on its way stay.
      const known = new Set(history.map((m) => m.id));
      const newest = history.reduce((t, m) => Math.max(t, m.createdAt), 0);
      const live = thread.messages.filter((m) => !known.has(m.id) && m.createdAt > newest);
      const messages = [...history, ...live];
      update({ thread: { dialogKey: key, messages, loading: false, error: '' } });
      eachHandler((h) => h.loaded?.(key, messages));
    },

    dispose() {
      generation += 1;
    },
  };
}
