import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeDialog, fakePaneContext } from '../workspace/testing/fakePaneContext';
import { ProfileScreen } from './ProfileScreen';
import { SettingsScreen } from './SettingsScreen';

const ops = vi.hoisted(() => ({ updateProfileField: vi.fn(async () => undefined) }));
vi.mock('../../messaging/profile', async (original) => ({
  ...(await original<typeof import('../../messaging/profile')>()),
  updateProfileField: ops.updateProfileField,
}));

afterEach(cleanup);

describe('settings screen', () => {
  it('flips a client setting and the theme at once', () => {
    const context = fakePaneContext({ section: 'settings' });
    render(<SettingsScreen context={context} />);
    expect(screen.getByTestId('setting-compactList').textContent).toBe('Выключен');
    fireEvent.click(screen.getByRole('button', { name: 'Изменить: Компактный список' }));
    expect(context.setSettings).toHaveBeenCalledWith({ compactList: true });
    expect(screen.getByTestId('setting-compactList').textContent).toBe('Включён');
    fireEvent.click(screen.getByRole('button', { name: 'Изменить: Тема' }));
    expect(context.setTheme).toHaveBeenCalledWith('dark');
    expect(screen.getByTestId('setting-theme').textContent).toBe('Тёмная');
  });
});

describe('profile screen', () => {
  const session = { userId: '7', login: 'anna', idNew: null, key: null };

  it('without a profile shows the session values and "Не указано"', () => {
    const context = fakePaneContext({ section: 'account' }, session);
    render(<ProfileScreen context={context} />);
    expect(screen.getByTestId('profile-title').textContent).toBe('anna');
    expect(screen.getByText('7')).toBeTruthy();
    expect(screen.getByTestId('profile-first_name').textContent).toBe('Не указано');
    expect(screen.getByTestId('profile-birthday').textContent).toBe('Не указана');
    expect(screen.getByText('Каналы не найдены.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Скопировать ID' }));
    expect(context.copyWithLabel).toHaveBeenCalledWith('7', 'Ваш ID');
  });

  it('edits the first name through the dialog; the title follows', async () => {
    const context = fakePaneContext({ section: 'account', profile: { avatar_url: '', channels: [], groups: [] } }, session);
    render(<ProfileScreen context={context} />);
    fireEvent.click(screen.getByRole('button', { name: 'Изменить: Имя' }));
    fireEvent.change(screen.getByPlaceholderText('Введите значение'), { target: { value: ' Анна ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Сохранить' }));
    });
    expect(ops.updateProfileField).toHaveBeenCalledWith('7', 'first_name', 'Анна');
    expect(screen.getByTestId('profile-first_name').textContent).toBe('Анна');
    expect(screen.getByTestId('profile-title').textContent).toBe('Анна');
    expect(screen.queryByTestId('profile-edit')).toBeNull();
  });

  it('deletion without any key reports and asks nothing', () => {
    const confirm = vi.fn(() => true);
    const context = fakePaneContext({ section: 'account' }, session);
    render(<ProfileScreen context={context} confirm={confirm} />);
    fireEvent.click(screen.getByRole('button', { name: 'Удалить аккаунт' }));
    expect(screen.getByText('Для удаления нужен ключ QIR.')).toBeTruthy();
    expect(confirm).not.toHaveBeenCalled();
    expect(context.deleteAccount).not.toHaveBeenCalled();
  });

  it('while the profile loads shows only the loading line under the head', () => {
    const context = fakePaneContext({ section: 'account', profileLoading: true }, session);
    render(<ProfileScreen context={context} />);
    expect(screen.getByText('Загружаем профиль...')).toBeTruthy();
    expect(screen.queryByText('Данные входа')).toBeNull();
    act(() => context.set({ profileLoading: false }));
    expect(screen.getByText('Данные входа')).toBeTruthy();
  });

  it('the stories line reads the own entry of the story feed', () => {
    const storyFeed = [
      { user_id: 9, has_active_stories: true, stories_count: 5 },
      { user_id: '7', has_active_stories: true, stories_count: 2 },
    ];
    const context = fakePaneContext({ section: 'account', storyFeed }, session);
    render(<ProfileScreen context={context} />);
    expect(screen.getByText('У вас 2 активн. истории')).toBeTruthy();
  });

  it('a channel entry without a name opens by kind and id', () => {
    const channel = fakeDialog({ id: '12', kind: 'channel' });
    const context = fakePaneContext(
      { section: 'account', dialogs: [channel], profile: { avatar_url: '', channels: [{ id: 12, users: 3 }], groups: [] } },
      session,
    );
    render(<ProfileScreen context={context} />);
    expect(screen.getByText('Участник • 3 участника')).toBeTruthy();
    fireEvent.click(screen.getByText('Канал 12'));
    expect(context.openDialogByKind).toHaveBeenCalledWith('channel', '12');
  });
});
