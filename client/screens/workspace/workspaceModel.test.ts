import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../messaging/records';
import { dialog, flush, startWorkspace, NOW } from './testing/fakeWorkspace';
import { LIST_RETRY_MS, NOTICE_MS } from './workspaceModel';

afterEach(() => {
  vi.useRealTimers();
});

const anna = dialog({ id: '10', title: 'Анна', members: '1,10', lastTs: 300, avatarUrl: 'https://x/anna.png' });
const team = dialog({ id: '20', kind: 'group', title: 'Команда', members: '1,10,30', lastTs: 200 });
const news = dialog({ id: '30', kind: 'channel', title: 'Новости', lastTs: 100 });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const message = (fields: Partial<ChatMessage>): ChatMessage =>
  ({
    id: 'm',
    senderId: '10',
    senderName: 'anna',
    avatarUrl: null,
    kind: 'text',
    text: 't',
    createdAt: 1,
    time: '',
    mine: false,
    ...fields,
  }) as ChatMessage;

describe('list load', () => {
  it('retries once after 700 ms, then selects the first dialog and loads its history', async () => {
    vi.useFakeTimers();
    const { model, services } = await startWorkspace([anna, team], (s) => {
      s.loadDialogList.mockRejectedValueOnce(new Error('http_502'));
    });
    expect(model.getSnapshot().listLoading).toBe(true);
    expect(services.loadDialogList).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(LIST_RETRY_MS - 1);
    expect(services.loadDialogList).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    const s = model.getSnapshot();
    expect(s.listLoading).toBe(false);
    expect(s.openDialog?.id).toBe('10');
    expect(s.errorLine).toBe('');
    expect(services.loadHistory).toHaveBeenCalledWith('1', anna);
  });

  it.each([
    [new Error('Не удалось загрузить чаты (500)'), 'Не удалось загрузить чаты (500)'],
    [{}, 'Не удалось загрузить чаты.'],
  ])('two failures set the error line (%#)', async (failure, text) => {
    vi.useFakeTimers();
    const { model, services } = await startWorkspace([], (s) => s.loadDialogList.mockRejectedValue(failure));
    await vi.advanceTimersByTimeAsync(LIST_RETRY_MS);
    expect(services.loadDialogList).toHaveBeenCalledTimes(2);
    expect(model.getSnapshot()).toMatchObject({ errorLine: text, listLoading: false, dialogs: [] });
  });

  it('a failed reload keeps the list shown and the open dialog; the next good load clears the error', async () => {
    vi.useFakeTimers();
    const { model, services } = await startWorkspace([anna, team]);
    const before = model.getSnapshot();
    services.loadDialogList
      .mockRejectedValueOnce(new Error('Не удалось загрузить чаты (500)'))
      .mockRejectedValueOnce(new Error('request_timeout'));
    const reload = model.reload();
    await vi.advanceTimersByTimeAsync(LIST_RETRY_MS);
    await reload;
    expect(model.getSnapshot()).toMatchObject({ errorLine: 'request_timeout', listLoading: false, dialogs: before.dialogs });
    expect(model.getSnapshot().openDialog).toBe(before.openDialog);
    await model.reload();
    expect(model.getSnapshot()).toMatchObject({ errorLine: '', listLoading: false });
    expect(model.rows().map((d) => d.id)).toEqual(before.dialogs.map((d) => d.id));
  });

  it('an empty list opens nothing and loads no history', async () => {
    const { model, services } = await startWorkspace([]);
    expect(model.getSnapshot().openDialog).toBeNull();
    expect(model.rows()).toEqual([]);
    expect(services.loadHistory).not.toHaveBeenCalled();
  });
});

