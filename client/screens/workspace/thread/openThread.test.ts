import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dialogKey, type Dialog } from '../../../messaging/dialogs';
import type { ChatMessage } from '../../../messaging/messages';
import { makeMessage } from '../../../testing/messageFixtures';
import { fakeDialog, fakePaneContext, type FakePaneContext } from '../testing/fakePaneContext';
import { flush, startWorkspace, team } from '../testing/fakeWorkspace';
import { EMPTY_THREAD } from '../workspaceState';
import { createOpenThread, type OpenThread, type OpenThreadServices } from './openThread';

const NOW = new Date(2026, 2, 10, 12, 0).getTime();

const direct = fakeDialog({ id: '2', kind: 'direct', members: '1,2', title: 'Оля' });
const group = fakeDialog({ id: '7', kind: 'group', title: 'Команда' });
const channel = fakeDialog({ id: '7', kind: 'channel', title: 'Новости' });
const secret = fakeDialog({ id: '2', kind: 'secret', members: '1,2', title: 'ID 2' });

let ctx: FakePaneContext;
let svc: OpenThreadServices;
let thread: OpenThread;

function open(dialog: Dialog, messages: ChatMessage[] = []) {
  ctx.set({ openDialog: dialog, thread: { ...EMPTY_THREAD, dialogKey: dialogKey(dialog), messages } });
}

function start(dialog: Dialog, messages: ChatMessage[] = [], overrides: Partial<OpenThreadServices> = {}) {
  ctx = fakePaneContext({ dialogs: [direct, group, channel, secret] });
  open(dialog, messages);
  svc = { markDialogRead: vi.fn(async () => {}), now: () => Date.now(), ...overrides };
  thread = createOpenThread(ctx, svc);
  thread.start();
}

/** The workspace finished a history load of the open dialog. */
function load(dialog: Dialog, messages: ChatMessage[]) {
  for (const h of ctx.threadHandlers) h.loaded?.(dialogKey(dialog), messages);
}

const threadOf = (id: string) => ctx.getSnapshot().thread.messages.find((m) => m.id === id);
const withUnread = (dialog: Dialog, unread: number) =>
  ctx.set({ dialogs: ctx.getSnapshot().dialogs.map((d) => (d === dialog ? { ...d, unread } : d)), openDialog: dialog });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  thread?.dispose();
  vi.useRealTimers();
});

describe('the open dialog', () => {
  it('joins the room of a group or channel and leaves it when another dialog opens or the thread ends', () => {
    start(group);
    expect([...ctx.rooms]).toEqual(['chat:7']);
    open(channel);
    expect([...ctx.rooms]).toEqual(['channel:7']);
    open(direct);
    expect([...ctx.rooms]).toEqual([]);
    open(group);
    thread.dispose();
    expect(ctx.emitted.filter((e) => e.event === 'join' || e.event === 'leave').map((e) => `${e.event} ${e.payload}`)).toEqual([
      'join chat:7',
      'leave chat:7',
      'join channel:7',
      'leave channel:7',
      'join chat:7',
      'leave chat:7',
    ]);
  });

  it('creating the thread has no effects until it starts; disposing undoes them all', () => {
    ctx = fakePaneContext({ dialogs: [group] });
    open(group);
    const idle = createOpenThread(ctx, { markDialogRead: vi.fn(async () => {}), now: () => NOW });
    expect(ctx.rooms.size).toBe(0);
    expect(ctx.threadHandlers.size).toBe(0);
    idle.start();
    expect([...ctx.rooms]).toEqual(['chat:7']);
    expect(ctx.threadHandlers.size).toBe(1);
    idle.dispose();
    expect(ctx.rooms.size).toBe(0);
    expect(ctx.threadHandlers.size).toBe(0);
    ctx.emitEvent('message:pinned', { message_id: 'a', pinned: 1 });
    expect(ctx.getSnapshot().thread.messages).toEqual([]);
  });

  it('shows typing only for the peer of the open direct dialog and forgets it on another dialog', () => {
    start(direct);
    ctx.emitEvent('user typing', { from: '3' });
    expect(thread.getSnapshot().peerTyping).toBe(false);
    ctx.emitEvent('user typing', { from: 2 });
    expect(thread.getSnapshot().peerTyping).toBe(true);
    ctx.emitEvent('user stop typing', { from: '2' });
    expect(thread.getSnapshot().peerTyping).toBe(false);
    ctx.emitEvent('user typing', { from: '2' });
    open(group);
    expect(thread.getSnapshot()).toEqual({ dialogKey: 'group:7', peerTyping: false });
    ctx.emitEvent('user typing', { from: '2' });
    expect(thread.getSnapshot().peerTyping).toBe(false);
  });

  it('after a load remembers senders, looks up each avatar-less sender once and marks the dialog read', async () => {
    const loaded = [
      makeMessage({ id: '1', senderId: '5', senderName: 'Ира' }),
      makeMessage({ id: '2', senderId: '5', senderName: 'Ира' }),
      makeMessage({ id: '3', senderId: '6', senderName: 'Петя', avatarUrl: 'https://s/a.png' }),
      makeMessage({ id: '4', senderId: '1', mine: true }),
    ];
    start(group, loaded);
    withUnread(group, 4);
    load(group, loaded);
    expect(vi.mocked(ctx.resolveSender).mock.calls.map((c) => c[0])).toEqual(['5']);
    expect(ctx.getSender('6')).toEqual({ name: 'Петя', avatarUrl: 'https://s/a.png' });
    await vi.runAllTimersAsync();
    expect(svc.markDialogRead).toHaveBeenCalledWith('1', group, 0);
    expect(ctx.getSnapshot().dialogs.find((d) => d.kind === 'group')?.unread).toBe(0);
  });

  it('a secret dialog is marked read up to its highest index; a failed mark leaves the unread count', async () => {
    start(secret, [], { markDialogRead: vi.fn(async () => Promise.reject(new Error('secret_read_http_500'))) });
    withUnread(secret, 2);
    load(secret, [makeMessage({ id: 'a', secretMsgIndex: 4 }), makeMessage({ id: 'b', secretMsgIndex: 9 })]);
    await vi.runAllTimersAsync();
    expect(svc.markDialogRead).toHaveBeenCalledWith('1', secret, 9);
    expect(ctx.getSnapshot().dialogs.find((d) => d.kind === 'secret')?.unread).toBe(2);
  });

  it('a load of a dialog no longer open neither marks it read nor looks up its senders', async () => {
    start(group);
    open(direct);
    load(group, [makeMessage({ id: '1', senderId: '5' })]);
    await vi.runAllTimersAsync();
    expect(svc.markDialogRead).not.toHaveBeenCalled();
    expect(ctx.resolveSender).not.toHaveBeenCalled();
  });
});

