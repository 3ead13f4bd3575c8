// For the conversation model's tests: the dialogs they open, fake services, and one model over a fake
// pane context per test (fake timers at a fixed time; the model is disposed after each test).
import { afterEach, beforeEach, vi } from 'vitest';
import { dialogKey, type Dialog } from '../../../messaging/dialogs';
import type { DialogInfo } from '../../../messaging/dialogInfo';
import type { ChatMessage } from '../../../messaging/messages';
import { fakeDialog, fakePaneContext, type FakePaneContext } from '../../workspace/testing/fakePaneContext';
import { createConversationMemory } from '../conversationMemory';
import { createConversationModel } from '../conversationModel';
import type { ConversationMemory, ConversationModel, ConversationServices } from '../conversationTypes';
import { message } from './messages';

export const NOW = new Date(2026, 2, 10, 12, 0).getTime();

export const direct = fakeDialog({ id: '2', kind: 'direct', members: '1,2', title: 'Оля' });
export const group = fakeDialog({ id: '7', kind: 'group', title: 'Команда' });
export const channel = fakeDialog({ id: '7', kind: 'channel', title: 'Новости' });
export const secret = fakeDialog({ id: '2', kind: 'secret', members: '1,2', title: 'ID 2' });

export function fakeConversationServices(overrides: Partial<ConversationServices> = {}): ConversationServices {
  return {
    editMessage: vi.fn(async (_me: string, id: string) => message({ id, mine: true })),
    pinMessage: vi.fn(async () => {}),
    deleteMessage: vi.fn(async () => {}),
    forwardMessage: vi.fn(async () => {}),
    loadDialogInfo: vi.fn(async () => new Promise<DialogInfo>(() => {})),
    openSecretMedia: vi.fn(async (_me, _dialog, m) => ({
      ...m,
      fileUrl: 'blob:qir/open',
      secretNeedsOpen: false,
      secretDestroyAtTs: NOW + 30_000,
    })),
    openExternal: vi.fn(),
    confirm: vi.fn(() => true),
    saveFile: vi.fn(async () => 'written' as const),
    releaseObjectUrl: vi.fn(),
    now: () => Date.now(),
    random: () => 0,
    ...overrides,
  };
}

export interface ConversationHarness {
  ctx: FakePaneContext;
  svc: ConversationServices;
  model: ConversationModel;
  memory: ConversationMemory;
  /** A new workspace showing the dialog with these messages, and a started model over it. */
  start(dialog: Dialog, messages?: ChatMessage[], overrides?: Partial<ConversationServices>): void;
  /** The workspace opens a dialog whose thread holds these messages. */
  open(dialog: Dialog, messages?: ChatMessage[], loading?: boolean): void;
  /** The open thread's messages change. */
  setMessages(messages: ChatMessage[]): void;
  /** Ids of the messages the model shows. */
  ids(): string[];
  /** The workspace thread's entry with this id. */
  threadOf(id: string): ChatMessage | undefined;
}

/** Installs fake timers around every test of the file and returns the harness the tests share. */
export function conversationHarness(): ConversationHarness {
  const h: ConversationHarness = {
    ctx: undefined as unknown as FakePaneContext,
    svc: undefined as unknown as ConversationServices,
    model: undefined as unknown as ConversationModel,
    memory: undefined as unknown as ConversationMemory,
    start(dialog, messages = [], overrides = {}) {
      h.ctx = fakePaneContext({ dialogs: [direct, group, channel, secret] });
      h.open(dialog, messages);
      h.svc = fakeConversationServices(overrides);
      h.memory = createConversationMemory();
      h.model = createConversationModel(h.ctx, h.svc, h.memory);
      h.model.start();
    },
    open(dialog, messages = [], loading = false) {
      h.ctx.set({
        openDialog: dialog,
        thread: { dialogKey: dialogKey(dialog), messages, loading, error: '', olderLoading: false, reachedStart: false, olderError: '' },
      });
    },
    setMessages(messages) {
      const thread = h.ctx.getSnapshot().thread;
      h.ctx.set({ thread: { ...thread, messages } });
    },
    ids: () => h.model.getSnapshot().visible.map((m) => m.id),
    threadOf: (id) => h.ctx.getSnapshot().thread.messages.find((m) => m.id === id),
  };
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => {
    h.model?.dispose();
    vi.useRealTimers();
  });
  return h;
}
