import { describe, expect, it, vi } from 'vitest';
import { isNarrowWidth, openDialogOnScreen, shownColumns, type LayoutInput } from './layoutRules';
import { CHANNEL_NOT_IN_LIST } from './navigation';
import { dialog, flush, NOW, startWorkspace, type FakeServices } from './testing/fakeWorkspace';

const anna = dialog({ id: '10', title: 'Анна', members: '1,10', lastTs: 300 });
const team = dialog({ id: '20', kind: 'group', title: 'Команда', members: '1,10,30', lastTs: 200 });

describe('isNarrowWidth', () => {
  it.each([
    [500, true],
    [679, true],
    [680, false],
    [1280, false],
    [0, false],
    [Number.NaN, false],
  ])('%s px → %s', (width, narrow) => {
    expect(isNarrowWidth(width)).toBe(narrow);
  });
});

describe('shownColumns', () => {
  const base: LayoutInput = { narrow: true, column: 'list', section: 'chats', hasOpenDialog: true };
  it.each<[string, Partial<LayoutInput>, { list: boolean; pane: boolean }]>([
    ['wide: both, whatever the column', { narrow: false, column: 'list' }, { list: true, pane: true }],
    ['wide with nothing open: both', { narrow: false, hasOpenDialog: false }, { list: true, pane: true }],
    ['narrow, list chosen', {}, { list: true, pane: false }],
    ['narrow, an open dialog', { column: 'pane' }, { list: false, pane: true }],
    ['narrow, pane asked but no dialog open', { column: 'pane', hasOpenDialog: false }, { list: true, pane: false }],
    ['narrow, settings with an empty list', { column: 'pane', section: 'settings', hasOpenDialog: false }, { list: false, pane: true }],
    ['narrow, profile', { column: 'pane', section: 'account' }, { list: false, pane: true }],
  ])('%s', (_, input, shown) => {
    expect(shownColumns({ ...base, ...input })).toEqual(shown);
  });
});

describe('openDialogOnScreen', () => {
  it.each<[Partial<LayoutInput>, boolean]>([
    [{ narrow: false, column: 'list', section: 'chats' }, true],
    [{ narrow: false, column: 'pane', section: 'settings' }, false],
    [{ narrow: false, column: 'pane', section: 'account' }, false],
    [{ narrow: true, column: 'list', section: 'chats' }, false],
    [{ narrow: true, column: 'pane', section: 'chats' }, true],
    [{ narrow: true, column: 'pane', section: 'settings' }, false],
  ])('%o → %s', (input, onScreen) => {
    expect(openDialogOnScreen({ narrow: true, column: 'list', section: 'chats', ...input })).toBe(onScreen);
  });
});

/** A workspace whose window width the test sets. */
async function startSized(width: number, list = [anna, team]) {
  let report: (width: number) => void = () => undefined;
  const unwatch = vi.fn();
  const started = await startWorkspace(list, (services: FakeServices) => {
    (services as { watchWidth?: unknown }).watchWidth = vi.fn((onWidth: (width: number) => void) => {
      report = onWidth;
      onWidth(width);
      return unwatch;
    });
  });
  const layout = () => {
    const s = started.model.getSnapshot();
    const shown = shownColumns({ narrow: s.narrow, column: s.column, section: s.section, hasOpenDialog: s.openDialog !== null });
    return shown.list && shown.pane ? 'both' : shown.pane ? 'pane' : 'list';
  };
  return { ...started, resize: (w: number) => report(w), unwatch, layout };
}

