import { describe, expect, it } from 'vitest';
import { SECRET_PREVIEW } from './incoming';
import { dialog, flush, startWorkspace, NOW } from './testing/fakeWorkspace';

const anna = dialog({ id: '10', title: 'Анна', members: '1,10', lastTs: 300, avatarUrl: 'https://x/anna.png' });
const team = dialog({ id: '20', kind: 'group', title: 'Команда', members: '1,10,30', lastTs: 200, unread: 2 });
const news = dialog({ id: '30', kind: 'channel', title: 'Новости', lastTs: 100 });
const at = NOW - 5000;

describe('incoming messages', () => {
  it('a group message updates the row, moves it up, raises unread and notifies with the sender', async () => {
    const { model, connection, services } = await startWorkspace([anna, team, news]);
    connection.fire('group:message', {
      id: 'g1',
      chanel: 'chat:20',
      sender_id: '30',
      sender_login: 'vera',
      text: 'Всем привет',
      created_at: at,
      avatar_url: '/avatars/v.png',
    });
    const s = model.getSnapshot();
    expect(s.dialogs[0]).toMatchObject({ id: '20', subtitle: 'Всем привет', unread: 3, lastTs: at, subtitleKind: 'text' });
    expect(s.senders['30']).toEqual({ name: 'vera', avatarUrl: expect.stringMatching(/\/avatars\/v\.png$/) });
    expect(services.showNotification).toHaveBeenCalledWith({
      title: 'Команда',
      body: 'vera: Всем привет',
      icon: expect.stringMatching(/v\.png$/),
      tag: 'dialog:group:20',
      payload: { type: 'dialog', kind: 'group', dialogId: '20' },
    });
  });

  it('the open dialog in a visible focused window: unread stays 0, merged, no notification', async () => {
    const { model, connection, services } = await startWorkspace([anna, team]);
    connection.fire('new message', { id: 'd1', from: '10', to: '1', text: 'Как ты?', created_at: at });
    const s = model.getSnapshot();
    expect(s.dialogs[0]).toMatchObject({ id: '10', unread: 0, subtitle: 'Как ты?' });
    expect(s.thread.messages).toEqual([expect.objectContaining({ id: 'd1', avatarUrl: 'https://x/anna.png' })]);
    expect(services.showNotification).not.toHaveBeenCalled();
  });

  it('the open dialog in a hidden or unfocused window still notifies, with the bare text for a direct chat', async () => {
    const { connection, services } = await startWorkspace([anna], (s) => s.pageActive.mockReturnValue(false));
    connection.fire('new message', { id: 'd1', from: '10', to: '1', text: 'Ты тут?', created_at: at });
    expect(services.showNotification).toHaveBeenCalledWith(
      expect.objectContaining({ title: 'Анна', body: 'Ты тут?', icon: 'https://x/anna.png' }),
    );
  });

  it('an own message from another device raises unread of a closed dialog but no notification', async () => {
    const { model, connection, services } = await startWorkspace([anna, team]);
    connection.fire('group:message', { id: 'o1', chanel: 'chat:20', sender_id: '1', text: 'моё', created_at: at });
    expect(model.getSnapshot().dialogs.find((d) => d.id === '20')?.unread).toBe(3);
    expect(services.showNotification).not.toHaveBeenCalled();
  });

  it('a muted dialog raises no notification', async () => {
    const { model, connection, services } = await startWorkspace([anna, team]);
    model.setMark('mute', team, true);
    connection.fire('group:message', { id: 'x', chanel: 'chat:20', sender_id: '30', text: 'тихо' });
    expect(services.showNotification).not.toHaveBeenCalled();
  });

  it('a message for a group the list lacks even after a refresh changes nothing', async () => {
    const { model, connection, services } = await startWorkspace([anna, team]);
    const before = model.getSnapshot().dialogs;
    connection.fire('group:message', { id: 'u', chanel: 'chat:99', sender_id: '30', text: 'кто здесь' });
    await flush();
    expect(services.loadDialogList).toHaveBeenCalledTimes(2);
    expect(model.getSnapshot().dialogs).toEqual(before);
    expect(services.showNotification).not.toHaveBeenCalled();
  });

  it('looks a sender without avatar up once while the lookup runs, and fills the thread', async () => {
    let answer!: (card: { id: string; login: string; avatarUrl: string | null }) => void;
    const { model, connection, services } = await startWorkspace([team], (s) =>
      s.lookupUser.mockImplementation(() => new Promise((resolve) => (answer = resolve))),
    );
    connection.fire('group:message', { id: 'a', chanel: 'chat:20', sender_id: '30', text: '1', created_at: at });
    connection.fire('group:message', { id: 'b', chanel: 'chat:20', sender_id: '30', text: '2', created_at: at + 1 });
    expect(services.lookupUser).toHaveBeenCalledTimes(1);
    answer({ id: '30', login: 'vera', avatarUrl: 'https://x/v.png' });
    await flush();
    expect(model.getSnapshot().thread.messages.map((m) => [m.senderName, m.avatarUrl])).toEqual([
      ['vera', 'https://x/v.png'],
      ['vera', 'https://x/v.png'],
    ]);
    connection.fire('group:message', { id: 'c', chanel: 'chat:20', sender_id: '30', text: '3', created_at: at + 2 });
    expect(model.getSnapshot().thread.messages[2].avatarUrl).toBe('https://x/v.png');
  });

  it('an archived chat stays archived when a message arrives', async () => {
    const archived = dialog({ id: '40', kind: 'channel', archived: true, lastTs: 1 });
    const { model, connection } = await startWorkspace([anna, archived]);
    connection.fire('channel:message', { id: 'p', chanel: 'channel:40', sender_id: '5', text: 'пост', created_at: at });
    expect(model.getSnapshot().dialogs.find((d) => d.id === '40')).toMatchObject({ archived: true, subtitle: 'пост', unread: 1 });
    expect(model.rows().map((d) => d.id)).toEqual(['10']);
  });
});