describe('thread of the open dialog', () => {
  it('drops a late history of a dialog that is no longer open', async () => {
    const first = deferred<ChatMessage[]>();
    const { model, services } = await startWorkspace([anna, team], (s) => {
      s.loadHistory.mockImplementationOnce(() => first.promise);
    });
    model.chooseDialog(team);
    await flush();
    expect(model.getSnapshot().thread).toMatchObject({ dialogKey: 'group:20', loading: false });
    first.resolve([message({ id: 'late' })]);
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

  it('a failed history load sets the error line and the thread error', async () => {
    const { model } = await startWorkspace([anna], (s) => s.loadHistory.mockRejectedValue(new Error('')));
    expect(model.getSnapshot().errorLine).toBe('Не удалось загрузить историю.');
    expect(model.getSnapshot().thread).toMatchObject({ loading: false, error: 'Не удалось загрузить историю.' });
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
      s.loadHistory.mockResolvedValue([message({ id: 'h1' })]);
    });
    model.registerThreadHandlers({ loaded, merged });
    model.chooseDialog(team);
    await flush();
    expect(loaded).toHaveBeenCalledWith('group:20', [expect.objectContaining({ id: 'h1' })]);
    connection.fire('group:message', { id: 'n1', chanel: 'chat:20', sender_id: '30', text: 'hi' });
    expect(merged).toHaveBeenCalledWith('group:20', expect.objectContaining({ id: 'n1' }));
    model.updateThread('direct:10', () => []);
    expect(model.getSnapshot().thread.messages.map((m) => m.id)).toEqual(['h1', 'n1']);
  });
});

describe('notice, marks and shared operations', () => {
  it('the notice clears 1800 ms after the last one was set', async () => {
    vi.useFakeTimers();
    const { model } = await startWorkspace([]);
    model.setNotice('Один');
    await vi.advanceTimersByTimeAsync(1000);
    model.setNotice('Два');
    await vi.advanceTimersByTimeAsync(NOTICE_MS - 1);
    expect(model.getSnapshot().notice).toBe('Два');
    await vi.advanceTimersByTimeAsync(1);
    expect(model.getSnapshot().notice).toBe('');
  });

  it.each([
    [true, 'Логин скопирован'],
    [false, 'Не удалось скопировать логин'],
  ])('copy with a label (clipboard works: %s)', async (works, notice) => {
    const { model } = await startWorkspace([], (s) => {
      if (!works) s.writeClipboard.mockRejectedValue(new Error('denied'));
    });
    await model.copyWithLabel('me', 'Логин');
    expect(model.getSnapshot().notice).toBe(notice);
  });

  it('a server mute counts until a session mark says otherwise; marks are keyed by id alone', async () => {
    const muted = dialog({ id: '10', muteUntilMs: NOW + 60_000 });
    const sameIdGroup = dialog({ id: '10', kind: 'group' });
    const { model } = await startWorkspace([muted, sameIdGroup]);
    expect(model.isMuted(muted)).toBe(true);
    model.setMark('mute', '10', false);
    expect(model.isMuted(muted)).toBe(false);
    expect(model.isMuted(sameIdGroup)).toBe(false);
  });

  it('open by kind and id reports a group or channel missing from the list', async () => {
    const { model } = await startWorkspace([anna, team]);
    model.openDialogByKind('channel', '20');
    expect(model.getSnapshot().errorLine).toBe('Канал пока не найден в списке.');
    model.openDialogByKind('group', '99');
    expect(model.getSnapshot().errorLine).toBe('Группа пока не найдена в списке.');
    model.setSection('settings');
    model.openDialogByKind('group', '20');
    expect(model.getSnapshot()).toMatchObject({ section: 'chats', selectedKey: 'group:20' });
  });

  it('a notification click opens the dialog', async () => {
    let click: (payload: unknown) => void = () => undefined;
    const { model } = await startWorkspace([anna, team], (s) =>
      s.onNotificationClick.mockImplementation((handler: (payload: unknown) => void) => {
        click = handler;
        return () => undefined;
      }),
    );
    model.setSection('account');
    click({ type: 'call', dialogId: '20' });
    expect(model.getSnapshot().section).toBe('account');
    click({ type: 'dialog', dialogId: '20' });
    expect(model.getSnapshot()).toMatchObject({ section: 'chats', selectedKey: 'group:20' });
  });

  it('alt+arrows walk the visible rows', async () => {
    const { model } = await startWorkspace([anna, team, news]);
    model.openAdjacent(1);
    expect(model.getSnapshot().selectedKey).toBe('group:20');
    model.openAdjacent(1);
    model.openAdjacent(1);
    expect(model.getSnapshot().selectedKey).toBe('channel:30');
    model.openAdjacent(-1);
    expect(model.getSnapshot().selectedKey).toBe('group:20');
  });

  it('ending the workspace closes the connection and drops a late list', async () => {
    const late = deferred<never[]>();
    const { model, services, connection } = await startWorkspace([anna]);
    services.loadDialogList.mockImplementation(() => late.promise);
    void model.reload();
    model.dispose();
    late.resolve([]);
    await flush();
    expect(connection.closed).toBe(true);
    expect(model.getSnapshot().dialogs).toHaveLength(1);
  });

  it('deleting the account uses the session token, then signs out', async () => {
    const { model, services, signOut } = await startWorkspace([]);
    await model.deleteAccount('QIR-KEY');
    expect(services.deleteAccount).toHaveBeenCalledWith('tok', 'QIR-KEY');
    expect(signOut).toHaveBeenCalled();
  });
});

