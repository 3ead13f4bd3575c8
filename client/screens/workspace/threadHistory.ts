// The thread of the open dialog: its history pages (the newest when the dialog opens, older ones as the
// reader goes back, the page around a message a jump needs), realtime messages merged in, changes from
// the panes, and the callbacks the conversation model registers to follow it. Every page and live
// message goes through one merge (./thread/threadMerge), so nothing that arrived while a page was on its
// way is lost, and nothing shows twice. Late pages of a dialog no longer open are dropped.
import { dialogKey, type ChatMessage, type Dialog } from '../../messaging/records';
import { failureText } from '../failureText';
import type { HistoryPageKind, SenderEntry, ThreadHandlers, ThreadState } from './paneContext';
import { namelessSender } from './senders';
import type { WorkspaceServices } from './services';
import { mergeMessages, newestStoredId, oldestStoredId, storedNumber } from './thread/threadMerge';
import { EMPTY_THREAD, type StateAccess } from './workspaceState';

export const HISTORY_LOAD_FAILED = 'Не удалось загрузить историю.';
export const OLDER_LOAD_FAILED = 'Не удалось загрузить более ранние сообщения.';
export const JUMP_LOAD_FAILED = 'Не удалось загрузить сообщение.';

/** Messages asked for per older page, around a message, and per page filling the gap after a jump. */
export const OLDER_PAGE = 100;
export const AROUND_PAGE = 60;
export const GAP_PAGE = 200;
/** A jump gives up filling the gap to the loaded messages after this many pages. */
export const GAP_PAGES_MAX = 25;

export interface ThreadHistory {
  /** Follows the open dialog after a settle: tells the handlers of a change, loads a new dialog's history. */
  follow(open: Dialog | null, listLoading: boolean): void;
  /** Loads the open dialog's newest page again and merges it. */
  reload(): Promise<void>;
  /** The same, quietly: no loading state, a failure changes nothing; nothing while a load runs. */
  refresh(): Promise<void>;
  merge(dialog: Dialog, message: ChatMessage, cachedBefore: SenderEntry | null): void;
  update(key: string, change: (messages: ChatMessage[]) => ChatMessage[]): void;
  register(handlers: ThreadHandlers): () => void;
  loadOlder(): Promise<void>;
  loadAround(messageId: string): Promise<boolean>;
  /** Moves on whenever the thread turns to another dialog (or none), so an older result is dropped. */
  generation(): number;
  /**
   * The newest page fetched again after a reconnection, for the thread of `key` as it was at
   * `generation`: merged into the loaded pages.
   */
  caughtUp(key: string, generation: number, history: ChatMessage[]): void;
  /** The workspace ended: every running load is dropped. */
  dispose(): void;
}

