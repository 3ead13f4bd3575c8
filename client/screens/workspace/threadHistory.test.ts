import { describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../messaging/records';
import { deferred } from '../../testing/deferred';
import { makeMessage } from '../../testing/messageFixtures';
import { anna, flush, startWorkspace, team } from './testing/fakeWorkspace';
import { HISTORY_LOAD_FAILED } from './threadHistory';

describe('thread of the open dialog', () => {
  it('drops a late history of a dialog that is no longer open', async () => {
    const first = deferred<ChatMessage[]>();
    const { model, services } = await startWorkspace([anna, team], (s) => {
      s.loadHistory.mockImplementationOnce(() => first.promise);
    });
    model.chooseDialog(team);
    await flush();
    expect(model.getSnapshot().thread).toMatchObject({ dialogKey: 'group:20', loading: false });
    first.resolve([makeMessage({ id: 'late' })]);
    await flush();
    expect(model.getSnapshot().thread.dialogKey).toBe('group:20');
    expect(model.getSnapshot().thread.messages).toEqual([]);
    expect(services.loadHistory).toHaveBeenCalledTimes(2);
  });

  it('choosing the open dialog again does not reload it', async () => {
    const { model, services } = await startWorkspace([anna, team]);
    model.chooseDialog(anna);
    model.openDialog('10');
    await flush();
    expect(services.loadHistory).toHaveBeenCalledTimes(1);
  });

  it('keeps the unread count the dialog had when it opened, though opening marks it read', async () => {
    const { model } = await startWorkspace([{ ...anna, unread: 4 }, team], (s) => {
      s.loadHistory.mockResolvedValue([makeMessage({ id: 'h1' })]);
    });
    await flush();
    expect(model.getSnapshot().openDialog?.unread).toBe(0);
    expect(model.getSnapshot().thread).toMatchObject({ dialogKey: 'direct:10', openedUnread: 4 });
    model.chooseDialog(team);
    await flush();
    expect(model.getSnapshot().thread).toMatchObject({ dialogKey: 'group:20', openedUnread: 0 });
  });

  it('a failed history load sets the error line and the thread error', async () => {
    const { model } = await startWorkspace([anna], (s) => s.loadHistory.mockRejectedValue(new Error('')));
    expect(model.getSnapshot().errorLine).toBe(HISTORY_LOAD_FAILED);
    expect(model.getSnapshot().thread).toMatchObject({ loading: false, error: HISTORY_LOAD_FAILED });
  });

  it('removing the open dialog opens the first one and loads its history', async () => {
    const { model, services } = await startWorkspace([anna, team]);
    model.removeDialog('direct:10');
    await flush();
    expect(model.getSnapshot().openDialog?.id).toBe('20');
    expect(services.loadHistory).toHaveBeenLastCalledWith('1', team);
  });

  it('thread handlers hear loads and merges; updateThread ignores a dialog that is not open', async () => {
    const loaded = vi.fn();
    const merged = vi.fn();
    const { model, connection } = await startWorkspace([anna, team], (s) => {
      s.loadHistory.mockResolvedValue([makeMessage({ id: 'h1' })]);
    });
    model.registerThreadHandlers({ loaded, merged });
    model.chooseDialog(team);
    await flush();
    expect(loaded).toHaveBeenCalledWith('group:20', [expect.objectContaining({ id: 'h1' })], 'newest');
    connection.fire('group:message', { id: 'n1', chanel: 'chat:20', sender_id: '30', text: 'hi' });
    expect(merged).toHaveBeenCalledWith('group:20', expect.objectContaining({ id: 'n1' }));
    model.updateThread('direct:10', () => []);
    expect(model.getSnapshot().thread.messages.map((m) => m.id)).toEqual(['h1', 'n1']);
  });
});
