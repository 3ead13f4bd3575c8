import { describe, expect, it } from 'vitest';
import { dialogKey, type Dialog } from '../../messaging/records';
import type { MarkName } from './paneContext';
import { dialog, flush, NOW, startWorkspace } from './testing/fakeWorkspace';

// The secret chat with user 3 and the group 3 share the id "3": everything per dialog goes by kind and id.
const secret = dialog({ id: '3', kind: 'secret', title: 'ID 3', members: '1,3', lastTs: 500 });
const group = dialog({ id: '3', kind: 'group', title: 'Группа 3', lastTs: 400 });
const other = dialog({ id: '9', title: 'Анна', members: '1,9', lastTs: 300 });

async function start() {
  let click: (payload: unknown) => void = () => undefined;
  const w = await startWorkspace([other, secret, group], (s) =>
    s.onNotificationClick.mockImplementation((handler: (payload: unknown) => void) => {
      click = handler;
      return () => undefined;
    }),
  );
  return { ...w, click: (payload: unknown) => click(payload) };
}

const marked = (model: Awaited<ReturnType<typeof start>>['model'], d: Dialog) => ({
  pin: model.isPinned(d),
  mute: model.isMuted(d),
  block: model.isBlocked(d),
});

describe('same-id dialogs of two kinds', () => {
  it.each<[MarkName, Dialog, Dialog]>([
    ['pin', secret, group],
    ['pin', group, secret],
    ['mute', secret, group],
    ['mute', group, secret],
    ['block', group, secret],
  ])('a %s mark of %o leaves the other kind alone', async (mark, target, twin) => {
    const { model } = await start();
    model.setMark(mark, target, true);
    expect(marked(model, target)[mark]).toBe(true);
    expect(marked(model, twin)[mark]).toBe(false);
  });

  it.each([
    ['the group', group, 'group:3'],
    ['the secret chat', secret, 'secret:3'],
  ])('a notification click opens %s, not its twin', async (_name, target, key) => {
    const { model, click } = await start();
    model.chooseDialog(other);
    click({ type: 'dialog', kind: target.kind, dialogId: target.id });
    await flush();
    expect(model.getSnapshot().selectedKey).toBe(key);
  });

  it('the notification of a group message names the group by kind, and its click opens the group', async () => {
    const { model, connection, services, click } = await start();
    model.chooseDialog(other);
    connection.fire('group:message', { id: '70', chanel: 'chat:3', sender_id: '5', text: 'в группе', created_at: NOW });
    const notice = services.showNotification.mock.calls[0][0];
    expect(notice).toMatchObject({ tag: 'dialog:group:3', payload: { kind: 'group', dialogId: '3' } });
    click(notice.payload);
    expect(model.getSnapshot().selectedKey).toBe('group:3');
  });

  it('unread counts and read marks stay with their own kind', async () => {
    const { model, connection } = await start();
    model.chooseDialog(other);
    connection.fire('group:message', { id: '71', chanel: 'chat:3', sender_id: '5', text: 'раз', created_at: NOW });
    connection.fire('secret:message', { sender_id: '3', receiver_id: '1', created_at: NOW + 1 });
    connection.fire('secret:message', { sender_id: '3', receiver_id: '1', created_at: NOW + 2 });
    await flush();
    const unread = () => Object.fromEntries(model.getSnapshot().dialogs.map((d) => [dialogKey(d), d.unread]));
    expect(unread()).toMatchObject({ 'group:3': 1, 'secret:3': 2 });
    connection.fire('secret:read', { peer_id: '3' });
    expect(unread()).toMatchObject({ 'group:3': 1, 'secret:3': 0 });
  });

  it('a payload without a kind still opens a dialog with that id', async () => {
    const { model, click } = await start();
    model.chooseDialog(other);
    click({ type: 'dialog', dialogId: '3' });
    expect(['secret:3', 'group:3']).toContain(model.getSnapshot().selectedKey);
  });
});
