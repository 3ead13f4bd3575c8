import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../core/keyStore';
import { dialog, fakeServices, flush } from './testing/fakeWorkspace';
import { WorkspaceView } from './WorkspaceView';
import { LIST_RETRY_MS } from './listLoad';

const SESSION: SessionRecord = { token: 't', userId: '1', login: 'anna', idNew: null, key: null };

const list = [
  dialog({ id: '10', title: 'Борис', members: '1,10', lastTs: 300, unread: 2 }),
  dialog({ id: '20', kind: 'group', title: 'Команда', members: '1,10,30', lastTs: 200, isPinned: true }),
  dialog({ id: '55', kind: 'secret', title: 'ID 55', lastTs: 100 }),
];

afterEach(cleanup);

async function mount(dialogs = list) {
  const services = fakeServices(dialogs);
  const signOut = vi.fn();
  render(<WorkspaceView session={SESSION} onSignOut={signOut} theme="light" onThemeChange={vi.fn()} services={services} />);
  await act(flush);
  return { services, signOut };
}

const rowTitles = () => Array.from(document.querySelectorAll('.ws-row .ws-row__title')).map((el) => el.textContent);

describe('WorkspaceView', () => {
  it('shows the rows pinned first with marks, opens the first and filters by kind and search', async () => {
    await mount();
    expect(rowTitles()).toEqual(['Команда', 'Борис', 'ID 55']);
    expect(document.querySelector('[data-dialog-key="group:20"]')?.getAttribute('aria-current')).toBe('true');
    expect(screen.getByLabelText('Непрочитанных: 2')).toBeTruthy();
    expect(screen.getByText('ГРУППА • 3 участника')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Секретные' }));
    expect(rowTitles()).toEqual(['ID 55']);
    fireEvent.click(screen.getByRole('button', { name: 'Все' }));
    fireEvent.change(screen.getByLabelText('Поиск по чатам'), { target: { value: 'нет такого' } });
    expect(rowTitles()).toEqual([]);
    expect(screen.getByText('Ничего не найдено по текущим фильтрам.')).toBeTruthy();
  });

  it('a failed list load shows the error with "Повторить", which loads the list again', async () => {
    vi.useFakeTimers();
    try {
      const services = fakeServices(list);
      services.loadDialogList
        .mockRejectedValueOnce(new Error('Не удалось загрузить чаты (500)'))
        .mockRejectedValueOnce(new Error('Не удалось загрузить чаты (500)'));
      render(<WorkspaceView session={SESSION} onSignOut={vi.fn()} theme="light" onThemeChange={vi.fn()} services={services} />);
      await act(() => vi.advanceTimersByTimeAsync(LIST_RETRY_MS));
      expect(screen.getByRole('alert').textContent).toBe('Не удалось загрузить чаты (500)');
      expect(rowTitles()).toEqual([]);
      expect(screen.queryByText('Ничего не найдено по текущим фильтрам.')).toBeNull();
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
        await flush();
      });
      expect(services.loadDialogList).toHaveBeenCalledTimes(3);
      expect(rowTitles()).toEqual(['Команда', 'Борис', 'ID 55']);
      expect(screen.queryByRole('button', { name: 'Повторить' })).toBeNull();
      expect(screen.queryByRole('alert')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('an empty list shows both empty texts', async () => {
    await mount([]);
    expect(screen.getByText('Ничего не найдено по текущим фильтрам.')).toBeTruthy();
    expect(screen.getByText('Выберите диалог слева.')).toBeTruthy();
  });

  it('right-click opens the dialog menu; Esc closes it; muting moves the row to the archive layer', async () => {
    const { services } = await mount();
    fireEvent.contextMenu(document.querySelector('[data-dialog-key="direct:10"]')!);
    const menu = screen.getByTestId('dialog-menu');
    expect(within(menu).getByText('Личный чат')).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByTestId('dialog-menu')).toBeNull();
    fireEvent.contextMenu(document.querySelector('[data-dialog-key="direct:10"]')!);
    await act(async () => {
      fireEvent.click(screen.getByRole('menuitem', { name: 'Выключить уведомления' }));
      await flush();
    });
    expect(services.muteDialogs).toHaveBeenCalled();
    expect(rowTitles()).toEqual(['Команда', 'ID 55']);
    expect(screen.getByText('1 чат в архивном слое')).toBeTruthy();
    expect(screen.getByTestId('notice').textContent).toBe('Уведомления выключены');
    fireEvent.click(screen.getByTestId('archive-shortcut'));
    expect(rowTitles()).toEqual(['Борис']);
    expect(document.querySelector('[data-dialog-key="direct:10"] .ws-mark')?.textContent).toBe('M');
  });

  it('selection mode: rows toggle, the bar counts secret ones too; Ctrl+K focuses the search', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Выбрать чаты' }));
    fireEvent.click(document.querySelector('[data-dialog-key="secret:55"]')!);
    fireEvent.click(document.querySelector('[data-dialog-key="direct:10"]')!);
    expect(screen.getByTestId('bulk-count').textContent).toBe('2');
    expect(document.querySelector('[data-dialog-key="group:20"]')?.getAttribute('aria-current')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Снять выделение' }));
    expect(screen.queryByTestId('bulk-count')).toBeNull();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByLabelText('Поиск по чатам'));
  });

  it('the side menu opens the new-chat dialog and signs out', async () => {
    const { signOut } = await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Меню' }));
    expect(screen.getByText('Desktop-клиент QIR')).toBeTruthy();
    fireEvent.click(screen.getByText('Создать группу'));
    expect(screen.getByRole('dialog', { name: 'Новая группа' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Создать группу' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Новая группа' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Меню' }));
    fireEvent.click(screen.getByText('Выйти'));
    expect(signOut).toHaveBeenCalled();
  });
});
