import { describe, expect, it } from 'vitest';
import { dialogKey } from '../../messaging/dialogs';
import { fakePaneContext } from '../workspace/testing/fakePaneContext';
import { createConversationModel } from './conversationModel';
import { conversationHarness, direct, fakeConversationServices, group } from './testing/conversationHarness';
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
    h.ctx.set({
      thread: {
        dialogKey: dialogKey(direct),
        messages: [],
        loading: false,
        error: 'Не удалось загрузить историю.',
        olderLoading: false,
        reachedStart: false,
        olderError: '',
      },
    });
    expect(h.model.getSnapshot().loading).toBe(false);
    expect(h.model.getSnapshot().items).toEqual([]);
    expect(h.model.getSnapshot().ready).toBe(true);
  });

  it("shows the peer's typing as the workspace's open thread reports it", () => {
    start(direct);
    h.ctx.openThread.start();
    h.ctx.emitEvent('user typing', { from: '2' });
    expect(h.model.getSnapshot().peerTyping).toBe(true);
    h.ctx.emitEvent('user stop typing', { from: '2' });
    expect(h.model.getSnapshot().peerTyping).toBe(false);
    h.ctx.emitEvent('user typing', { from: '2' });
    open(group);
    expect(h.model.getSnapshot().peerTyping).toBe(false);
  });

  it('the open thread outlives the pane: its room stays joined and realtime changes still apply', () => {
    start(group, [message({ id: 'a' })]);
    h.ctx.openThread.start();
    h.model.dispose();
    expect([...h.ctx.rooms]).toEqual(['chat:7']);
    h.ctx.emitEvent('message:pinned', { message_id: 'a', pinned: 1 });
    expect(threadOf('a')?.pinned).toBe(true);
  });
});

describe('the model', () => {
  it('creating a model has no effects until it starts; disposing removes its thread callbacks', () => {
    h.ctx = fakePaneContext({ dialogs: [group] });
    open(group);
    const idle = createConversationModel(h.ctx, fakeConversationServices());
    expect(h.ctx.threadHandlers.size).toBe(0);
    idle.start();
    expect(h.ctx.threadHandlers.size).toBe(1);
    expect(idle.getSnapshot().dialog).toBe(group);
    idle.dispose();
    expect(h.ctx.threadHandlers.size).toBe(0);
    // The pane neither joins nor leaves rooms: that is the workspace's open thread.
    expect(h.ctx.emitted).toEqual([]);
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
