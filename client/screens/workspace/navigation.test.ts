import { describe, expect, it } from 'vitest';
import { CHANNEL_NOT_IN_LIST, DIRECT_NOT_OPENED, GROUP_NOT_IN_LIST } from './navigation';
import { anna, dialog, news, startWorkspace, team } from './testing/fakeWorkspace';

describe('choosing what the workspace shows', () => {
  it('open by kind and id reports a group or channel missing from the list', async () => {
    const { model } = await startWorkspace([anna, team]);
    model.openDialogByKind('channel', '20');
    expect(model.getSnapshot().errorLine).toBe(CHANNEL_NOT_IN_LIST);
    model.openDialogByKind('group', '99');
    expect(model.getSnapshot().errorLine).toBe(GROUP_NOT_IN_LIST);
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
});

describe('open direct and secret chats', () => {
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
    expect(model.getSnapshot().errorLine).toBe(DIRECT_NOT_OPENED);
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
