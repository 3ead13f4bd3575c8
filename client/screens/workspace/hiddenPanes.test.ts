import { describe, expect, it } from 'vitest';
import { makeMessage } from '../../testing/messageFixtures';
import { anna, dialog, flush, NOW, startWorkspace, team } from './testing/fakeWorkspace';

const history = [
  makeMessage({ id: '101', text: 'первое', senderId: '30', createdAt: NOW - 3000 }),
  makeMessage({ id: '102', text: 'второе', senderId: '30', createdAt: NOW - 2000 }),
  makeMessage({ id: '103', text: 'третье', senderId: '30', createdAt: NOW - 1000 }),
];

async function groupBehindSettings(section: 'settings' | 'account') {
  const w = await startWorkspace([team, anna], (s) => s.loadHistory.mockResolvedValue(history));
  w.model.chooseDialog(team);
  await flush();
  w.model.setSection(section);
  await flush();
  return w;
}

const texts = (w: Awaited<ReturnType<typeof groupBehindSettings>>) =>
  w.model.getSnapshot().thread.messages.map((m) => [m.id, m.deletedAt ? 'удалено' : m.text, m.pinned]);

describe('the open thread while Settings or the profile is shown', () => {
  it.each(['settings', 'account'] as const)('edits, deletions, pins and new messages keep applying behind %s', async (section) => {
    const w = await groupBehindSettings(section);
    w.connection.fire('message:edited', { message_id: '101', text: 'первое, исправленное' });
    w.connection.fire('message:deleted', { message_id: '102', deleted_at: new Date(NOW).toISOString() });
    w.connection.fire('message:pinned', { message_id: '103', pinned: true });
    w.connection.fire('group:message', { id: '104', chanel: 'chat:20', sender_id: '30', text: 'новое', created_at: NOW });
    expect(texts(w)).toEqual([
      ['101', 'первое, исправленное', false],
      ['102', 'удалено', false],
      ['103', 'третье', true],
      ['104', 'новое', false],
    ]);
    expect(w.connection.leaveRoom).not.toHaveBeenCalled();
    expect(w.connection.joinRoom).toHaveBeenCalledWith('chat:20');
  });

  it('a message behind Settings counts as unread and notifies; coming back shows it at once and reads it', async () => {
    const w = await groupBehindSettings('settings');
    w.connection.fire('group:message', { id: '104', chanel: 'chat:20', sender_id: '30', text: 'новое', created_at: NOW });
    expect(w.model.getSnapshot().dialogs.find((d) => d.id === '20')?.unread).toBe(1);
    expect(w.services.showNotification).toHaveBeenCalledTimes(1);
    const loads = w.services.loadHistory.mock.calls.length;
    w.services.loadHistory.mockResolvedValue([...history, makeMessage({ id: '104', text: 'новое', senderId: '30', createdAt: NOW })]);
    w.model.setSection('chats');
    const back = w.model.getSnapshot().thread;
    expect(back).toMatchObject({ dialogKey: 'group:20', loading: false });
    expect(back.messages.map((m) => m.id)).toEqual(['101', '102', '103', '104']);
    await flush();
    expect(w.services.loadHistory).toHaveBeenCalledTimes(loads + 1);
    expect(w.services.markDialogRead).toHaveBeenLastCalledWith('1', expect.objectContaining({ id: '20', kind: 'group' }), 0);
    expect(w.model.getSnapshot().dialogs.find((d) => d.id === '20')?.unread).toBe(0);
    expect(w.model.getSnapshot().thread.messages.map((m) => m.id)).toEqual(['101', '102', '103', '104']);
  });

  it('coming back with nothing unread asks nothing', async () => {
    const w = await groupBehindSettings('settings');
    const loads = w.services.loadHistory.mock.calls.length;
    w.model.setSection('chats');
    await flush();
    expect(w.services.loadHistory).toHaveBeenCalledTimes(loads);
  });

  it('the peer typing in the open direct chat is followed behind Settings', async () => {
    const w = await startWorkspace([anna]);
    w.model.setSection('settings');
    w.connection.fire('user typing', { from: '10' });
    expect(w.model.openThread.getSnapshot().peerTyping).toBe(true);
    w.model.setSection('chats');
    expect(w.model.openThread.getSnapshot().peerTyping).toBe(true);
  });
});

describe('reads on another device or window', () => {
  const secret = dialog({ id: '55', kind: 'secret', members: '1,55', unread: 2, lastTs: 50 });
  const unreadOf = (w: Awaited<ReturnType<typeof startWorkspace>>) =>
    Object.fromEntries(w.model.getSnapshot().dialogs.map((d) => [`${d.kind}:${d.id}`, d.unread]));

  it.each([
    ['a group', { kind: 'group', id: '20', chat_id: '20', peer_id: null, last_read_message_id: '7' }, 'group:20'],
    ['a direct chat, by its id', { kind: 'direct', id: '10', chat_id: '10', peer_id: '10', last_read_message_id: '7' }, 'direct:10'],
    ['a direct chat, by its peer', { kind: 'direct', id: '999', chat_id: '999', peer_id: '10', last_read_message_id: '7' }, 'direct:10'],
    ['a secret chat', { kind: 'secret', id: '3', peer_id: '55', up_to_index: 4 }, 'secret:55'],
  ])('%s loses its unread badge, and only that one', async (_name, payload, key) => {
    const w = await startWorkspace([{ ...anna, unread: 3 }, { ...team, unread: 5 }, secret]);
    w.model.setSection('settings');
    const before = unreadOf(w);
    w.connection.fire('dialog:read', payload);
    expect(unreadOf(w)).toEqual({ ...before, [key]: 0 });
  });

  it('a read of another kind with the same id changes nothing', async () => {
    const w = await startWorkspace([anna, { ...team, unread: 5 }]);
    w.connection.fire('dialog:read', { kind: 'channel', id: '20', chat_id: '20', peer_id: null });
    expect(unreadOf(w)).toEqual({ 'direct:10': 0, 'group:20': 5 });
  });
});
