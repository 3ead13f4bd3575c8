// The workspace's view model: owns all signed-in state (list, selection, section, thread of the open
// dialog, marks, settings, notice, error line, the messaging connection) and is the pane context the
// hosted panes work through. Realtime handlers live in ./incoming, the dialog menu and bulk actions in
// ./listActions, the new-chat dialog in ./newChatModel; this file holds the core they share.
import type { EventChannel, EventHandler, RealtimeConnection } from '../../core/realtime';
import { sendWithAck } from '../../core/realtime';
import { dialogKey, dialogPeerId, type ChatMessage, type Dialog, type DialogKind } from '../../messaging/records';
import type { StoryFeedEntry } from '../../messaging/stories';
import { createStore } from '../store';
import { failureText } from './failure';
import { createIncomingHandlers } from './incoming';
import { isNarrowWidth, openDialogOnScreen, shownColumns, type NarrowColumn } from './layoutRules';
import { createListActions, type ListActions } from './listActions';
import {
  fallbackDialog,
  isBlockedWith,
  isMutedWith,
  isPinnedWith,
  orderRows,
  visibleRows,
  type KindFilter,
  type ListFilters,
} from './listRules';
import { createNewChatModel, type NewChatModel } from './newChatModel';
import {
  DEFAULT_CLIENT_SETTINGS,
  type CallsSlot,
  type ClientSettings,
  type MarkName,
  type PaneSnapshot,
  type PaneTab,
  type Section,
  type SenderEntry,
  type ThemeName,
  type ThreadHandlers,
  type ThreadState,
  type ViewersSlot,
  type WorkspacePaneContext,
} from './paneContext';
import type { DesktopNotice, WorkspaceServices } from './services';

export const NOTICE_MS = 1800;
export const LIST_RETRY_MS = 700;
export const LIST_LOAD_FAILED = 'Не удалось загрузить чаты.';
export const HISTORY_LOAD_FAILED = 'Не удалось загрузить историю.';

export type ListWidth = 360 | 420 | 500;

export interface DialogMenuState {
  dialog: Dialog;
  x: number;
  y: number;
}

export interface WorkspaceState extends PaneSnapshot {
  /** Key (kind:id) of the selected dialog; empty when none is chosen. */
  selectedKey: string;
  listLoading: boolean;
  filters: ListFilters;
  listWidth: ListWidth;
  sideMenuOpen: boolean;
  /** Selection mode flag and the selected keys, in the order chosen. */
  selectionMode: boolean;
  selectedKeys: string[];
  dialogMenu: DialogMenuState | null;
  /** A dialog-menu or bulk request is running. */
  actionBusy: boolean;
  muteSheetOpen: boolean;
  storyFeed: StoryFeedEntry[];
  storyLoading: boolean;
  profileLoading: boolean;
  /** The window is too narrow for two columns: one column shows at a time. */
  narrow: boolean;
  /** Which column a narrow window shows; opening something from the list turns it to the pane. */
  column: NarrowColumn;
}

export interface WorkspaceOptions {
  session: { token: string; userId: string; login: string; idNew?: string | null; key?: string | null };
  services: WorkspaceServices;
  theme: ThemeName;
  onThemeChange(theme: ThemeName): void;
  onSignOut(): void;
}

/** What ./incoming and ./listActions build on. */
export interface WorkspaceCore {
  readonly me: string;
  readonly services: WorkspaceServices;
  get(): WorkspaceState;
  /** Applies a patch, then settles the open dialog and its history. */
  commit(patch: Partial<WorkspaceState>): void;
  isPinned(dialog: Dialog): boolean;
  isMuted(dialog: Dialog): boolean;
  isBlocked(dialog: Dialog): boolean;
  /** The list re-sorted: pinned first (with the marks), then newest first. */
  sorted(list: readonly Dialog[]): Dialog[];
  setNotice(text: string): void;
  setErrorLine(text: string): void;
  mergeIntoOpenThread(dialog: Dialog, message: ChatMessage, cachedBefore: SenderEntry | null): void;
  reloadThread(): Promise<void>;
  resolveSender(senderId: string): Promise<SenderEntry | null>;
  rememberSender(senderId: string, entry: SenderEntry): void;
  notify(notice: DesktopNotice): void;
  loadList(): Promise<void>;
  selectKey(key: string, takeFocus: boolean): void;
}

