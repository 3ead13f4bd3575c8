import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../core/keyStore';
import { dialog, fakeServices, flush } from './testing/fakeWorkspace';
import { WorkspaceView } from './WorkspaceView';

const SESSION: SessionRecord = { token: 't', userId: '1', login: 'anna', idNew: null, key: null };

const list = [
  dialog({ id: '10', title: 'Борис', members: '1,10', lastTs: 300 }),
  dialog({ id: '20', kind: 'group', title: 'Команда', members: '1,10,30', lastTs: 200 }),
];

afterEach(cleanup);

/** Mounts the workspace at `width`; the returned function resizes the window. */
async function mount(width: number) {
  const services = fakeServices(list);
  let report: (width: number) => void = () => undefined;
  (services as { watchWidth?: unknown }).watchWidth = (onWidth: (width: number) => void) => {
    report = onWidth;
    onWidth(width);
    return () => undefined;
  };
  render(<WorkspaceView session={SESSION} onSignOut={vi.fn()} theme="light" onThemeChange={vi.fn()} services={services} />);
  await act(flush);
  return (next: number) => act(() => report(next));
}

const layout = () => document.querySelector('[data-screen="signed-in"]')?.getAttribute('data-layout');
const backButton = () => screen.queryByRole('button', { name: 'Назад' });
const row = (key: string) => document.querySelector<HTMLElement>(`[data-dialog-key="${key}"]`)!;

describe('workspace on a narrow window', () => {
  it('shows the list, then the opened dialog alone with a back button; back returns focus to its row', async () => {
    await mount(500);
    expect(layout()).toBe('list');
    expect(backButton()).toBeNull();
    fireEvent.click(row('group:20'));
    expect(layout()).toBe('pane');
    expect(document.querySelector('.conv-header__title')?.textContent).toBe('Команда');
    const back = backButton()!;
    expect(back.getAttribute('title')).toBe('Назад');
    expect(document.activeElement).toBe(back);
    fireEvent.click(back);
    expect(layout()).toBe('list');
    expect(document.activeElement).toBe(row('group:20'));
  });

  it('Esc closes an open menu first, then goes back to the list', async () => {
    await mount(500);
    fireEvent.click(row('direct:10'));
    fireEvent.click(screen.getByRole('button', { name: 'Ещё' }));
    expect(screen.getByRole('menu', { name: 'Меню диалога' })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu', { name: 'Меню диалога' })).toBeNull();
    expect(layout()).toBe('pane');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(layout()).toBe('list');
  });

  it('settings from the side menu come up alone; back leaves them', async () => {
    await mount(500);
    fireEvent.click(screen.getByRole('button', { name: 'Меню' }));
    fireEvent.click(screen.getByText('Настройки'));
    expect(layout()).toBe('pane');
    fireEvent.click(backButton()!);
    expect(layout()).toBe('list');
    fireEvent.click(row('direct:10'));
    expect(document.querySelector('.conv-header__title')?.textContent).toBe('Борис');
  });

  it.each([
    ['the list search', () => screen.getByRole('searchbox', { name: 'Поиск по чатам' }), 'search'],
    ['the message box of the open dialog', () => screen.getByRole('textbox', { name: 'Сообщение' }), 'row'],
  ] as const)('a window narrowed to the list with the focus in %s keeps it on screen', async (_what, focused, expected) => {
    const resize = await mount(1280);
    expect(layout()).toBe('both');
    const search = screen.getByRole('searchbox', { name: 'Поиск по чатам' });
    focused().focus();
    resize(500);
    expect(layout()).toBe('list');
    expect(document.activeElement).toBe(expected === 'search' ? search : row('direct:10'));
  });

  it('a wide window shows both columns, no back button, and Esc changes nothing', async () => {
    await mount(1280);
    expect(layout()).toBe('both');
    fireEvent.click(row('group:20'));
    expect(backButton()).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(layout()).toBe('both');
    expect(document.querySelector('.conv-header__title')?.textContent).toBe('Команда');
  });
});
