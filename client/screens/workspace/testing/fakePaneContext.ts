// An in-memory pane context for pane tests: a real snapshot store, operations that act on it the
// simple way, every operation a vi.fn so tests can check what a pane called, and `emit` to play
// realtime events to the handlers a pane subscribed.
import { vi } from 'vitest';
import type { EventChannel, EventHandler } from '../../../core/realtime';
import { dialogKey, type Dialog } from '../../../messaging/dialogs';
import type { ChatMessage } from '../../../messaging/messages';
import { makeDialog } from '../../../testing/testFixtures';
import { createStore } from '../../store';
import { CHANNEL_NOT_IN_LIST, GROUP_NOT_IN_LIST } from '../navigation';
import {
  DEFAULT_CLIENT_SETTINGS,
  type CallsSlot,
  type MarkName,
  type PaneSession,
  type PaneSnapshot,
  type ThreadHandlers,
  type ViewersSlot,
  type WorkspacePaneContext,
} from '../paneContext';
import { createOpenThread, type OpenThread } from '../thread/openThread';
import { EMPTY_THREAD } from '../workspaceState';

export interface FakePaneContext extends WorkspacePaneContext {
  /** Replaces snapshot fields directly (openDialog follows `dialogs` unless given). */
  set(patch: Partial<PaneSnapshot>): void;
  /** Plays a realtime event to the handlers subscribed through `realtime.on`. */
  emitEvent(event: string, ...args: unknown[]): void;
  /** Events the pane emitted through the realtime connection, in order. */
  readonly emitted: { event: string; payload: unknown }[];
  /** Rooms currently joined through the realtime connection. */
  readonly rooms: Set<string>;
  /** Thread handlers currently registered. */
  readonly threadHandlers: Set<ThreadHandlers>;
  /** The open thread over this context; not started until a test starts it. */
  readonly openThread: OpenThread;
}

/** A dialog titled after its id, with no members unless given. */
export function fakeDialog(fields: Partial<Dialog> & Pick<Dialog, 'id'>): Dialog {
  return makeDialog({ title: `Чат ${fields.id}`, members: '', ...fields });
}

