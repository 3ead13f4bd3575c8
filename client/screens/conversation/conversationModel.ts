// The conversation pane's view model: everything of the open dialog's pane that the workspace does
// not own. The workspace loads the history and merges incoming messages into its thread slice; this
// model reads that slice and adds the search, hidden messages, the pinned bar, the scroll position
// rules, the message menu and its actions, the edit and forward dialogs, typing, the realtime
// edits/deletes/pins, the rooms of groups and channels, read marks, sender lookups, the secret text
// reveal and the self-destruct timer of secret media.
import type { DialogInfo } from '../../messaging/dialogInfo';
import { loadDialogInfo as loadDialogInfoOp } from '../../messaging/dialogManagement';
import { dialogKey, dialogPeerId, type Dialog } from '../../messaging/dialogs';
import {
  deleteMessage as deleteMessageOp,
  editFieldsFor,
  editMessage as editMessageOp,
  forwardMessage as forwardMessageOp,
  highestSecretIndex,
  pinMessage as pinMessageOp,
  type ChatMessage,
} from '../../messaging/messages';
import { markDialogRead as markDialogReadOp } from '../../messaging/conversations';
import { openSecretMedia as openSecretMediaOp } from '../../messaging/secret';
import { applyMessageDeleted, applyMessageEdited, applyMessagePinned } from '../../messaging/updates';
import { createStore, type Observable } from '../store';
import { systemConfirm, type ConfirmFn } from '../components/confirm';
import type { PaneTab, WorkspacePaneContext } from '../workspace/paneContext';
import { revealDone, revealFrame, revealPlan, shouldReveal } from './reveal';
import { saveFile as saveFileOp } from './saveFile';
import {
  destroyExpired,
  floatingDayLabel,
  isNearBottom,
  mediaAddress,
  nextDestruction,
  pinnedSummary,
  renderItems,
  saveName,
  searchCounterText,
  shouldScrollToBottom,
  viewerItems,
  visibleMessages,
  type PinnedSummary,
  type PositionRecord,
  type RenderItem,
  type ScrollMetrics,
} from './threadRules';

/** The data operations the model calls; tests replace them. */
export interface ConversationServices {
  editMessage: typeof editMessageOp;
  pinMessage: typeof pinMessageOp;
  deleteMessage: typeof deleteMessageOp;
  forwardMessage: typeof forwardMessageOp;
  markDialogRead: typeof markDialogReadOp;
  loadDialogInfo: typeof loadDialogInfoOp;
  openSecretMedia: typeof openSecretMediaOp;
  confirm: ConfirmFn;
  /** Opens an address in a new window without opener and referrer. */
  openExternal(url: string): void;
  saveFile(url: string, name: string): void;
  releaseObjectUrl(url: string): void;
  now(): number;
  random(): number;
}

export const defaultConversationServices: ConversationServices = {
  editMessage: editMessageOp,
  pinMessage: pinMessageOp,
  deleteMessage: deleteMessageOp,
  forwardMessage: forwardMessageOp,
  markDialogRead: markDialogReadOp,
  loadDialogInfo: loadDialogInfoOp,
  openSecretMedia: openSecretMediaOp,
  confirm: systemConfirm,
  openExternal: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
  saveFile: saveFileOp,
  releaseObjectUrl: (url) => {
    try {
      URL.revokeObjectURL(url);
    } catch {
      // Nothing to release.
    }
  },
  now: () => Date.now(),
  random: () => Math.random(),
};

/** A running or finished reveal of a secret text message. */
export interface RevealView {
  text: string;
  running: boolean;
}

/** What the view should do with the scroll position at the next frame. */
export interface PositionRequest {
  seq: number;
  toBottom: boolean;
}

