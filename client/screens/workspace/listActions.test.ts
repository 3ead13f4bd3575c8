import { describe, expect, it } from 'vitest';
import { MUTE_FOREVER_MS } from '../../messaging/dialogs';
import { ACTION_FAILED, MUTE_DAYS_MS, MUTE_HOUR_MS } from './listActions';
import { dialog, startWorkspace, NOW } from './testing/fakeWorkspace';

const anna = dialog({ id: '10', title: 'Анна', members: '1,10', lastTs: 300, unread: 2 });
const team = dialog({ id: '20', kind: 'group', title: 'Команда', lastTs: 200, isPinned: true });
const news = dialog({ id: '30', kind: 'channel', title: 'Новости', lastTs: 100 });
const secret = dialog({ id: '55', kind: 'secret', title: 'ID 55', members: '1,55', lastTs: 50 });
const all = [anna, team, news, secret];

describe('dialog menu', () => {
  it('mute moves the dialog into the archive layer; unmute inside the layer brings it back', async () => {
    const { model, services } = await startWorkspace(all);
    model.actions.openMenu(news, 0, 0);
    await model.actions.menuToggleMute();
    expect(services.muteDialogs).toHaveBeenCalledWith('1', [{ id: '30', kind: 'channel', mute_until_ms: MUTE_FOREVER_MS }]);
    expect(model.getSnapshot()).toMatchObject({ notice: 'Уведомления выключены', dialogMenu: null });
    expect(model.rows().map((d) => d.id)).not.toContain('30');
    model.toggleArchive();
    expect(model.rows().map((d) => d.id)).toEqual(['30']);
    model.actions.openMenu(news, 0, 0);
    await model.actions.menuToggleMute();
    expect(services.muteDialogs).toHaveBeenLastCalledWith('1', [{ id: '30', kind: 'channel', mute_until_ms: null }]);
    expect(model.rows()).toEqual([]);
  });

  it('a failed request changes nothing and leaves the menu open', async () => {
    const { model, services } = await startWorkspace(all);
    services.pinDialogs.mockRejectedValue(new Error('http_500'));
    model.actions.openMenu(team, 5, 6);
    await model.actions.menuTogglePin();
    const s = model.getSnapshot();
    expect(s.marks.pin).toEqual({});
    expect(s.dialogMenu?.dialog.id).toBe('20');
    expect(s.notice).toBe('');
    expect(s.errorLine).toBe(ACTION_FAILED);
    expect(s.actionBusy).toBe(false);
  });

  it('unpinning a server pin keeps it unpinned and sorted with the others', async () => {
    const { model } = await startWorkspace(all);
    model.actions.openMenu(team, 0, 0);
    await model.actions.menuTogglePin();
    expect(model.getSnapshot().notice).toBe('Закрепление снято');
    expect(model.rows().map((d) => d.id)).toEqual(['10', '20', '30', '55']);
  });

  it('read / unread only changes the badge here', async () => {
    const { model, services } = await startWorkspace(all);
    model.actions.openMenu(anna, 0, 0);
    model.actions.menuToggleRead();
    expect(model.getSnapshot().dialogs.find((d) => d.id === '10')?.unread).toBe(0);
    expect(model.getSnapshot().notice).toBe('Чат отмечен как прочитанный');
    model.actions.openMenu(anna, 0, 0);
    model.actions.menuToggleRead();
    expect(model.getSnapshot().dialogs.find((d) => d.id === '10')?.unread).toBe(1);
    expect(services.pinDialogs).not.toHaveBeenCalled();
  });

  it('delete asks with the title; declining keeps everything; deleting the open dialog opens the first', async () => {
    const { model, services } = await startWorkspace(all);
    services.confirm.mockReturnValueOnce(false);
    model.actions.openMenu(anna, 0, 0);
    await model.actions.menuDelete();
    expect(services.confirm).toHaveBeenCalledWith('Удалить чат "Анна"?');
    expect(services.deleteDialog).not.toHaveBeenCalled();
    await model.actions.menuDelete();
    expect(services.deleteDialog).toHaveBeenCalledWith('1', anna);
    expect(model.getSnapshot()).toMatchObject({ selectedKey: 'group:20', notice: 'Чат удалён' });
    expect(services.loadHistory).toHaveBeenLastCalledWith('1', team);
  });

  it('archive flags the dialog into the archive layer; unarchive brings it back', async () => {
    const { model, services } = await startWorkspace(all);
    model.actions.openMenu(news, 0, 0);
    await model.actions.menuArchive();
    expect(services.archiveDialogs).toHaveBeenCalledWith('1', [{ id: '30', kind: 'channel' }]);
    expect(model.getSnapshot().notice).toBe('Чат перемещён в архив');
    model.toggleArchive();
    expect(model.rows().map((d) => d.id)).toEqual(['30']);
    model.actions.openMenu(news, 0, 0);
    await model.actions.menuUnarchive();
    expect(services.unarchiveDialogs).toHaveBeenCalledWith('1', [{ id: '30', kind: 'channel' }]);
    expect(model.rows()).toEqual([]);
  });
});

