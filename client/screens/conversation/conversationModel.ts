// The conversation pane's view model: everything of the open dialog's pane that the workspace does
// not own. The workspace loads the history and merges incoming messages into its thread slice; this
// model reads that slice and composes its parts: search and position (./threadPosition), the message
// menu with the edit and forward dialogs (./messageActions), and the thread's media with the secret
// reveal and self-destruction (./secretMedia). It adds the header's operations and the dialog info.
// The open dialog's live part (room, typing, realtime changes, read marks) is the workspace's open
// thread, which this model reads through the pane context.
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import { createStore } from '../store';
import type { PaneTab, WorkspacePaneContext } from '../workspace/paneContext';
import { createConversationMemory } from './conversationMemory';
import { defaultConversationServices } from './conversationServices';
import type {
  ConversationMemory,
  ConversationModel,
  ConversationPartHost,
  ConversationServices,
  ConversationSnapshot,
} from './conversationTypes';
import { createMessageActions } from './messageActions';
import { createSecretMedia } from './secretMedia';
import { createThreadPosition } from './threadPosition';
import type { PagingState } from './readingRules';
import { searchCounterText } from './threadRules';

const NO_PAGING: PagingState = { olderLoading: false, reachedStart: false, olderError: '' };

function pagingOf(thread: PagingState): PagingState {
  return { olderLoading: thread.olderLoading, reachedStart: thread.reachedStart, olderError: thread.olderError };
}

function samePaging(a: PagingState, b: PagingState): boolean {
  return a.olderLoading === b.olderLoading && a.reachedStart === b.reachedStart && a.olderError === b.olderError;
}