export interface WorkspaceModel extends WorkspacePaneContext {
  getSnapshot(): WorkspaceState;
  start(): void;
  dispose(): void;
  readonly actions: ListActions;
  readonly newChat: NewChatModel;
  /** The rows the list pane shows now. */
  rows(): Dialog[];
  /** A click on a row outside selection mode. */
  chooseDialog(dialog: Dialog): void;
  /** Alt+↑ / Alt+↓: the previous / next dialog of the visible rows. */
  openAdjacent(step: -1 | 1): void;
  setSearch(text: string): void;
  setKindFilter(kind: KindFilter): void;
  toggleUnreadOnly(): void;
  togglePinnedOnly(): void;
  toggleArchive(): void;
  setListWidth(width: ListWidth): void;
  setSideMenu(open: boolean): void;
  /** The root's theme changed (the setter is the root's, not called again). */
  syncTheme(theme: ThemeName): void;
  /** Lowers a user's unviewed count in the story strip by one, never below 0. */
  storyViewed(userId: string): void;
  /** The window's width changed. */
  setViewportWidth(width: number): void;
  /**
   * Back from the right pane to the list on a narrow window (settings and profile close); true when
   * it did something.
   */
  backToList(): boolean;
}

const EMPTY_THREAD: ThreadState = { dialogKey: null, messages: [], loading: false, error: '' };