export function createThreadHistory(state: StateAccess, me: string, services: Pick<WorkspaceServices, 'loadHistory'>): ThreadHistory {
  const { get, update } = state;
  /** Moves on when the thread turns to another dialog: every page of the one before is dropped. */
  let generation = 0;
  /** Moves on with every newest-page load: only the last one's answer is taken. */
  let newestLoad = 0;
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

  /** The thread, when it still belongs to `key` at `at`; null when a page for it must be dropped. */
  function current(key: string, at: number): ThreadState | null {
    if (state.ended() || at !== generation) return null;
    const thread = get().thread;
    return thread.dialogKey === key ? thread : null;
  }

  function mergePage(key: string, thread: ThreadState, page: ChatMessage[], patch: Partial<ThreadState>, kind: HistoryPageKind) {
    const messages = mergeMessages(thread.messages, page, true);
    update({ thread: { ...thread, ...patch, messages } });
    eachHandler((h) => h.loaded?.(key, messages, kind));
  }

  async function load(dialog: Dialog): Promise<void> {
    const key = dialogKey(dialog);
    const before = get().thread;
    if (before.dialogKey !== key) generation += 1;
    const at = generation;
    const mine = ++newestLoad;
    const thread = before.dialogKey === key ? before : { ...EMPTY_THREAD, dialogKey: key, openedUnread: dialog.unread };
    update({ thread: { ...thread, loading: true, error: '' } });
    try {
      const page = await services.loadHistory(me, dialog);
      const now = current(key, at);
      if (!now || mine !== newestLoad) return;
      mergePage(key, now, page, { loading: false, error: '', reachedStart: now.reachedStart || page.length === 0 }, 'newest');
    } catch (failure) {
      const now = current(key, at);
      if (!now || mine !== newestLoad) return;
      const text = failureText(failure, HISTORY_LOAD_FAILED);
      update({ thread: { ...now, loading: false, error: text }, errorLine: text });
    }
  }

  function openTarget(): { dialog: Dialog; key: string; thread: ThreadState } | null {
    const s = get();
    if (!s.openDialog) return null;
    const key = dialogKey(s.openDialog);
    return s.thread.dialogKey === key ? { dialog: s.openDialog, key, thread: s.thread } : null;
  }

  async function loadOlder(): Promise<void> {
    const target = openTarget();
    if (!target || state.ended()) return;
    const { dialog, key, thread } = target;
    if (thread.loading || thread.olderLoading || thread.reachedStart) return;
    const oldest = oldestStoredId(thread.messages);
    if (oldest === null) {
      update({ thread: { ...thread, reachedStart: true } });
      return;
    }
    const at = generation;
    update({ thread: { ...thread, olderLoading: true, olderError: '' } });
    try {
      const page = await services.loadHistory(me, dialog, { beforeId: oldest, limit: OLDER_PAGE });
      const now = current(key, at);
      if (!now) return;
      // A page that brings nothing older than what is shown ends the paging, whatever the server did.
      const limit = storedNumber(oldest) ?? 0;
      const older = page.filter((m) => (storedNumber(m.id) ?? Infinity) < limit);
      const reachedStart = older.length === 0 || page.length < OLDER_PAGE;
      mergePage(key, now, older, { olderLoading: false, olderError: '', reachedStart }, 'older');
    } catch (failure) {
      const now = current(key, at);
      if (!now) return;
      update({ thread: { ...now, olderLoading: false, olderError: failureText(failure, OLDER_LOAD_FAILED) } });
    }
  }

  async function loadAround(messageId: string): Promise<boolean> {
    const target = openTarget();
    if (!target || state.ended()) return false;
    const { dialog, key, thread } = target;
    if (thread.messages.some((m) => m.id === messageId)) return true;
    if (storedNumber(messageId) === null) return false;
    const at = generation;
    try {
      const around = await services.loadHistory(me, dialog, { aroundId: messageId, limit: AROUND_PAGE });
      if (!current(key, at) || !around.some((m) => m.id === messageId)) return false;
      // The messages between the page and those loaded come along, so the thread has no hole.
      const pages = [around];
      let reached = newestStoredId(around);
      for (let i = 0; reached !== null && i < GAP_PAGES_MAX; i += 1) {
        const oldestLoaded = oldestStoredId(current(key, at)?.messages ?? []);
        if (oldestLoaded !== null && (storedNumber(reached) ?? 0) >= (storedNumber(oldestLoaded) ?? 0)) break;
        const next = await services.loadHistory(me, dialog, { afterId: reached, limit: GAP_PAGE });
        if (!current(key, at)) return false;
        if (next.length === 0) break;
        pages.push(next);
        const further = newestStoredId(next);
        if (further === null || (storedNumber(further) ?? 0) <= (storedNumber(reached) ?? 0)) break;
        reached = further;
      }
      const now = current(key, at);
      if (!now) return false;
      const merged = pages.reduce<ChatMessage[]>((all, page) => mergeMessages(all, page, true), []);
      mergePage(key, now, merged, {}, 'around');
      return get().thread.messages.some((m) => m.id === messageId);
    } catch (failure) {
      if (current(key, at)) update({ errorLine: failureText(failure, JUMP_LOAD_FAILED) });
      return false;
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

    async refresh() {
      const target = openTarget();
      if (!target || target.thread.loading || state.ended()) return;
      const { dialog, key } = target;
      const at = generation;
      try {
        const page = await services.loadHistory(me, dialog);
        const now = current(key, at);
        if (now) mergePage(key, now, page, now.loading ? {} : { error: '' }, 'newest');
      } catch {
        // The thread stays as it was; the next load marks it read.
      }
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
      update({ thread: { ...thread, messages: mergeMessages(thread.messages, [merged]) } });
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

    loadOlder,
    loadAround,

    generation: () => generation,

    caughtUp(key, at, history) {
      const thread = current(key, at);
      if (!thread) return;
      mergePage(key, thread, history, thread.loading ? {} : { error: '' }, 'newest');
    },

    dispose() {
      generation += 1;
    },
  };
}