export interface ConversationSnapshot {
  dialog: Dialog | null;
  tab: PaneTab;
  /** The open dialog's messages (empty while another dialog's thread is still in the slice). */
  thread: ChatMessage[];
  loading: boolean;
  visible: ChatMessage[];
  items: RenderItem[];
  pinned: PinnedSummary | null;
  searchOpen: boolean;
  query: string;
  searchCounter: string;
  menuOpen: boolean;
  hidden: ReadonlySet<string>;
  peerTyping: boolean;
  messageMenu: ChatMessage | null;
  replyTarget: ChatMessage | null;
  editTarget: ChatMessage | null;
  editText: string;
  forwardMessage: ChatMessage | null;
  forwardTargets: string[];
  busy: boolean;
  stick: boolean;
  dayLabel: string;
  ready: boolean;
  position: PositionRequest | null;
  info: DialogInfo | null;
  reveals: Readonly<Record<string, RevealView>>;
  muted: boolean;
  pinnedDialog: boolean;
  canCall: boolean;
}

function errorTextOf(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.trim() !== '' ? message : fallback;
}

function isLocalObjectUrl(address: string): boolean {
  return address.trim().toLowerCase().startsWith('blob:');
}

/** Secret messages are sealed end to end: there is no server copy to edit. */
function canEdit(dialog: Dialog | null): boolean {
  return dialog !== null && dialog.kind !== 'secret';
}

function roomOf(dialog: Dialog | null): string | null {
  if (!dialog) return null;
  if (dialog.kind === 'group') return `chat:${dialog.id}`;
  if (dialog.kind === 'channel') return `channel:${dialog.id}`;
  return null;
}

/**
 * What the pane keeps for the workspace's life even while it is not shown: hidden messages, the
 * secret messages whose reveal has run, and the search bar.
 */
export interface ConversationMemory {
  hidden: ReadonlySet<string>;
  decoded: Set<string>;
  searchOpen: boolean;
  query: string;
}

export function createConversationMemory(): ConversationMemory {
  return { hidden: new Set(), decoded: new Set(), searchOpen: false, query: '' };
}

const memories = new WeakMap<WorkspacePaneContext, ConversationMemory>();

/** The conversation memory of a workspace (one per pane context). */
export function conversationMemoryFor(ctx: WorkspacePaneContext): ConversationMemory {
  let memory = memories.get(ctx);
  if (!memory) {
    memory = createConversationMemory();
    memories.set(ctx, memory);
  }
  return memory;
}

export interface ConversationModel extends Observable<ConversationSnapshot> {
  /** Subscribes to the workspace and the realtime events; follows the open dialog from then on. */
  start(): void;
  // Header and search.
  setTab(tab: PaneTab): void;
  toggleMute(): void;
  togglePinDialog(): void;
  toggleSearch(): void;
  openSearch(): void;
  setQuery(query: string): void;
  closeSearch(): void;
  toggleMenu(): void;
  closeMenu(): void;
  startCall(video: boolean): void;
  /** Closes the topmost of: edit dialog, forward dialog, message menu, conversation menu, search. */
  escape(): boolean;

  // Thread.
  /** The view reports a scroll (or a re-render) with the separators' tops relative to the visible top. */
  scrolled(metrics: ScrollMetrics, separators: { label: string; top: number }[]): void;
  /** The view carried out a position request at the next frame. */
  positioned(seq: number, metrics: ScrollMetrics, separators: { label: string; top: number }[]): void;
  /** Opens the message's media in the viewer (a secret attachment is opened first, a document in a new window). */
  openMediaOf(message: ChatMessage, index?: number): Promise<void>;

  // Message menu and its actions.
  openMessageMenu(message: ChatMessage): void;
  closeMessageMenu(): void;
  reply(message: ChatMessage): void;
  /** The composer restores a dialog's kept reply target with this. */
  setReply(message: ChatMessage | null): void;
  clearReply(): void;
  copy(message: ChatMessage): Promise<void>;
  togglePin(message: ChatMessage): Promise<void>;
  save(message: ChatMessage): void;
  hide(message: ChatMessage): void;
  deleteForEveryone(message: ChatMessage): Promise<void>;