export function createWorkspaceModel(options: WorkspaceOptions): WorkspaceModel {
  const { services } = options;
  const me = String(options.session.userId);
  const store = createStore<WorkspaceState>({
    dialogs: [],
    openDialog: null,
    section: 'chats',
    tab: 'chat',
    thread: EMPTY_THREAD,
    marks: { pin: {}, mute: {}, block: {} },
    settings: { ...DEFAULT_CLIENT_SETTINGS },
    notice: '',
    errorLine: '',
    profile: null,
    theme: options.theme,
    senders: {},
    calls: null,
    viewers: null,
    selectedKey: '',
    listLoading: true,
    filters: { archive: false, kind: 'all', unreadOnly: false, pinnedOnly: false, search: '' },
    listWidth: 420,
    sideMenuOpen: false,
    selectionMode: false,
    selectedKeys: [],
    dialogMenu: null,
    actionBusy: false,
    muteSheetOpen: false,
    storyFeed: [],
    storyLoading: true,
    profileLoading: true,
    narrow: false,
    column: 'list',
  });
  const get = store.getSnapshot;

  let started = false;
  let disposed = false;
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let retryWake: (() => void) | null = null;
  let listGeneration = 0;
  let threadGeneration = 0;
  let lastLoadedKey = '';
  let lastOpenKey = '';
  const lookups = new Map<string, Promise<SenderEntry | null>>();
  const threadHandlers = new Set<ThreadHandlers>();
  const cleanups: (() => void)[] = [];

  // Realtime subscriptions are kept here so panes may subscribe before the connection opens.
  let connection: RealtimeConnection | null = null;
  const subscriptions = new Set<[string, EventHandler]>();

  const update = (patch: Partial<WorkspaceState>) => {
    if (!disposed) store.update(patch);
  };

  const isPinned = (dialog: Dialog) => isPinnedWith(get().marks, dialog);
  const isMuted = (dialog: Dialog) => isMutedWith(get().marks, dialog, services.now());
  const isBlocked = (dialog: Dialog) => isBlockedWith(get().marks, dialog);
  const sorted = (list: readonly Dialog[]) => orderRows(list, get().marks);

  function eachThreadHandler(call: (handlers: ThreadHandlers) => void) {
    for (const handlers of [...threadHandlers]) {
      try {
        call(handlers);
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  /** Settles the open dialog after any change: fallback to the first dialog, history load. */
  function settle() {
    if (disposed) return;
    const s = get();
    let open = s.selectedKey === '' ? null : (s.dialogs.find((d) => dialogKey(d) === s.selectedKey) ?? null);
    let selectedKey = s.selectedKey;
    let column = s.column;
    if (!open && !s.listLoading) {
      // The dialog shown alone in a narrow window is gone: back to the list rather than another one.
      if (selectedKey !== '' && s.section === 'chats') column = 'list';
      open = fallbackDialog(s.dialogs);
      selectedKey = open ? dialogKey(open) : '';
    }
    store.update({ openDialog: open, selectedKey, column });
    const key = open ? dialogKey(open) : '';
    if (key !== lastOpenKey) {
      lastOpenKey = key;
      eachThreadHandler((h) => h.dialogChanged?.(open));
    }
    if (!open) {
      if (!s.listLoading && get().thread.dialogKey !== null) {
        threadGeneration += 1;
        lastLoadedKey = '';
        store.update({ thread: EMPTY_THREAD });
      }
      return;
    }
    if (!s.listLoading && key !== lastLoadedKey) {
      lastLoadedKey = key;
      void loadThread(open);
    }
  }

  function commit(patch: Partial<WorkspaceState>) {
    if (disposed) return;
    store.update(patch);
    settle();
  }

  async function loadThread(dialog: Dialog): Promise<void> {
    const generation = ++threadGeneration;
    const key = dialogKey(dialog);
    const current = get().thread;
    store.update({
      thread: { dialogKey: key, messages: current.dialogKey === key ? current.messages : [], loading: true, error: '' },
    });
    try {
      const messages = await services.loadHistory(me, dialog);
      if (generation !== threadGeneration || disposed) return;
      store.update({ thread: { dialogKey: key, messages, loading: false, error: '' } });
      eachThreadHandler((h) => h.loaded?.(key, messages));
    } catch (failure) {
      if (generation !== threadGeneration || disposed) return;
      const text = failureText(failure, HISTORY_LOAD_FAILED);
      store.update({ thread: { ...get().thread, loading: false, error: text }, errorLine: text });
    }
  }

  async function reloadThread(): Promise<void> {
    const open = get().openDialog;
    if (!open) return;
    lastLoadedKey = dialogKey(open);
    await loadThread(open);
  }

  // After a reconnection: what the server sent while the connection was down was missed. The list and the
  // open thread are fetched again in place (no loading state, nothing cleared); a failure keeps them as
  // they were.
  async function catchUp(): Promise<void> {
    const s = get();
    const listGen = listGeneration;
    const open = s.openDialog;
    const key = open ? dialogKey(open) : null;
    const threadGen = threadGeneration;
    const refreshThread = open !== null && s.thread.dialogKey === key && !s.thread.loading;
    const [list, history] = await Promise.allSettled([
      s.listLoading ? Promise.reject(new Error('list_loading')) : services.loadDialogList(me),
      refreshThread ? services.loadHistory(me, open) : Promise.reject(new Error('no_thread')),
    ]);
    if (disposed) return;
    if (list.status === 'fulfilled' && listGen === listGeneration && !get().listLoading) {
      commit({ dialogs: sorted(list.value) });
    }
    const thread = get().thread;
    if (history.status === 'fulfilled' && key !== null && threadGen === threadGeneration && thread.dialogKey === key) {
      // Messages that came live while the history was on its way stay.
      const known = new Set(history.value.map((m) => m.id));
      const newest = history.value.reduce((t, m) => Math.max(t, m.createdAt), 0);
      const live = thread.messages.filter((m) => !known.has(m.id) && m.createdAt > newest);
      const messages = [...history.value, ...live];
      store.update({ thread: { dialogKey: key, messages, loading: false, error: '' } });
      eachThreadHandler((h) => h.loaded?.(key, messages));
    }
  }

  function waitRetry(): Promise<void> {
    return new Promise((resolve) => {
      retryWake = resolve;
      retryTimer = setTimeout(() => {
        retryTimer = null;
        retryWake = null;
        resolve();
      }, LIST_RETRY_MS);
    });
  }

  async function loadList(): Promise<void> {
    const generation = ++listGeneration;
    update({ listLoading: true });
    let list: Dialog[] | null = null;
    let failure: unknown = null;
    for (let attempt = 0; attempt < 2 && list === null; attempt += 1) {
      if (attempt > 0) {
        await waitRetry();
        if (generation !== listGeneration || disposed) return;
      }
      try {
        list = await services.loadDialogList(me);
      } catch (error) {
        failure = error;
      }
      if (generation !== listGeneration || disposed) return;
    }
    if (list !== null) {
      const patch: Partial<WorkspaceState> = { dialogs: sorted(list), errorLine: '', listLoading: false };
      commit(patch);
    } else {
      commit({ errorLine: failureText(failure, LIST_LOAD_FAILED), listLoading: false });
    }
  }

  function setNotice(text: string) {
    if (disposed) return;
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    store.update({ notice: text });
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      update({ notice: '' });
    }, NOTICE_MS);
  }

  const setErrorLine = (text: string) => update({ errorLine: text });

  function rememberSender(senderId: string, entry: SenderEntry) {
    if (senderId === '') return;
    const known = get().senders[senderId];
    if (known && known.name === entry.name && known.avatarUrl === entry.avatarUrl) return;
    update({ senders: { ...get().senders, [senderId]: entry } });
  }

  const namelessSender = (name: string) => name.trim() === '' || name === 'Участник';

  function resolveSender(senderId: string): Promise<SenderEntry | null> {
    const running = lookups.get(senderId);
    if (running) return running;
    const lookup = (async () => {
      try {
        const user = await services.lookupUser(senderId);
        if (!user || disposed) return null;
        const entry: SenderEntry = { name: user.login, avatarUrl: user.avatarUrl };
        rememberSender(senderId, entry);
        const thread = get().thread;
        if (thread.messages.some((m) => m.senderId === senderId)) {
          const messages = thread.messages.map((m) =>
            m.senderId !== senderId
              ? m
              : {
                  ...m,
                  senderName: namelessSender(m.senderName) && user.login ? user.login : m.senderName,
                  avatarUrl: m.avatarUrl ?? user.avatarUrl,
                },
          );
          update({ thread: { ...thread, messages } });
        }
        return entry;
      } catch {
        return null;
      } finally {
        lookups.delete(senderId);
      }
    })();
    lookups.set(senderId, lookup);
    return lookup;
  }

  function mergeIntoOpenThread(dialog: Dialog, message: ChatMessage, cachedBefore: SenderEntry | null) {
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
    eachThreadHandler((h) => h.merged?.(key, merged));
  }

  function selectKey(key: string, takeFocus: boolean) {
    commit({
      section: 'chats',
      selectedKey: key,
      tab: get().settings.openInfoByDefault ? 'info' : 'chat',
      sideMenuOpen: false,
      column: 'pane',
    });
    if (takeFocus) services.focusPage();
  }

  function notify(notice: DesktopNotice) {
    try {
      services.showNotification(notice);
    } catch {
      // Without the facility nothing is shown; nothing else changes.
    }
  }

  // ---- realtime facade ----------------------------------------------------------------------------

  function on(event: string, handler: EventHandler): () => void {
    const entry: [string, EventHandler] = [event, handler];
    subscriptions.add(entry);
    connection?.on(event, handler);
    return () => {
      if (!subscriptions.delete(entry)) return;
      connection?.off(event, handler);
    };
  }

  const channel: EventChannel = {
    on: (event, handler) => on(event, handler),
    off: (event, handler) => {
      for (const entry of [...subscriptions]) {
        if (entry[0] === event && (!handler || entry[1] === handler)) {
          subscriptions.delete(entry);
          connection?.off(event, entry[1]);
        }
      }
    },
    emit: (event, ...args) => connection?.emit(event, args[0]),
    withdraw: (event, payload) => connection?.withdraw?.(event, payload) ?? false,
  };

  // ---- the core shared with the handler and action modules ----------------------------------------

  const core: WorkspaceCore = {
    me,
    services,
    get,
    commit,
    isPinned,
    isMuted,
    isBlocked,
    sorted,
    setNotice,
    setErrorLine,
    mergeIntoOpenThread,
    reloadThread,
    resolveSender,
    rememberSender,
    notify,
    loadList,
    selectKey,
  };

  const actions = createListActions(core);
  const incoming = createIncomingHandlers(core);

  async function openDirect(peerId: string) {
    const chatId = String(await services.openDirectChat(me, peerId));
    await loadList();
    const found = get().dialogs.find((d) => d.kind === 'direct' && (d.id === chatId || dialogPeerId(d, me) === String(peerId)));
    if (!found) throw new Error('Личный чат не удалось открыть.');
    commit({ section: 'chats', selectedKey: dialogKey(found), tab: 'chat', sideMenuOpen: false, column: 'pane' });
    newChat.close(false);
  }

  async function openSecret(peerId: string) {
    await services.ensureSecretSession(me, peerId);
    await loadList();
    const found = get().dialogs.find((d) => d.kind === 'secret' && d.id === String(peerId));
    if (!found) throw new Error('Секретный чат не удалось открыть.');
    commit({ section: 'chats', selectedKey: dialogKey(found), tab: 'chat', sideMenuOpen: false, column: 'pane' });
    newChat.close(false);
  }

  const newChat = createNewChatModel({
    me,
    services,
    openDirect,
    openSecret,
    setErrorLine,
    created(id, kind) {
      // The reload starts first, so the new dialog stays selected (no fallback) until the list holds it.
      const loading = loadList();
      commit({ section: 'chats', selectedKey: `${kind}:${id}`, tab: 'chat', column: 'pane' });
      return loading;
    },
  });

  function plug<K extends 'calls' | 'viewers'>(name: K, slot: WorkspaceState[K]): () => void {
    update({ [name]: slot } as Partial<WorkspaceState>);
    return () => {
      if (get()[name] === slot) update({ [name]: null } as Partial<WorkspaceState>);
    };
  }

  const model: WorkspaceModel = {
    session: {
      userId: me,
      login: options.session.login,
      idNew: options.session.idNew ?? null,
      key: options.session.key ?? null,
    },
    getSnapshot: get,
    subscribe: store.subscribe,
    actions,
    newChat,

    start() {
      if (started || disposed) return;
      started = true;
      void loadList();
      services.loadStoryFeed(me).then(
        (feed) => update({ storyFeed: Array.isArray(feed) ? feed : [], storyLoading: false }),
        () => update({ storyFeed: [], storyLoading: false }),
      );
      services.loadProfile(me).then(
        (profile) => update({ profile, profileLoading: false }),
        () => update({ profileLoading: false }),
      );
      try {
        services.requestNotificationPermission();
      } catch {
        // No notification facility: none are shown.
      }
      connection = services.openRealtime(me);
      for (const [event, handler] of subscriptions) connection.on(event, handler);
      const stopCatchUp = connection.onReconnect?.(() => void catchUp());
      if (stopCatchUp) cleanups.push(stopCatchUp);
      for (const [event, handler] of incoming.events) cleanups.push(on(event, handler));
      cleanups.push(
        services.onNotificationClick((payload) => {
          const data = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
          if (data.type === 'dialog' && data.dialogId !== undefined && data.dialogId !== null && String(data.dialogId) !== '') {
            model.openDialog(String(data.dialogId));
          }
        }),
      );
      cleanups.push(services.suppressContextMenu());
      if (services.watchWidth) cleanups.push(services.watchWidth((width) => model.setViewportWidth(width)));
    },

    dispose() {
      if (disposed) return;
      disposed = true;
      listGeneration += 1;
      threadGeneration += 1;
      if (noticeTimer !== null) clearTimeout(noticeTimer);
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryWake?.();
      for (const cleanup of cleanups.splice(0)) cleanup();
      newChat.dispose();
      actions.dispose();
      subscriptions.clear();
      connection?.close();
      connection = null;
    },

    rows: () => {
      const s = get();
      return visibleRows(s.dialogs, s.filters, s.marks, services.now());
    },

    chooseDialog(dialog) {
      const before = get();
      const key = dialogKey(dialog);
      // The open dialog was off screen behind the list and got messages meanwhile: load it again, which
      // also marks it read.
      const behindList = key === before.selectedKey && !openDialogOnScreen(before) && (before.openDialog?.unread ?? 0) > 0;
      commit({
        section: 'chats',
        selectedKey: key,
        tab: get().settings.openInfoByDefault ? 'info' : 'chat',
        sideMenuOpen: false,
        column: 'pane',
      });
      if (behindList) void reloadThread();
    },

    openAdjacent(step) {
      const rows = model.rows();
      if (rows.length === 0) return;
      const index = rows.findIndex((d) => dialogKey(d) === get().selectedKey);
      const next = index < 0 ? (step > 0 ? 0 : rows.length - 1) : index + step;
      if (next < 0 || next >= rows.length) return;
      model.chooseDialog(rows[next]);
    },

    setSearch: (search) => update({ filters: { ...get().filters, search } }),
    setKindFilter: (kind) => update({ filters: { ...get().filters, kind } }),
    toggleUnreadOnly: () => update({ filters: { ...get().filters, unreadOnly: !get().filters.unreadOnly } }),
    togglePinnedOnly: () => update({ filters: { ...get().filters, pinnedOnly: !get().filters.pinnedOnly } }),
    toggleArchive: () => update({ filters: { ...get().filters, archive: !get().filters.archive }, sideMenuOpen: false }),
    setListWidth: (listWidth) => update({ listWidth }),
    setSideMenu: (sideMenuOpen) => update({ sideMenuOpen }),

    syncTheme: (theme) => update({ theme }),

    setViewportWidth(width) {
      const narrow = isNarrowWidth(width);
      if (narrow !== get().narrow) update({ narrow });
    },

    backToList() {
      const s = get();
      const shown = shownColumns({ narrow: s.narrow, column: s.column, section: s.section, hasOpenDialog: s.openDialog !== null });
      if (!s.narrow || shown.list) return false;
      update({ column: 'list', section: 'chats', sideMenuOpen: false });
      return true;
    },

    storyViewed(userId) {
      const feed = get().storyFeed.map((entry) =>
        String(entry.user_id) === String(userId) ? { ...entry, unviewed_count: Math.max(0, Number(entry.unviewed_count ?? 0) - 1) } : entry,
      );
      update({ storyFeed: feed });
    },

    // ---- pane context -----------------------------------------------------------------------------

    openDialog(id) {
      const found = get().dialogs.find((d) => d.id === String(id));
      selectKey(found ? dialogKey(found) : get().selectedKey, true);
    },

    openDialogByKind(kind: DialogKind, id: string) {
      const found = get().dialogs.find((d) => d.kind === kind && d.id === String(id));
      if (!found) {
        setErrorLine(kind === 'group' ? 'Группа пока не найдена в списке.' : 'Канал пока не найден в списке.');
        return;
      }
      selectKey(dialogKey(found), false);
    },

    openDirect,
    openSecret,
    setSection: (section: Section) => update({ section, sideMenuOpen: false, column: section === 'chats' ? 'list' : 'pane' }),
    setTab: (tab: PaneTab) => update({ tab }),
    reload: loadList,

    patchDialog(key, patch) {
      const dialogs = get().dialogs;
      if (!dialogs.some((d) => dialogKey(d) === key)) return;
      commit({ dialogs: dialogs.map((d) => (dialogKey(d) === key ? { ...d, ...patch, id: d.id, kind: d.kind } : d)) });
    },

    removeDialog(key) {
      const dialogs = get().dialogs;
      if (!dialogs.some((d) => dialogKey(d) === key)) return;
      commit({ dialogs: dialogs.filter((d) => dialogKey(d) !== key) });
    },

    setNotice,
    setErrorLine,

    async copyWithLabel(text, label) {
      try {
        await services.writeClipboard(text);
        setNotice(`${label} скопирован`);
      } catch {
        setNotice(`Не удалось скопировать ${label.toLowerCase()}`);
      }
    },

    isPinned,
    isMuted,
    isBlocked,

    setMark(mark: MarkName, dialogId: string, value: boolean) {
      const marks = get().marks;
      const next = { ...marks, [mark]: { ...marks[mark], [dialogId]: value } };
      commit({ marks: next, dialogs: orderRows(get().dialogs, next) });
    },

    setSettings: (patch: Partial<ClientSettings>) => update({ settings: { ...get().settings, ...patch } }),

    setTheme(theme: ThemeName) {
      update({ theme });
      options.onThemeChange(theme);
    },

    signOut: () => options.onSignOut(),

    async deleteAccount(key: string) {
      await services.deleteAccount(options.session.token, key);
      options.onSignOut();
    },

    setProfile: (profile) => update({ profile }),

    getSender: (senderId) => get().senders[senderId] ?? null,
    rememberSender,
    resolveSender,
    reloadThread,

    updateThread(key, change) {
      const thread = get().thread;
      if (thread.dialogKey !== key) return;
      update({ thread: { ...thread, messages: change(thread.messages) } });
    },

    registerThreadHandlers(handlers) {
      threadHandlers.add(handlers);
      return () => threadHandlers.delete(handlers);
    },

    realtime: {
      on,
      emit: (event, payload) => connection?.emit(event, payload),
      sendWithAck: (event, payload, tmpId) => sendWithAck(channel, event, payload, tmpId),
      joinRoom: (room) => connection?.joinRoom(room),
      leaveRoom: (room) => connection?.leaveRoom(room),
      channel: () => channel,
    },

    plugCalls: (slot: CallsSlot) => plug('calls', slot),
    plugViewers: (slot: ViewersSlot) => plug('viewers', slot),
  };
  return model;
}