describe('realtime changes of the thread', () => {
  const reply = makeMessage({
    id: '10',
    text: 'старый',
    replyPreview: { text: 'вопрос', senderName: 'Оля' },
    forwardFromName: 'Петя',
    time: '09:15',
    createdAt: NOW - 3_600_000,
  });

  it('an edit changes only the content: reply quote, forward line and time stay', () => {
    start(group, [reply, makeMessage({ id: '11' })]);
    ctx.emitEvent('message:edited', { message_id: '10', text: 'новый', kind: 'text' });
    expect(threadOf('10')).toEqual({ ...reply, text: 'новый', edited: true });
  });

  it.each([
    [
      'deleted with the announced time',
      'message:deleted',
      { message_id: '10', deleted_at: '2026-03-10T08:00:00Z' },
      { deletedAt: '2026-03-10T08:00:00Z' },
    ],
    ['deleted without a time gets now', 'message:deleted', { message_id: '10' }, { deletedAt: new Date(NOW).toISOString() }],
    ['pinned', 'message:pinned', { message_id: '10', pinned: 1 }, { pinned: true }],
  ])('%s', (_name, event, payload, change) => {
    start(group, [reply]);
    ctx.emitEvent(event, payload);
    expect(threadOf('10')).toEqual({ ...reply, ...change });
  });

  it('events about messages not in the thread change nothing', () => {
    start(group, [reply]);
    const before = ctx.getSnapshot().thread.messages;
    ctx.emitEvent('message:edited', { message_id: '99', text: 'x' });
    ctx.emitEvent('message:deleted', { message_id: '99' });
    ctx.emitEvent('message:pinned', { message_id: '99', pinned: true });
    expect(ctx.getSnapshot().thread.messages).toBe(before);
  });

  it('patchMessage changes one message of the open thread only', () => {
    start(group, [reply, makeMessage({ id: '11' })]);
    thread.patchMessage('10', (m) => ({ ...m, pinned: true }));
    expect(threadOf('10')?.pinned).toBe(true);
    expect(threadOf('11')?.pinned).toBe(false);
  });
});

describe('owned by the workspace', () => {
  it('runs from the workspace start to its end, whichever right pane is shown', async () => {
    const { model, services, connection } = await startWorkspace([team], (s) =>
      s.loadHistory.mockResolvedValue([makeMessage({ id: 'a' })]),
    );
    await flush();
    expect(connection.joinRoom).toHaveBeenCalledWith('chat:20');
    expect(services.markDialogRead).toHaveBeenCalledWith('1', expect.objectContaining({ id: '20' }), 0);
    model.setSection('settings');
    connection.fire('message:pinned', { message_id: 'a', pinned: 1 });
    expect(model.getSnapshot().thread.messages.map((m) => m.pinned)).toEqual([true]);
    expect(connection.leaveRoom).not.toHaveBeenCalled();
    model.dispose();
    expect(connection.leaveRoom).toHaveBeenCalledWith('chat:20');
  });
});