export function createConversationModel(
  ctx: WorkspacePaneContext,
  services: ConversationServices = defaultConversationServices,
  memory: ConversationMemory = createConversationMemory(),
): ConversationModel {
  const me = ctx.session.userId;
  const initial = ctx.getSnapshot();
  const store = createStore<ConversationSnapshot>({
    dialog: null,
    tab: initial.tab,
    thread: [],
    loading: false,
    visible: [],
    items: [],
    pinned: null,
    searchOpen: memory.searchOpen,
    query: memory.query,
    searchCounter: searchCounterText(memory.query, 0),
    menuOpen: false,
    hidden: memory.hidden,
    peerTyping: false,
    messageMenu: null,
    replyTarget: null,
    editTarget: null,
    editText: '',
    forwardMessage: null,
    forwardTargets: [],
    busy: false,
    stick: true,
    dayLabel: '',
    ready: false,
    position: null,
    divider: null,
    arrived: 0,
    paging: NO_PAGING,
    topRow: { type: 'none' },
    highlight: null,
    searchingEarlier: false,
    info: null,
    reveals: {},
    muted: false,
    pinnedDialog: false,
    canCall: false,
  });
  const get = store.getSnapshot;
  // Whatever outlives the pane is written back to the memory on every change.
  store.subscribe(() => {
    const { hidden, searchOpen, query } = get();
    memory.hidden = hidden;
    memory.searchOpen = searchOpen;
    memory.query = query;
  });

  let openKey: string | null = null;
  /** The open dialog once its thread has been loaded. */
  let settledKey: string | null = null;
  let infoGeneration = 0;
  let lastTab: PaneTab = initial.tab;
  let disposed = false;
  let started = false;

  const host: ConversationPartHost = { ctx, services, store, openKey: () => openKey };
  const position = createThreadPosition(host, memory);
  const actions = createMessageActions(host, position.refresh);
  const media = createSecretMedia(host, memory.decoded);

  // -------------------------------------------------------------------------------------------------
  // Following the workspace.

  function loadInfo(dialog: Dialog | null) {
    const generation = ++infoGeneration;
    store.update({ info: null });
    if (!dialog || (dialog.kind !== 'group' && dialog.kind !== 'channel')) return;
    services.loadDialogInfo(me, dialog).then(
      (info) => {
        if (generation === infoGeneration && !disposed) store.update({ info });
      },
      () => undefined, // the header counts 0 until the info panel has something
    );
  }

  function dialogChanged(dialog: Dialog | null) {
    openKey = dialog ? dialogKey(dialog) : null;
    settledKey = null;
    media.dialogChanged();
    position.dialogChanged(dialog);
    loadInfo(dialog);
    store.update({
      menuOpen: false,
      messageMenu: null,
      replyTarget: null,
      ready: false,
      position: null,
      stick: true,
      dayLabel: '',
    });
  }

  function sync() {
    if (disposed) return;
    const snapshot = ctx.getSnapshot();
    const dialog = snapshot.openDialog;
    const key = dialog ? dialogKey(dialog) : null;
    if (key !== openKey) dialogChanged(dialog);
    const own = dialog !== null && snapshot.thread.dialogKey === key;
    const thread = own ? snapshot.thread.messages : [];
    if (own && !snapshot.thread.loading) settledKey = key;
    // Until the workspace's thread belongs to the newly opened dialog, nothing of it is shown. A reload
    // of the thread already shown (a secret dialog reloads after every message) keeps it on screen.
    const loading = dialog !== null && (!own || (snapshot.thread.loading && settledKey !== key));
    const tab = snapshot.tab;
    if (tab !== lastTab) {
      lastTab = tab;
      store.update({ ready: false, position: null });
    }
    const paging = own ? pagingOf(snapshot.thread) : NO_PAGING;
    if (own) position.openedWith(snapshot.thread.openedUnread ?? 0);
    store.update({
      dialog,
      tab,
      thread,
      loading,
      paging: samePaging(get().paging, paging) ? get().paging : paging,
      peerTyping: ctx.openThread.getSnapshot().peerTyping,
      muted: dialog ? ctx.isMuted(dialog) : false,
      pinnedDialog: dialog ? ctx.isPinned(dialog) : false,
      canCall: dialog !== null && dialog.kind === 'direct' && snapshot.calls !== null && snapshot.calls.canCall(dialog),
    });
    position.derive();
    media.follow(thread);
    position.decidePosition();
  }

  const offs: (() => void)[] = [];
  function subscribeAll() {
    offs.push(
      ctx.registerThreadHandlers({
        loaded(key, messages) {
          if (key === openKey && !disposed) media.reloaded(key, messages);
        },
      }),
    );
    offs.push(ctx.openThread.subscribe(sync));
    offs.push(ctx.subscribe(sync));
    sync();
  }

  // -------------------------------------------------------------------------------------------------
  // Operations.

  const model: ConversationModel = {
    getSnapshot: get,
    subscribe: store.subscribe,
    ...position.operations,
    ...actions,
    openMediaOf: media.openMediaOf,

    start() {
      if (started || disposed) return;
      started = true;
      subscribeAll();
    },

    setTab(tab) {
      ctx.setTab(tab);
    },
    toggleMute() {
      const dialog = get().dialog;
      if (dialog) ctx.setMark('mute', dialog, !ctx.isMuted(dialog));
    },
    togglePinDialog() {
      const dialog = get().dialog;
      if (dialog) ctx.setMark('pin', dialog, !ctx.isPinned(dialog));
    },
    toggleMenu() {
      store.update({ menuOpen: !get().menuOpen });
    },
    closeMenu() {
      store.update({ menuOpen: false });
    },
    startCall(video) {
      const { dialog } = get();
      const calls = ctx.getSnapshot().calls;
      if (!dialog || !calls || !calls.canCall(dialog)) return;
      calls.startCall(dialog, video);
    },
    escape() {
      const state = get();
      if (state.editTarget) actions.cancelEdit();
      else if (state.forwardMessage) actions.cancelForward();
      else if (state.messageMenu) actions.closeMessageMenu();
      else if (state.menuOpen) model.closeMenu();
      else if (state.searchOpen) position.operations.closeSearch();
      else return false;
      return true;
    },

    dispose() {
      if (disposed) return;
      disposed = true;
      for (const off of offs) off();
      media.dispose();
      position.dispose();
    },
  };
  return model;
}