describe('secret announcements', () => {
  it('an unknown peer gets a new row at the top and a notification', async () => {
    const { model, connection, services } = await startWorkspace([anna]);
    connection.fire('secret:message', { sender_id: '55', receiver_id: '1', created_at: NOW });
    await flush();
    const first = model.getSnapshot().dialogs[0];
    expect(first).toMatchObject({
      id: '55',
      kind: 'secret',
      title: 'ID 55',
      subtitle: SECRET_PREVIEW,
      unread: 1,
      members: '1,55',
      lastTs: NOW,
      isPinned: false,
    });
    expect(services.showNotification).toHaveBeenCalledWith({
      title: 'Секретный чат',
      body: SECRET_PREVIEW,
      icon: null,
      tag: 'dialog:secret:55',
      payload: { type: 'dialog', kind: 'secret', dialogId: '55' },
    });
  });

  it('an own message names the receiver as peer; the open secret chat is reloaded and counts as seen', async () => {
    const secret = dialog({ id: '55', kind: 'secret', members: '1,55', lastTs: 500, unread: 0 });
    const { model, connection, services } = await startWorkspace([secret, anna]);
    expect(services.loadHistory).toHaveBeenCalledTimes(1);
    connection.fire('secret:message', { sender_id: '1', receiver_id: '55', created_at: NOW });
    await flush();
    expect(model.getSnapshot().dialogs[0]).toMatchObject({ id: '55', unread: 0 });
    expect(services.loadHistory).toHaveBeenCalledTimes(2);
    expect(services.showNotification).not.toHaveBeenCalled();
  });

  it('an empty peer is ignored', async () => {
    const { model, connection } = await startWorkspace([anna]);
    connection.fire('secret:message', { sender_id: '1', receiver_id: '' });
    await flush();
    expect(model.getSnapshot().dialogs).toHaveLength(1);
  });

  it('read clears the unread count; a deleted open secret chat empties the thread and opens the first dialog', async () => {
    const secret = dialog({ id: '55', kind: 'secret', members: '1,55', lastTs: 500, unread: 4 });
    const { model, connection, services } = await startWorkspace([secret, anna]);
    connection.fire('secret:read', { peer_id: '55' });
    expect(model.getSnapshot().dialogs[0].unread).toBe(0);
    connection.fire('secret:chat_deleted', { peer_id: '55' });
    await flush();
    expect(model.getSnapshot().dialogs.map((d) => d.id)).toEqual(['10']);
    expect(model.getSnapshot().thread.dialogKey).toBe('direct:10');
    expect(services.loadHistory).toHaveBeenLastCalledWith('1', anna);
  });
});
