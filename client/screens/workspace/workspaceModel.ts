// The workspace's view model: owns all signed-in state (list, selection, section, thread of the open
// dialog, marks, settings, notice, error line, the messaging connection) and is the pane context the
// hosted panes work through. This file composes its parts and holds what they share (the state and
// the settling of the open dialog): the list load in ./listLoad, the thread in ./threadHistory, the
// catch-up after a reconnection in ./catchUp, the sender cache in ./senders, the connection in
// ./realtimeHub, selection and sections in ./navigation, the list's controls in ./listControls, the
// realtime handlers in ./incoming, the dialog menu and bulk actions in ./listActions, the new-chat
// dialog in ./newChatModel.
import { dialogKey, type Dialog } from '../../messaging/records';
import { createStore } from '../store';
import { createCatchUp } from './catchUp';
import { createIncomingHandlers } from './incoming';
import { createListActions, type ListActions } from './listActions';
import { createListControls, type ListControls } from './listControls';
import { createListLoader } from './listLoad';
import { createListRefresh } from './listRefresh';
import { fallbackDialog, isBlockedWith, isMutedWith, isPinnedWith, orderRows } from './listRules';
import { createNavigation, type Navigation } from './navigation';
import { createNewChatModel, type NewChatModel } from './newChatModel';
import { createNoticeLine } from './notice';
import { noticeTarget } from './noticeTarget';
import type { WorkspacePaneContext } from './paneContext';
import { startOutbox } from './outbox/outboxServices';
import { watchReadOnReturn } from './readOnReturn';
import { createRealtimeHub } from './realtimeHub';
import { createSenderCache } from './senders';
import type { DesktopNotice } from './services';
import { createThreadHistory } from './threadHistory';
import { createOpenThread } from './thread/openThread';
import type { WorkspaceCore } from './workspaceCore';
import { initialWorkspaceState, type StateAccess, type WorkspaceOptions, type WorkspaceState } from './workspaceState';

export interface WorkspaceModel
  extends WorkspacePaneContext, ListControls, Pick<Navigation, 'chooseDialog' | 'openAdjacent' | 'setViewportWidth' | 'backToList'> {
  getSnapshot(): WorkspaceState;
  start(): void;
  dispose(): void;
  readonly actions: ListActions;
  readonly newChat: NewChatModel;
  /** The root's theme changed (the setter is the root's, not called again). */
  syncTheme(theme: WorkspaceState['theme']): void;
}

