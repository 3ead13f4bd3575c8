import { describe, expect, it } from 'vitest';
import { deferred } from '../../testing/deferred';
import { anna, dialog, flush, NOW, startWorkspace, team } from './testing/fakeWorkspace';

describe('shared operations of the pane context', () => {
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

  it('a server mute counts until a session mark says otherwise', async () => {
    const muted = dialog({ id: '10', muteUntilMs: NOW + 60_000 });
    const { model } = await startWorkspace([muted]);
    expect(model.isMuted(muted)).toBe(true);
    model.setMark('mute', muted, false);
    expect(model.isMuted(muted)).toBe(false);
  });

  it('deleting the account uses the session token, then signs out', async () => {
    const { model, services, signOut } = await startWorkspace([]);
    await model.deleteAccount('QIR-KEY');
    expect(services.deleteAccount).toHaveBeenCalledWith('tok', 'QIR-KEY');
    expect(signOut).toHaveBeenCalled();
  });
});

describe('the workspace as a whole', () => {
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
});
