import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../../messaging/records';
import { deferred } from '../../testing/deferred';
import { makeMessage } from '../../testing/messageFixtures';
import { anna, flush, NOW, startWorkspace, team } from './testing/fakeWorkspace';

describe('catching up after a reconnection', () => {
  const annaLater = { ...anna, subtitle: 'Пока вас не было', lastTs: 400, unread: 1 };

  it('fetches the list and the open thread again in place, never on the first connect', async () => {
    const { model, services, connection } = await startWorkspace([anna, team], (s) => {
      s.loadHistory.mockResolvedValue([makeMessage({ id: 'h1', createdAt: 10 })]);
    });
    expect(services.loadDialogList).toHaveBeenCalledTimes(1);
    expect(services.loadHistory).toHaveBeenCalledTimes(1);
    services.loadDialogList.mockResolvedValue([team, annaLater]);
    services.loadHistory.mockResolvedValue([makeMessage({ id: 'h1', createdAt: 10 }), makeMessage({ id: 'missed', createdAt: 20 })]);

    connection.reconnect();
    const during = model.getSnapshot();
    expect(during.listLoading).toBe(false);
    expect(during.thread).toMatchObject({ dialogKey: 'direct:10', loading: false });
    expect(during.thread.messages.map((m) => m.id)).toEqual(['h1']);
    await flush();

    const s = model.getSnapshot();
    expect(services.loadHistory).toHaveBeenLastCalledWith('1', anna);
    expect(s.dialogs.map((d) => [d.id, d.subtitle])).toEqual([
      ['10', 'Пока вас не было'],
      ['20', team.subtitle],
    ]);
    expect(s.openDialog?.id).toBe('10');
    expect(s.thread.messages.map((m) => m.id)).toEqual(['h1', 'missed']);
  });

  it('keeps a message that came live while the history was on its way', async () => {
    const history = deferred<ChatMessage[]>();
    const { model, services, connection } = await startWorkspace([anna]);
    services.loadHistory.mockImplementationOnce(() => history.promise);
    connection.reconnect();
    connection.fire('new message', { id: 'live', from: '10', to: '1', text: 'Ты тут?', created_at: NOW + 5000 });
    history.resolve([makeMessage({ id: 'missed', createdAt: NOW })]);
    await flush();
    expect(model.getSnapshot().thread.messages.map((m) => m.id)).toEqual(['missed', 'live']);
  });

  it('leaves the list and the thread as they were when the fetches fail, with no error shown', async () => {
    const { model, services, connection } = await startWorkspace([anna, team], (s) => {
      s.loadHistory.mockResolvedValue([makeMessage({ id: 'h1' })]);
    });
    const before = model.getSnapshot();
    services.loadDialogList.mockRejectedValue(new Error('request_timeout'));
    services.loadHistory.mockRejectedValue(new Error('request_timeout'));
    connection.reconnect();
    await flush();
    const after = model.getSnapshot();
    expect(after.dialogs).toEqual(before.dialogs);
    expect(after.thread).toEqual(before.thread);
    expect(after.errorLine).toBe('');
  });

  it('drops a late catch-up when another dialog was opened meanwhile, and stops after the workspace ends', async () => {
    const history = deferred<ChatMessage[]>();
    const { model, services, connection } = await startWorkspace([anna, team]);
    services.loadHistory.mockImplementationOnce(() => history.promise);
    connection.reconnect();
    model.chooseDialog(team);
    await flush();
    history.resolve([makeMessage({ id: 'of anna' })]);
    await flush();
    expect(model.getSnapshot().thread).toMatchObject({ dialogKey: 'group:20', messages: [] });

    const calls = services.loadDialogList.mock.calls.length;
    model.dispose();
    connection.reconnect();
    expect(services.loadDialogList).toHaveBeenCalledTimes(calls);
  });
});