  // Edit dialog.
  startEdit(message: ChatMessage): void;
  /** Opens the edit dialog for the last own, not deleted text message; false when there is none. */
  editLastOwn(): boolean;
  setEditText(text: string): void;
  cancelEdit(): void;
  saveEdit(): Promise<void>;

  // Forward dialog.
  startForward(message: ChatMessage): void;
  toggleForwardTarget(key: string): void;
  cancelForward(): void;
  forward(): Promise<void>;

  dispose(): void;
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
  /**
   * Decrypted secret attachments of the open dialog by message id. A history reload brings their
   * sealed records back; they take the opened fields again rather than closing. The local addresses
   * are released when they are destroyed, when another dialog opens and when the pane ends.
   */
  const opened = new Map<string, Pick<ChatMessage, 'fileUrl' | 'previewUrl' | 'secretOpenedAtTs' | 'secretDestroyAtTs'>>();
  let joinedRoom: string | null = null;
  let infoGeneration = 0;
  let positionSeq = 0;
  let lastRecord: PositionRecord = { dialogKey: '', count: 0 };
  let lastTrigger = '';
  let lastTab: PaneTab = initial.tab;
  let destroyTimer: ReturnType<typeof setTimeout> | null = null;
  let destroyFor: ChatMessage[] | null = null;
  const decoded = memory.decoded;
  const revealTimers = new Map<string, ReturnType<typeof setInterval>>();
  let derivedFrom: { thread: ChatMessage[]; hidden: ReadonlySet<string>; query: string } | null = null;
  let disposed = false;
  let started = false;

  // -------------------------------------------------------------------------------------------------
  // Following the workspace.