describe('open direct and secret chats', () => {
  it('a created group is selected once the reloaded list holds it', async () => {
    const made = dialog({ id: '900', kind: 'group', title: 'Новая', lastTs: 1 });
    const { model, services } = await startWorkspace([anna, team]);
    services.loadDialogList.mockResolvedValue([anna, team, made]);
    model.newChat.open('group');
    model.newChat.setName('Новая');
    await model.newChat.create();
    await flush();
    expect(model.getSnapshot()).toMatchObject({ selectedKey: 'group:900', section: 'chats' });
    expect(model.getSnapshot().openDialog?.id).toBe('900');
    expect(services.loadHistory).toHaveBeenLastCalledWith('1', made);
  });

  it('opens the direct chat found by its peer after the reload', async () => {
    const { model, services } = await startWorkspace([team], (s) => s.openDirectChat.mockResolvedValue('77'));
    services.loadDialogList.mockResolvedValue([team, anna]);
    model.newChat.open('direct');
    await model.openDirect('10');
    expect(model.getSnapshot()).toMatchObject({ selectedKey: 'direct:10', section: 'chats', tab: 'chat' });
    expect(model.newChat.getSnapshot().kind).toBeNull();
  });

  it('fails with its text when the reloaded list does not hold the chat, and the dialog stays open', async () => {
    const { model } = await startWorkspace([team]);
    model.newChat.open('direct');
    await model.newChat.openDirect('10');
    expect(model.getSnapshot().errorLine).toBe('Личный чат не удалось открыть.');
    expect(model.newChat.getSnapshot().kind).toBe('direct');
  });

  it('opens the secret chat with the user', async () => {
    const secret = dialog({ id: '10', kind: 'secret', members: '1,10' });
    const { model, services } = await startWorkspace([team]);
    services.loadDialogList.mockResolvedValue([team, secret]);
    await model.openSecret('10');
    expect(services.ensureSecretSession).toHaveBeenCalledWith('1', '10');
    expect(model.getSnapshot().selectedKey).toBe('secret:10');
  });
});

describe('catching up after a reconnection', () => {
  const annaLater = { ...anna, subtitle: 'Пока вас не было', lastTs: 400, unread: 1 };

  it('fetches the list and the open thread again in place, never on the first connect', async () => {
    const { model, services, connection } = await startWorkspace([anna, team], (s) => {
      s.loadHistory.mockResolvedValue([message({ id: 'h1', createdAt: 10 })]);
    });
    expect(services.loadDialogList).toHaveBeenCalledTimes(1);
    expect(services.loadHistory).toHaveBeenCalledTimes(1);
    services.loadDialogList.mockResolvedValue([team, annaLater]);
    services.loadHistory.mockResolvedValue([message({ id: 'h1', createdAt: 10 }), message({ id: 'missed', createdAt: 20 })]);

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
    history.resolve([message({ id: 'missed', createdAt: NOW })]);
    await flush();
    expect(model.getSnapshot().thread.messages.map((m) => m.id)).toEqual(['missed', 'live']);
  });

  it('leaves the list and the thread as they were when the fetches fail, with no error shown', async () => {
    const { model, services, connection } = await startWorkspace([anna, team], (s) => {
      s.loadHistory.mockResolvedValue([message({ id: 'h1' })]);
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
    history.resolve([message({ id: 'of anna' })]);
    await flush();
    expect(model.getSnapshot().thread).toMatchObject({ dialogKey: 'group:20', messages: [] });

    const calls = services.loadDialogList.mock.calls.length;
    model.dispose();
    connection.reconnect();
    expect(services.loadDialogList).toHaveBeenCalledTimes(calls);
  });
});