export function fakePaneContext(
  initial: Partial<PaneSnapshot> = {},
  session: PaneSession = { userId: '1', login: 'me', idNew: null, key: null },
): FakePaneContext {
  const dialogs = initial.dialogs ?? [];
  const store = createStore<PaneSnapshot>({
    dialogs,
    openDialog: dialogs[0] ?? null,
    section: 'chats',
    tab: 'chat',
    thread: { ...EMPTY_THREAD, dialogKey: dialogs[0] ? dialogKey(dialogs[0]) : null },
    marks: { pin: {}, mute: {}, block: {} },
    settings: { ...DEFAULT_CLIENT_SETTINGS },
    notice: '',
    errorLine: '',
    profile: null,
    profileLoading: false,
    storyFeed: [],
    theme: 'light',
    senders: {},
    calls: null,
    viewers: null,
    ...initial,
  });
  const get = store.getSnapshot;
  const handlers = new Map<string, Set<EventHandler>>();
  const emitted: { event: string; payload: unknown }[] = [];
  const rooms = new Set<string>();
  const threadHandlers = new Set<ThreadHandlers>();

  const select = (dialog: Dialog | null, tab = get().settings.openInfoByDefault ? 'info' : 'chat') =>
    store.update({
      section: 'chats',
      openDialog: dialog,
      tab: tab as PaneSnapshot['tab'],
      thread: dialog && dialogKey(dialog) !== get().thread.dialogKey ? { ...EMPTY_THREAD, dialogKey: dialogKey(dialog) } : get().thread,
    });

  const channel: EventChannel = {
    on: (event, handler) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
    },
    off: (event, handler) => {
      if (handler) handlers.get(event)?.delete(handler);
      else handlers.delete(event);
    },
    emit: (event, ...args) => {
      emitted.push({ event, payload: args[0] });
    },
  };

  const context: FakePaneContext = {
    session,
    getSnapshot: get,
    subscribe: store.subscribe,
    set(patch) {
      const next = { ...patch };
      if (patch.dialogs && !('openDialog' in patch)) next.openDialog = patch.dialogs[0] ?? null;
      store.update(next);
    },
    emitEvent(event, ...args) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(...args);
    },
    emitted,
    rooms,
    threadHandlers,

    openDialog: vi.fn((id: string) => {
      select(get().dialogs.find((d) => d.id === id) ?? get().openDialog);
    }),
    openDialogByKind: vi.fn((kind, id: string) => {
      const found = get().dialogs.find((d) => d.kind === kind && d.id === String(id));
      if (!found) {
        store.update({ errorLine: kind === 'group' ? GROUP_NOT_IN_LIST : CHANNEL_NOT_IN_LIST });
        return;
      }
      select(found);
    }),
    openDirect: vi.fn(async () => {}),
    openSecret: vi.fn(async () => {}),
    setSection: vi.fn((section) => store.update({ section })),
    setTab: vi.fn((tab) => store.update({ tab })),
    reload: vi.fn(async () => {}),
    patchDialog: vi.fn((key: string, patch: Partial<Dialog>) => {
      const list = get().dialogs.map((d) => (dialogKey(d) === key ? { ...d, ...patch } : d));
      const open = get().openDialog;
      store.update({ dialogs: list, openDialog: open ? (list.find((d) => dialogKey(d) === dialogKey(open)) ?? open) : null });
    }),
    removeDialog: vi.fn((key: string) => {
      const list = get().dialogs.filter((d) => dialogKey(d) !== key);
      const open = get().openDialog;
      store.update({ dialogs: list, openDialog: open && dialogKey(open) !== key ? open : (list[0] ?? null) });
    }),
    setNotice: vi.fn((notice: string) => store.update({ notice })),
    setErrorLine: vi.fn((errorLine: string) => store.update({ errorLine })),
    copyWithLabel: vi.fn(async (_text: string, label: string) => store.update({ notice: `${label} скопирован` })),
    isPinned: (dialog) => get().marks.pin[dialogKey(dialog)] ?? dialog.isPinned,
    isMuted: (dialog) => get().marks.mute[dialogKey(dialog)] ?? false,
    isBlocked: (dialog) => get().marks.block[dialogKey(dialog)] ?? false,
    setMark: vi.fn((mark: MarkName, dialog: Pick<Dialog, 'kind' | 'id'>, value: boolean) => {
      const marks = get().marks;
      store.update({ marks: { ...marks, [mark]: { ...marks[mark], [dialogKey(dialog)]: value } } });
    }),
    setSettings: vi.fn((patch) => store.update({ settings: { ...get().settings, ...patch } })),
    setTheme: vi.fn((theme) => store.update({ theme })),
    signOut: vi.fn(),
    deleteAccount: vi.fn(async () => {}),
    setProfile: vi.fn((profile) => store.update({ profile })),
    getSender: (id) => get().senders[id] ?? null,
    rememberSender: vi.fn((id: string, entry) => store.update({ senders: { ...get().senders, [id]: entry } })),
    resolveSender: vi.fn(async (id: string) => get().senders[id] ?? null),
    reloadThread: vi.fn(async () => {}),
    updateThread: vi.fn((key: string, change: (messages: ChatMessage[]) => ChatMessage[]) => {
      const thread = get().thread;
      if (thread.dialogKey !== key) return;
      store.update({ thread: { ...thread, messages: change(thread.messages) } });
    }),
    loadOlder: vi.fn(async () => {}),
    loadAround: vi.fn(async (id: string) => get().thread.messages.some((m) => m.id === id)),
    registerThreadHandlers: vi.fn((h: ThreadHandlers) => {
      threadHandlers.add(h);
      return () => threadHandlers.delete(h);
    }),
    get openThread() {
      return openThread;
    },
    realtime: {
      on(event, handler) {
        channel.on(event, handler);
        return () => channel.off(event, handler);
      },
      emit: (event, payload) => channel.emit(event, payload),
      sendWithAck: vi.fn(async (event: string, payload: unknown) => {
        emitted.push({ event, payload });
      }),
      joinRoom: (room) => {
        rooms.add(room);
        emitted.push({ event: 'join', payload: room });
      },
      leaveRoom: (room) => {
        rooms.delete(room);
        emitted.push({ event: 'leave', payload: room });
      },
      channel: () => channel,
    },
    plugCalls: vi.fn((slot: CallsSlot) => {
      store.update({ calls: slot });
      return () => {
        if (get().calls === slot) store.update({ calls: null });
      };
    }),
    plugViewers: vi.fn((slot: ViewersSlot) => {
      store.update({ viewers: slot });
      return () => {
        if (get().viewers === slot) store.update({ viewers: null });
      };
    }),
  };
  const openThread = createOpenThread(context, { markDialogRead: vi.fn(async () => {}), now: () => Date.now() });
  return context;
}
