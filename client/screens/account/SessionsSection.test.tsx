import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AccountSession } from '../../core/account';
import { deferred } from '../../testing/deferred';
import { SessionsSection } from './SessionsSection';
import type { SessionsServices } from './sessionsModel';

afterEach(cleanup);

const SESSIONS: AccountSession[] = [
  { id: 'a', deviceModel: 'Linux x86_64', lastUsedAt: Date.UTC(2026, 11, 16, 12, 0), current: true },
  { id: 'b', deviceModel: '', lastUsedAt: null, current: false },
];

describe('active sessions', () => {
  it('lists the sessions with device and last use, marks this one, and ends the others from the keyboard', async () => {
    const ending = deferred<number>();
    const list = vi.fn<SessionsServices['list']>().mockResolvedValueOnce(SESSIONS).mockResolvedValue([SESSIONS[0]]);
    render(<SessionsSection services={{ list, endOthers: () => ending.promise, confirm: () => true }} />);
    const rows = await screen.findAllByTestId('session-row');
    expect(screen.getByRole('heading', { name: 'Активные сеансы' })).toBeTruthy();
    expect(within(rows[0]).getByText('Linux x86_64')).toBeTruthy();
    expect(within(rows[0]).getByText('Этот сеанс')).toBeTruthy();
    expect(within(rows[0]).getByText(/^Последняя активность: 16 декабря 2026/)).toBeTruthy();
    expect(within(rows[1]).getByText('Неизвестное устройство')).toBeTruthy();
    expect(within(rows[1]).queryByText('Этот сеанс')).toBeNull();

    const button = screen.getByRole('button', { name: 'Завершить другие сеансы' });
    button.focus();
    fireEvent.click(button);
    expect(screen.getByRole('button', { name: 'Завершаем...' }).hasAttribute('disabled')).toBe(true);
    await act(async () => ending.resolve(1));
    expect(screen.getByRole('status').textContent).toBe('Завершено: 1 сеанс.');
    expect(screen.getAllByTestId('session-row')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Завершить другие сеансы' }).hasAttribute('disabled')).toBe(true);
  });

  it('a failed first load says so in Russian and offers another try', async () => {
    const list = vi.fn<SessionsServices['list']>().mockRejectedValueOnce(new Error('ECONNRESET')).mockResolvedValue(SESSIONS);
    render(<SessionsSection services={{ list, endOthers: async () => 0, confirm: () => true }} />);
    expect((await screen.findByRole('alert')).textContent).toBe('Не удалось загрузить сеансы.');
    fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    expect(await screen.findAllByTestId('session-row')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