export function createWorkspaceModel(options: WorkspaceOptions): WorkspaceModel {
  const { services } = options;
  const me = String(options.session.userId);
  /** The session record as the root holds it now (its token changes when the root signs in again). */
  const sessionNow = () => options.currentSession?.() ?? options.session;
  const store = createStore<WorkspaceState>(initialWorkspaceState(options.theme));
  const get = store.getSnapshot;

  let started = false;
  let disposed = false;
  const cleanups: (() => void)[] = [];

  const update = (patch: Partial<WorkspaceState>) => {
    if (!disposed) store.update(patch);
  };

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
    update({ openDialog: open, selectedKey, column });
    thread.follow(open, s.listLoading);
  }

  function commit(patch: Partial<WorkspaceState>) {
    if (disposed) return;
    store.update(patch);
    settle();
  }

  const state: StateAccess = { get, update, commit, ended: () => disposed };

  const isPinned = (dialog: Dialog) => isPinnedWith(get().marks, dialog);
  const isMuted = (dialog: Dialog) => isMutedWith(get().marks, dialog, services.now());
  const isBlocked = (dialog: Dialog) => isBlockedWith(get().marks, dialog);
  const sorted = (list: readonly Dialog[]) => orderRows(list, get().marks);
  const setErrorLine = (text: string) => update({ errorLine: text });

  function notify(notice: DesktopNotice) {
    try {
      services.showNotification(notice);
    } catch {
      // Without the facility nothing is shown; nothing else changes.
    }
  }

  const thread = createThreadHistory(state, me, services);
  const list = createListLoader(state, me, services, sorted);
  const listRefresh = createListRefresh(state, me, services, list, sorted);
  const catchUp = createCatchUp({ state, me, services, list, thread, sorted });
  const senders = createSenderCache(state, services);
  const notice = createNoticeLine(state);
  const realtime = createRealtimeHub();
  const controls = createListControls(state, services);
  const navigation = createNavigation({
    state,
    me,
    services,
    rows: controls.rows,
    loadList: list.load,
    setErrorLine,
    chatOpened: () => newChat.close(false),
  });

  const core: WorkspaceCore = {
    me,
    services,
    get,
    commit,
    isPinned,
    isMuted,
    isBlocked,
    sorted,
    setNotice: notice.set,
    setErrorLine,
    mergeIntoOpenThread: thread.merge,
    reloadThread: thread.reload,
    resolveSender: senders.resolve,
    rememberSender: senders.remember,
    notify,
    loadList: list.load,
    refreshList: listRefresh.request,
    ended: () => disposed,
    selectKey: navigation.selectKey,
  };

  const actions = createListActions(core);
  const incoming = createIncomingHandlers(core);
  const newChat = createNewChatModel({
    me,
    services,
    openDirect: navigation.openDirect,
    openSecret: navigation.openSecret,
    setErrorLine,
    created(id, kind) {
      // The reload starts first, so the new dialog stays selected (no fallback) until the list holds it.
      const loading = list.load();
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
      get login() {
        return sessionNow().login;
      },
      get idNew() {
        return sessionNow().idNew ?? null;
      },
      get key() {
        return sessionNow().key ?? null;
      },
    },
    getSnapshot: get,
    subscribe: store.subscribe,
    actions,
    newChat,

    start() {
      if (started || disposed) return;
      started = true;
      void list.load();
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
      const connection = services.openRealtime(me);
      realtime.attach(connection);
      openThread.start();
      cleanups.push(watchReadOnReturn(get, store.subscribe, thread.refresh));
      cleanups.push(startOutbox(model));
      const stopCatchUp = connection.onReconnect?.(() => void catchUp());
      if (stopCatchUp) cleanups.push(stopCatchUp);
      for (const [event, handler] of incoming.events) cleanups.push(realtime.on(event, handler));
      cleanups.push(
        services.onNotificationClick((payload) => {
          const target = noticeTarget(payload);
          if (!target) return;
          if ('id' in target) model.openDialog(target.id);
          else if (get().dialogs.some((d) => dialogKey(d) === target.key)) navigation.selectKey(target.key, true);
        }),
      );
      cleanups.push(services.suppressContextMenu());
      if (services.watchWidth) cleanups.push(services.watchWidth((width) => model.setViewportWidth(width)));
    },

    dispose() {
      if (disposed) return;
      disposed = true;
      list.dispose();
      thread.dispose();
      notice.dispose();
      for (const cleanup of cleanups.splice(0)) cleanup();
      newChat.dispose();
      actions.dispose();
      openThread.dispose();
      realtime.close();
    },

    ...controls,
    chooseDialog: navigation.chooseDialog,
    openAdjacent: navigation.openAdjacent,
    setViewportWidth: navigation.setViewportWidth,
    backToList: navigation.backToList,
    syncTheme: (theme) => update({ theme }),

    // ---- pane context -----------------------------------------------------------------------------

    openDialog: navigation.openDialog,
    openDialogByKind: navigation.openDialogByKind,
    openDirect: navigation.openDirect,
    openSecret: navigation.openSecret,
    setSection: navigation.setSection,
    setTab: (tab) => update({ tab }),
    reload: list.load,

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

    setNotice: notice.set,
    setErrorLine,

    async copyWithLabel(text, label) {
      try {
        await services.writeClipboard(text);
        notice.set(`${label} скопирован`);
      } catch {
        notice.set(`Не удалось скопировать ${label.toLowerCase()}`);
      }
    },

    isPinned,
    isMuted,
    isBlocked,

    setMark(mark, dialog, value) {
      const marks = get().marks;
      const next = { ...marks, [mark]: { ...marks[mark], [dialogKey(dialog)]: value } };
      commit({ marks: next, dialogs: orderRows(get().dialogs, next) });
    },

    setSettings: (patch) => update({ settings: { ...get().settings, ...patch } }),

    setTheme(theme) {
      update({ theme });
      options.onThemeChange(theme);
    },

    signOut: () => options.onSignOut(),

    async deleteAccount(key) {
      await services.deleteAccount(sessionNow().token, key);
      options.onSignOut();
    },

    setProfile: (profile) => update({ profile }),

    getSender: (senderId) => get().senders[senderId] ?? null,
    rememberSender: senders.remember,
    resolveSender: senders.resolve,
    reloadThread: thread.reload,
    updateThread: thread.update,
    registerThreadHandlers: thread.register,
    loadOlder: thread.loadOlder,
    loadAround: thread.loadAround,
    get openThread() {
      return openThread;
    },
    realtime: realtime.pane,

    plugCalls: (slot) => plug('calls', slot),
    plugViewers: (slot) => plug('viewers', slot),
  };
  const openThread = createOpenThread(model, services);
  return model;
}