  function switchRoom(dialog: Dialog | null) {
    const room = roomOf(dialog);
    if (room === joinedRoom) return;
    if (joinedRoom) ctx.realtime.leaveRoom(joinedRoom);
    joinedRoom = room;
    if (room) ctx.realtime.joinRoom(room);
  }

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
    releaseOpened();
    switchRoom(dialog);
    loadInfo(dialog);
    store.update({
      peerTyping: false,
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
    store.update({
      dialog,
      tab,
      thread,
      loading,
      muted: dialog ? ctx.isMuted(dialog) : false,
      pinnedDialog: dialog ? ctx.isPinned(dialog) : false,
      canCall: dialog !== null && dialog.kind === 'direct' && snapshot.calls !== null && snapshot.calls.canCall(dialog),
    });
    derive();
    if (thread !== destroyFor) scheduleDestruction(thread);
    startReveals();
    decidePosition();
  }

  /** Visible messages, render items, pinned bar and counter: recomputed only when their inputs change. */
  function derive() {
    const { thread, hidden, query } = get();
    if (derivedFrom && derivedFrom.thread === thread && derivedFrom.hidden === hidden && derivedFrom.query === query) return;
    derivedFrom = { thread, hidden, query };
    const visible = visibleMessages(thread, hidden, query);
    store.update({
      visible,
      items: renderItems(visible, new Date(services.now())),
      pinned: pinnedSummary(visible),
      searchCounter: searchCounterText(query, visible.length),
    });
  }

  function decidePosition() {
    const { dialog, tab, loading, visible, stick } = get();
    const key = dialog ? dialogKey(dialog) : '';
    const trigger = `${key}|${tab}|${loading}|${visible.length}`;
    if (trigger === lastTrigger) return;
    lastTrigger = trigger;
    if (loading || !dialog) return;
    if (tab === 'info' || visible.length === 0) store.update({ ready: true });
    if (tab !== 'chat') return;
    const current = { dialogKey: key, count: visible.length };
    const toBottom = shouldScrollToBottom(lastRecord, current, stick);
    lastRecord = current;
    positionSeq += 1;
    store.update({ position: { seq: positionSeq, toBottom } });
  }

  // -------------------------------------------------------------------------------------------------
  // Secret text reveal.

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

  // -------------------------------------------------------------------------------------------------
  // Opened secret attachments.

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

  // -------------------------------------------------------------------------------------------------
  // Self-destructing secret media.

  function scheduleDestruction(thread: ChatMessage[]) {
    destroyFor = thread;
    if (destroyTimer) clearTimeout(destroyTimer);
    destroyTimer = null;
    const now = services.now();
    const pending = destroyExpired(thread, now, () => undefined) !== thread;
    const next = nextDestruction(thread, now);
    if (!pending && next === null) return;
    const delay = pending ? 50 : Math.max(50, (next as number) - now);
    const key = openKey;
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

  // -------------------------------------------------------------------------------------------------
  // Realtime events and thread callbacks.

  function isOpenThread(key: string): boolean {
    return key === openKey;
  }

  const offs: (() => void)[] = [];
  function subscribeAll() {
    const typing = (on: boolean) => (payload: unknown) => {
      const dialog = get().dialog;
      if (!dialog || dialog.kind !== 'direct') return;
      const from = payload && typeof payload === 'object' ? String((payload as { from?: unknown }).from ?? '') : '';
      if (from !== '' && from === dialogPeerId(dialog, me)) store.update({ peerTyping: on });
    };
    offs.push(ctx.realtime.on('user typing', typing(true)));
    offs.push(ctx.realtime.on('user stop typing', typing(false)));
    const onThread = (apply: (messages: ChatMessage[], payload: unknown) => ChatMessage[]) => (payload: unknown) => {
      if (openKey) ctx.updateThread(openKey, (messages) => apply(messages, payload));
    };
    offs.push(ctx.realtime.on('message:edited', onThread(applyMessageEdited)));
    offs.push(
      ctx.realtime.on(
        'message:deleted',
        onThread((messages, payload) => applyMessageDeleted(messages, payload, new Date(services.now()))),
      ),
    );
    offs.push(ctx.realtime.on('message:pinned', onThread(applyMessagePinned)));

    offs.push(
      ctx.registerThreadHandlers({
        loaded(key, messages) {
          const dialog = get().dialog;
          if (!dialog || !isOpenThread(key) || disposed) return;
          if (dialog.kind === 'secret') reopen(key, messages);
          for (const message of messages) {
            if (message.senderId === '') continue;
            const known = ctx.getSender(message.senderId);
            ctx.rememberSender(message.senderId, {
              name: message.senderName || known?.name || `ID ${message.senderId}`,
              avatarUrl: message.avatarUrl ?? known?.avatarUrl ?? null,
            });
          }
          if (dialog.kind === 'group' || dialog.kind === 'channel') {
            const wanted = new Set<string>();
            for (const message of messages) {
              if (!message.mine && message.senderId !== '' && !message.avatarUrl) wanted.add(message.senderId);
            }
            for (const senderId of wanted) void ctx.resolveSender(senderId).catch(() => null);
          }
          void services.markDialogRead(me, dialog, highestSecretIndex(messages)).then(
            () => ctx.patchDialog(key, { unread: 0 }),
            () => undefined,
          );
        },
      }),
    );

    offs.push(ctx.subscribe(sync));
    sync();
  }

  // -------------------------------------------------------------------------------------------------
  // Operations.

  const closeMessageMenu = () => store.update({ messageMenu: null });

  function patchOpen(id: string, change: (message: ChatMessage) => ChatMessage) {
    if (!openKey) return;
    ctx.updateThread(openKey, (messages) => messages.map((m) => (m.id === id ? change(m) : m)));
  }

  const model: ConversationModel = {
    getSnapshot: get,
    subscribe: store.subscribe,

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
      if (dialog) ctx.setMark('mute', dialog.id, !ctx.isMuted(dialog));
    },
    togglePinDialog() {
      const dialog = get().dialog;
      if (dialog) ctx.setMark('pin', dialog.id, !ctx.isPinned(dialog));
    },
    toggleSearch() {
      store.update({ searchOpen: !get().searchOpen });
    },
    openSearch() {
      if (get().dialog) store.update({ searchOpen: true });
    },
    setQuery(query) {
      store.update({ query });
      derive();
      decidePosition();
    },
    closeSearch() {
      store.update({ searchOpen: false, query: '' });
      derive();
      decidePosition();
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
      if (state.editTarget) model.cancelEdit();
      else if (state.forwardMessage) model.cancelForward();
      else if (state.messageMenu) closeMessageMenu();
      else if (state.menuOpen) model.closeMenu();
      else if (state.searchOpen) model.closeSearch();
      else return false;
      return true;
    },

    scrolled(metrics, separators) {
      store.update({ stick: isNearBottom(metrics), dayLabel: floatingDayLabel(separators) });
    },
    positioned(seq, metrics, separators) {
      if (seq !== get().position?.seq) return;
      store.update({ position: null, ready: true, stick: isNearBottom(metrics), dayLabel: floatingDayLabel(separators) });
    },
    async openMediaOf(message, index = 0) {
      closeMessageMenu();
      const dialog = get().dialog;
      const key = openKey;
      let shown = message;
      if (dialog && dialog.kind === 'secret' && message.secretNeedsOpen) {
        try {
          const opened = await services.openSecretMedia(me, dialog, message as Parameters<typeof services.openSecretMedia>[2]);
          shown = { ...message, ...opened };
        } catch (error) {
          ctx.setErrorLine(errorTextOf(error, 'Не удалось открыть secret-вложение.'));
          return;
        }
        if (key) ctx.updateThread(key, (messages) => messages.map((m) => (m.id === shown.id ? { ...m, ...shown } : m)));
        if (key === openKey && shown.fileUrl && shown.fileUrl !== message.fileUrl) {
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
          services.saveFile(address, saveName(shown).trim() || 'qir-download');
          ctx.setNotice('Файл сохранён');
          return;
        }
        services.openExternal(address);
        return;
      }
      ctx.getSnapshot().viewers?.openMedia(items, Math.max(0, Math.min(index, items.length - 1)));
    },

    openMessageMenu(message) {
      store.update({ messageMenu: message });
    },
    closeMessageMenu,
    reply(message) {
      store.update({ replyTarget: message, messageMenu: null });
    },
    setReply(message) {
      store.update({ replyTarget: message });
    },
    clearReply() {
      store.update({ replyTarget: null });
    },
    async copy(message) {
      closeMessageMenu();
      await ctx.copyWithLabel(message.text || message.fileUrl || '', 'Сообщение');
    },
    async togglePin(message) {
      closeMessageMenu();
      const dialog = get().dialog;
      if (!dialog || dialog.kind === 'secret' || message.deletedAt) return;
      const pin = !message.pinned;
      patchOpen(message.id, (m) => ({ ...m, pinned: pin }));
      try {
        await services.pinMessage(me, message.id, pin);
        ctx.setNotice(pin ? 'Сообщение закреплено' : 'Закрепление снято');
      } catch (error) {
        patchOpen(message.id, (m) => ({ ...m, pinned: !pin }));
        ctx.setErrorLine(errorTextOf(error, 'Не удалось изменить закреп.'));
      }
    },
    save(message) {
      closeMessageMenu();
      const url = (mediaAddress(message) ?? '').trim();
      if (url === '') return;
      const name = (message.fileName || `${message.kind || 'media'}_${message.id}`).trim();
      services.saveFile(url, name || 'qir-download');
      ctx.setNotice('Файл сохранён');
    },
    hide(message) {
      closeMessageMenu();
      const hidden = get().hidden;
      if (!hidden.has(message.id)) store.update({ hidden: new Set([...hidden, message.id]) });
      ctx.setNotice('Сообщение скрыто у вас');
      derive();
      decidePosition();
    },
    async deleteForEveryone(message) {
      if (get().busy || get().dialog?.kind === 'secret') return;
      closeMessageMenu();
      if (!services.confirm('Удалить сообщение у всех участников?')) return;
      store.update({ busy: true });
      const deletedAt = new Date(services.now()).toISOString();
      patchOpen(message.id, (m) => ({ ...m, deletedAt }));
      try {
        await services.deleteMessage(me, message.id, 'everyone');
        ctx.setNotice('Сообщение удалено');
      } catch (error) {
        patchOpen(message.id, (m) => (m.deletedAt === deletedAt ? { ...m, deletedAt: null } : m));
        ctx.setErrorLine(errorTextOf(error, 'Не удалось удалить сообщение.'));
      } finally {
        store.update({ busy: false });
      }
    },

    startEdit(message) {
      if (!canEdit(get().dialog)) return;
      store.update({ messageMenu: null, editTarget: message, editText: message.text });
    },
    editLastOwn() {
      if (!canEdit(get().dialog)) return false;
      const visible = get().visible;
      for (let i = visible.length - 1; i >= 0; i -= 1) {
        const message = visible[i];
        if (message.mine && !message.deletedAt && message.kind === 'text') {
          model.startEdit(message);
          return true;
        }
      }
      return false;
    },
    setEditText(text) {
      store.update({ editText: text });
    },
    cancelEdit() {
      store.update({ editTarget: null, editText: '' });
    },
    async saveEdit() {
      const { editTarget: target, editText, busy } = get();
      if (!target || busy) return;
      const text = editText.trim();
      if (text === '' && target.kind === 'text') return;
      const key = openKey;
      store.update({ busy: true });
      try {
        const answer = await services.editMessage(me, target.id, editFieldsFor(target, text));
        if (key) {
          // Only the content changes: sender, time, reply and forward fields stay as the thread has them.
          ctx.updateThread(key, (messages) =>
            messages.map((m) =>
              m.id === target.id
                ? {
                    ...m,
                    kind: answer.kind,
                    fileUrl: answer.fileUrl,
                    fileName: answer.fileName,
                    mime: answer.mime,
                    size: answer.size,
                    previewUrl: answer.previewUrl,
                    durationSec: answer.durationSec,
                    text,
                    edited: true,
                  }
                : m,
            ),
          );
        }
        store.update({ editTarget: null, editText: '' });
        ctx.setNotice('Сообщение изменено');
      } catch (error) {
        ctx.setErrorLine(errorTextOf(error, 'Не удалось изменить сообщение.'));
      } finally {
        store.update({ busy: false });
      }
    },

    startForward(message) {
      store.update({ messageMenu: null, forwardMessage: message, forwardTargets: [] });
    },
    toggleForwardTarget(key) {
      const targets = get().forwardTargets;
      store.update({ forwardTargets: targets.includes(key) ? targets.filter((k) => k !== key) : [...targets, key] });
    },
    cancelForward() {
      store.update({ forwardMessage: null, forwardTargets: [] });
    },
    async forward() {
      const { forwardMessage: message, forwardTargets: targets, busy } = get();
      if (!message || busy || targets.length === 0) return;
      store.update({ busy: true });
      try {
        let channel = null;
        try {
          channel = ctx.realtime.channel();
        } catch {
          channel = null;
        }
        await services.forwardMessage(channel, me, message, targets, ctx.getSnapshot().dialogs);
        store.update({ forwardMessage: null, forwardTargets: [] });
        ctx.setNotice('Сообщение переслано');
      } catch (error) {
        ctx.setErrorLine(errorTextOf(error, 'Не удалось переслать сообщение.'));
      } finally {
        store.update({ busy: false });
      }
    },

    dispose() {
      if (disposed) return;
      disposed = true;
      for (const off of offs) off();
      if (joinedRoom) ctx.realtime.leaveRoom(joinedRoom);
      joinedRoom = null;
      if (destroyTimer) clearTimeout(destroyTimer);
      releaseOpened();
      for (const timer of revealTimers.values()) clearInterval(timer);
      revealTimers.clear();
    },
  };
  return model;
}
