import { describe, expect, it, vi } from 'vitest';
import { dialogKey } from '../../messaging/dialogs';
import { fakePaneContext } from '../workspace/testing/fakePaneContext';
import { createConversationModel } from './conversationModel';
import { channel, conversationHarness, direct, fakeConversationServices, group, NOW, secret } from './testing/conversationHarness';
import { message } from './testing/messages';

const h = conversationHarness();
const { start, open, ids, threadOf } = h;

describe('the open dialog', () => {
  it("never shows another dialog's messages while the new one loads or after its load failed", () => {
    start(group, [message({ id: 'g1' })]);
    expect(ids()).toEqual(['g1']);
    // The selection moved on, the thread slice still holds the group (a late or failed load).
    h.ctx.set({ openDialog: direct });
    expect(ids()).toEqual([]);
    expect(h.model.getSnapshot().loading).toBe(true);
    expect(h.model.getSnapshot().ready).toBe(false);
    h.ctx.set({ thread: { dialogKey: dialogKey(direct), messages: [], loading: false, error: 'Не удалось загрузить историю.' } });
    expect(h.model.getSnapshot().loading).toBe(false);
    expect(h.model.getSnapshot().items).toEqual([]);
    expect(h.model.getSnapshot().ready).toBe(true);
  });

  it('joins the room of a group or channel and leaves it when another dialog opens or the pane ends', () => {
    start(group);
    expect([...h.ctx.rooms]).toEqual(['chat:7']);
    open(channel);
    expect([...h.ctx.rooms]).toEqual(['channel:7']);
    open(direct);
    expect([...h.ctx.rooms]).toEqual([]);
    open(group);
    h.model.dispose();
    expect(h.ctx.emitted.filter((e) => e.event === 'join' || e.event === 'leave').map((e) => `${e.event} ${e.payload}`)).toEqual([
      'join chat:7',
      'leave chat:7',
      'join channel:7',
      'leave channel:7',
      'join chat:7',
      'leave chat:7',
    ]);
  });

  it('shows typing only for the peer of the open direct dialog and forgets it on another dialog', () => {
    start(direct);
    h.ctx.emitEvent('user typing', { from: '3' });
    expect(h.model.getSnapshot().peerTyping).toBe(false);
    h.ctx.emitEvent('user typing', { from: 2 });
    expect(h.model.getSnapshot().peerTyping).toBe(true);
    h.ctx.emitEvent('user stop typing', { from: '2' });
    expect(h.model.getSnapshot().peerTyping).toBe(false);
    h.ctx.emitEvent('user typing', { from: '2' });
    open(group);
    expect(h.model.getSnapshot().peerTyping).toBe(false);
    h.ctx.emitEvent('user typing', { from: '2' });
    expect(h.model.getSnapshot().peerTyping).toBe(false);
  });

  it('after a load remembers senders, looks up each avatar-less sender once and marks the dialog read', async () => {
    const loaded = [
      message({ id: '1', senderId: '5', senderName: 'Ира' }),
      message({ id: '2', senderId: '5', senderName: 'Ира' }),
      message({ id: '3', senderId: '6', senderName: 'Петя', avatarUrl: 'https://s/a.png' }),
      message({ id: '4', senderId: '1', mine: true }),
    ];
    start(group, loaded);
    h.ctx.set({ dialogs: h.ctx.getSnapshot().dialogs.map((d) => (d === group ? { ...d, unread: 4 } : d)), openDialog: group });
    for (const handlers of h.ctx.threadHandlers) handlers.loaded?.(dialogKey(group), loaded);
    expect(vi.mocked(h.ctx.resolveSender).mock.calls.map((c) => c[0])).toEqual(['5']);
    expect(h.ctx.getSender('6')).toEqual({ name: 'Петя', avatarUrl: 'https://s/a.png' });
    await vi.runAllTimersAsync();
    expect(h.svc.markDialogRead).toHaveBeenCalledWith('1', group, 0);
    expect(h.ctx.getSnapshot().dialogs.find((d) => d.kind === 'group')?.unread).toBe(0);
  });

  it('a secret dialog is marked read up to its highest index; a failed mark leaves the unread count', async () => {
    start(secret, [], { markDialogRead: vi.fn(async () => Promise.reject(new Error('secret_read_http_500'))) });
    h.ctx.set({ dialogs: h.ctx.getSnapshot().dialogs.map((d) => (d === secret ? { ...d, unread: 2 } : d)), openDialog: secret });
    const loaded = [message({ id: 'a', secretMsgIndex: 4 }), message({ id: 'b', secretMsgIndex: 9 })];
    for (const handlers of h.ctx.threadHandlers) handlers.loaded?.(dialogKey(secret), loaded);
    await vi.runAllTimersAsync();
    expect(h.svc.markDialogRead).toHaveBeenCalledWith('1', secret, 9);
    expect(h.ctx.getSnapshot().dialogs.find((d) => d.kind === 'secret')?.unread).toBe(2);
  });
});

describe('realtime changes of the thread', () => {
  const reply = message({
    id: '10',
    text: 'старый',
    replyPreview: { text: 'вопрос', senderName: 'Оля' },
    forwardFromName: 'Петя',
    time: '09:15',
    createdAt: NOW - 3_600_000,
  });

  it('an edit changes only the content: reply quote, forward line and time stay', () => {
    start(group, [reply, message({ id: '11' })]);
    h.ctx.emitEvent('message:edited', { message_id: '10', text: 'новый', kind: 'text' });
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
    h.ctx.emitEvent(event, payload);
    expect(threadOf('10')).toEqual({ ...reply, ...change });
  });

  it('events about messages not in the thread change nothing', () => {
    start(group, [reply]);
    const before = h.ctx.getSnapshot().thread.messages;
    h.ctx.emitEvent('message:edited', { message_id: '99', text: 'x' });
    h.ctx.emitEvent('message:deleted', { message_id: '99' });
    h.ctx.emitEvent('message:pinned', { message_id: '99', pinned: true });
    expect(h.ctx.getSnapshot().thread.messages).toBe(before);
  });
});

describe('the model', () => {
  it('creating a h.model has no effects until it starts', () => {
    h.ctx = fakePaneContext({ dialogs: [group] });
    open(group);
    const idle = createConversationModel(h.ctx, fakeConversationServices());
    expect(h.ctx.rooms.size).toBe(0);
    expect(h.ctx.threadHandlers.size).toBe(0);
    idle.start();
    expect([...h.ctx.rooms]).toEqual(['chat:7']);
    idle.dispose();
    expect(h.ctx.rooms.size).toBe(0);
    expect(h.ctx.threadHandlers.size).toBe(0);
  });
  it('Esc closes the topmost open thing first', () => {
    start(group, [message({ id: 'a' })]);
    h.model.openSearch();
    h.model.toggleMenu();
    h.model.openMessageMenu(threadOf('a')!);
    expect(h.model.escape()).toBe(true);
    expect(h.model.getSnapshot()).toMatchObject({ messageMenu: null, menuOpen: true, searchOpen: true });
    h.model.escape();
    expect(h.model.getSnapshot()).toMatchObject({ menuOpen: false, searchOpen: true });
    h.model.escape();
    expect(h.model.getSnapshot().searchOpen).toBe(false);
    expect(h.model.escape()).toBe(false);
  });
});