describe('bulk actions', () => {
  async function withSelection(keys: string[]) {
    const started = await startWorkspace(all);
    for (const key of keys) started.model.actions.toggleKey(key);
    return started;
  }

  it('only secret dialogs selected: the count shows them, every action sends and asks nothing', async () => {
    const { model, services } = await withSelection(['secret:55']);
    expect(model.getSnapshot().selectedKeys).toHaveLength(1);
    model.actions.openMuteSheet();
    await model.actions.bulkPin();
    await model.actions.bulkBlock();
    await model.actions.bulkArchive();
    await model.actions.bulkDelete();
    await model.actions.bulkMute('forever');
    expect(model.getSnapshot().muteSheetOpen).toBe(false);
    expect(services.confirm).not.toHaveBeenCalled();
    for (const call of [services.pinDialogs, services.blockDialogs, services.archiveDialogs, services.deleteDialog, services.muteDialogs]) {
      expect(call).not.toHaveBeenCalled();
    }
    expect(model.getSnapshot().dialogs).toHaveLength(4);
  });

  it('pin: one unpinned among them pins all; a pinned selection is unpinned', async () => {
    const { model, services } = await withSelection(['group:20', 'direct:10', 'secret:55']);
    await model.actions.bulkPin();
    expect(services.confirm).toHaveBeenCalledWith('Изменить закреп для 2 чатов?');
    expect(services.pinDialogs).toHaveBeenCalledWith('1', [
      { id: '20', kind: 'group', pin: true },
      { id: '10', kind: 'direct', pin: true },
    ]);
    expect(model.getSnapshot()).toMatchObject({ notice: 'Чаты закреплены', selectedKeys: [], selectionMode: false });
    model.actions.toggleKey('group:20');
    model.actions.toggleKey('direct:10');
    await model.actions.bulkPin();
    expect(services.pinDialogs).toHaveBeenLastCalledWith('1', [
      { id: '10', kind: 'direct', pin: false },
      { id: '20', kind: 'group', pin: false },
    ]);
    expect(model.getSnapshot().notice).toBe('Закрепление снято');
  });

  it.each([
    ['hour', NOW + MUTE_HOUR_MS, 'Уведомления изменены'],
    ['days', NOW + MUTE_DAYS_MS, 'Уведомления изменены'],
    ['forever', MUTE_FOREVER_MS, 'Уведомления изменены'],
  ] as const)('mute for %s moves the selection into the archive layer', async (choice, until, notice) => {
    const { model, services } = await withSelection(['direct:10', 'channel:30']);
    model.actions.openMuteSheet();
    await model.actions.bulkMute(choice);
    expect(services.muteDialogs).toHaveBeenCalledWith('1', [
      { id: '10', kind: 'direct', mute_until_ms: until },
      { id: '30', kind: 'channel', mute_until_ms: until },
    ]);
    expect(model.getSnapshot()).toMatchObject({ muteSheetOpen: false, notice, selectedKeys: [] });
    expect(model.rows().map((d) => d.id)).toEqual(['20', '55']);
  });

  it('unmute of an all-muted selection sends null and brings them back', async () => {
    const { model, services } = await withSelection(['direct:10']);
    model.setMark('mute', anna, true);
    expect(model.actions.summary().allMuted).toBe(true);
    await model.actions.bulkMute('unmute');
    expect(services.muteDialogs).toHaveBeenCalledWith('1', [{ id: '10', kind: 'direct', mute_until_ms: null }]);
    expect(model.getSnapshot().notice).toBe('Уведомления включены');
    expect(model.rows().map((d) => d.id)).toContain('10');
  });

  it('a failed mute keeps the sheet, the selection and the marks', async () => {
    const { model, services } = await withSelection(['direct:10']);
    services.muteDialogs.mockRejectedValue(new Error('mute_http_500'));
    model.actions.openMuteSheet();
    await model.actions.bulkMute('hour');
    expect(model.getSnapshot()).toMatchObject({ muteSheetOpen: true, selectedKeys: ['direct:10'], notice: '', errorLine: ACTION_FAILED });
    expect(model.getSnapshot().marks.mute).toEqual({});
  });

  it('block: "Разблок." only when all are blocked; one unblocked blocks all', async () => {
    const { model, services } = await withSelection(['direct:10', 'channel:30']);
    model.setMark('block', anna, true);
    expect(model.actions.summary().allBlocked).toBe(false);
    await model.actions.bulkBlock();
    expect(services.confirm).toHaveBeenCalledWith('Заблокировать 2 чата?');
    expect(services.blockDialogs).toHaveBeenCalledWith('1', [
      { id: '10', kind: 'direct', block: true },
      { id: '30', kind: 'channel', block: true },
    ]);
    expect(model.getSnapshot().notice).toBe('Чаты заблокированы');
  });

  it('declining a confirmation keeps the selection', async () => {
    const { model, services } = await withSelection(['direct:10']);
    services.confirm.mockReturnValue(false);
    await model.actions.bulkArchive();
    expect(services.archiveDialogs).not.toHaveBeenCalled();
    expect(model.getSnapshot().selectedKeys).toEqual(['direct:10']);
  });

  it('archive and delete keep the selected secret chats in the list', async () => {
    const { model, services } = await withSelection(['direct:10', 'secret:55']);
    await model.actions.bulkArchive();
    expect(services.confirm).toHaveBeenCalledWith('Архивировать 1 чат? Они будут скрыты из основного списка.');
    expect(model.rows().map((d) => d.id)).toEqual(['20', '30', '55']);
    model.actions.toggleKey('group:20');
    model.actions.toggleKey('secret:55');
    await model.actions.bulkDelete();
    expect(services.confirm).toHaveBeenLastCalledWith('Удалить 1 чат?');
    expect(services.deleteDialog).toHaveBeenCalledTimes(1);
    expect(model.getSnapshot().dialogs.map((d) => d.id)).toEqual(['10', '30', '55']);
    expect(model.getSnapshot().notice).toBe('Чаты удалены');
  });

  it('delete runs one request after another and a failure midway changes nothing', async () => {
    const { model, services } = await withSelection(['direct:10', 'group:20', 'channel:30']);
    const order: string[] = [];
    let running = 0;
    services.deleteDialog.mockImplementation(async (_me: string, d: { id: string }) => {
      running += 1;
      expect(running).toBe(1);
      await Promise.resolve();
      running -= 1;
      order.push(d.id);
      if (d.id === '10') throw new Error('delete_http_500');
    });
    await model.actions.bulkDelete();
    // List order: the pinned group first, then the newest.
    expect(order).toEqual(['20', '10']);
    expect(model.getSnapshot().dialogs).toHaveLength(4);
    expect(model.getSnapshot().selectedKeys).toHaveLength(3);
    expect(model.getSnapshot().notice).toBe('');
  });
});