describe('narrow window', () => {
  it('follows the window width and stops listening when disposed', async () => {
    const { model, resize, unwatch, layout } = await startSized(1280);
    expect(model.getSnapshot().narrow).toBe(false);
    expect(layout()).toBe('both');
    resize(500);
    expect(model.getSnapshot().narrow).toBe(true);
    resize(900);
    expect(layout()).toBe('both');
    model.dispose();
    expect(unwatch).toHaveBeenCalledTimes(1);
  });

  it('starts on the list although the first dialog is open; a row opens the pane; back returns to the list', async () => {
    const { model, layout, services } = await startSized(500);
    expect(model.getSnapshot().openDialog?.id).toBe('10');
    expect(layout()).toBe('list');
    model.chooseDialog(team);
    expect(layout()).toBe('pane');
    expect(model.getSnapshot().openDialog?.id).toBe('20');
    expect(model.backToList()).toBe(true);
    expect(layout()).toBe('list');
    // The dialog stays open (and loaded once): choosing it again shows it without a reload.
    expect(model.getSnapshot().openDialog?.id).toBe('20');
    model.chooseDialog(team);
    expect(layout()).toBe('pane');
    expect(services.loadHistory).toHaveBeenCalledTimes(2);
    model.backToList();
    expect(model.backToList()).toBe(false);
  });

  it('settings and profile come up full width; back closes them; Ctrl+K (section chats) shows the list', async () => {
    const { model, layout } = await startSized(500);
    model.setSideMenu(true);
    model.setSection('settings');
    expect(layout()).toBe('pane');
    expect(model.getSnapshot().sideMenuOpen).toBe(false);
    expect(model.backToList()).toBe(true);
    expect(model.getSnapshot().section).toBe('chats');
    expect(layout()).toBe('list');
    model.setSection('account');
    expect(layout()).toBe('pane');
    model.setSection('chats');
    expect(layout()).toBe('list');
  });

  it('opening a dialog from a pane or a notification shows it; a kind not in the list stays on the list', async () => {
    const { model, layout } = await startSized(500);
    model.openDialogByKind('channel', '99');
    expect(layout()).toBe('list');
    expect(model.getSnapshot().errorLine).toBe(CHANNEL_NOT_IN_LIST);
    model.openDialog('20');
    expect(layout()).toBe('pane');
    expect(model.getSnapshot().openDialog?.id).toBe('20');
  });

  it('when the dialog shown alone goes away, the list comes back instead of another dialog', async () => {
    const { model, layout } = await startSized(500);
    model.chooseDialog(team);
    model.removeDialog('group:20');
    expect(layout()).toBe('list');
    expect(model.getSnapshot().openDialog?.id).toBe('10');
  });

  it('an empty list keeps the list column even when a dialog was asked for', async () => {
    const { model, layout } = await startSized(500, []);
    model.openDialog('10');
    expect(layout()).toBe('list');
  });

  it('a wide window has nothing to go back from', async () => {
    const { model } = await startSized(1280);
    model.setSection('settings');
    expect(model.backToList()).toBe(false);
    expect(model.getSnapshot().section).toBe('settings');
  });

  it('a message for the open dialog hidden behind the list counts as unread and notifies; opening it loads it again', async () => {
    const { model, connection, services } = await startSized(500);
    expect(model.getSnapshot().openDialog?.id).toBe('10');
    connection.fire('new message', { id: 'd1', from: '10', to: '1', text: 'Ты тут?', created_at: NOW - 1000 });
    expect(model.getSnapshot().dialogs.find((d) => d.id === '10')?.unread).toBe(1);
    expect(services.showNotification).toHaveBeenCalledTimes(1);
    expect(model.getSnapshot().thread.messages.map((m) => m.text)).toEqual(['Ты тут?']);
    expect(services.loadHistory).toHaveBeenCalledTimes(1);
    model.chooseDialog(anna);
    await flush();
    expect(services.loadHistory).toHaveBeenCalledTimes(2);
    // On screen now: the next message is read at once and raises nothing.
    connection.fire('new message', { id: 'd2', from: '10', to: '1', text: 'Вижу', created_at: NOW - 500 });
    expect(model.getSnapshot().dialogs.find((d) => d.id === '10')?.unread).toBe(0);
    expect(services.showNotification).toHaveBeenCalledTimes(1);
  });
});
