import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BanInfo } from '../../core/account';
import { formatBanTime } from '../ban';
import { SignInScreen } from './SignInScreen';
import type { SignInServices } from './signInModel';
import { fakeSignInServices } from './testing/signInFixtures';

const services = (over: Partial<SignInServices> = {}): SignInServices =>
  fakeSignInServices({
    registerAccount: async () => ({ token: 't', userId: '1', login: 'anna', key: 'QIR-AAAA-BBBB-CCCC' }),
    loginWithKey: async () => ({ token: 't', userId: '1', login: 'anna' }),
    ...over,
  });
const CONFIG = { eulaVersion: '', eulaText: '', communityRules: '' };

function resizeTo(width: number) {
  act(() => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
    window.dispatchEvent(new Event('resize'));
  });
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('SignInScreen', () => {
  it('shows the presentation panel from 1281 px of window width', () => {
    resizeTo(1280);
    render(<SignInScreen services={services()} config={CONFIG} ban={null} onComplete={vi.fn()} />);
    expect(screen.queryByText('Безопасный вход для desktop-клиента.')).toBeNull();
    resizeTo(1281);
    expect(screen.getByText('Безопасный вход для desktop-клиента.')).toBeTruthy();
  });

  it('status line and the consent gate of "Продолжить"', async () => {
    vi.useFakeTimers();
    render(<SignInScreen services={services()} config={CONFIG} ban={null} onComplete={vi.fn()} />);
    const input = screen.getByPlaceholderText('Введите логин (a-z0-9_)');
    fireEvent.change(input, { target: { value: 'an' } });
    expect(screen.queryByTestId('login-status')).toBeNull();
    fireEvent.change(input, { target: { value: 'Anna' } });
    expect(screen.getByText('Проверяем логин...')).toBeTruthy();
    expect((input as HTMLInputElement).value).toBe('anna');
    await act(() => vi.advanceTimersByTimeAsync(320));
    expect(screen.getByText('Логин свободен. Сможем зарегистрировать новый аккаунт.')).toBeTruthy();
    const submit = screen.getByText('Продолжить') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.click(screen.getByText('Открыть условия в отдельном окне'));
    expect(screen.getByText('Правила и условия QIR пока не загружены.')).toBeTruthy();
    fireEvent.click(screen.getByText('Принять и вернуться'));
    expect(screen.getByRole('checkbox').textContent).toContain('✓');
    expect((screen.getByText('Продолжить') as HTMLButtonElement).disabled).toBe(false);
  });

  it('registration through the view: progress grid from the bottom-right, the issued key, then the key step', async () => {
    vi.useFakeTimers();
    const stored: (string | null)[] = [];
    const view = render(
      <SignInScreen
        services={services({ storeAccountKey: async (k) => void stored.push(k) })}
        config={CONFIG}
        ban={null}
        onComplete={vi.fn()}
      />,
    );
    fireEvent.change(screen.getByPlaceholderText('Введите логин (a-z0-9_)'), { target: { value: 'anna' } });
    fireEvent.click(screen.getByRole('checkbox'));
    await act(async () => fireEvent.click(screen.getByText('Продолжить')));
    expect(screen.getByText('Генерируем ваш крипто ключ')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(75));
    const cells = [...view.container.querySelectorAll('.qir-progress__grid > *')];
    expect(cells).toHaveLength(100);
    const lit = cells.flatMap((c, i) => (c.className.includes('--lit') ? [i] : []));
    expect(lit).toEqual([97, 98, 99]);

    await act(() => vi.advanceTimersByTimeAsync(1800));
    expect(screen.getByText('Сохраните его для @anna. Он понадобится для входа на других устройствах.')).toBeTruthy();
    expect(screen.getByTestId('issued-key').textContent).toBe('QIR-AAAA-BBBB-CCCC');
    expect(stored).toEqual(['QIR-AAAA-BBBB-CCCC']);
    fireEvent.click(screen.getByText('У меня уже есть ключ'));
    expect(screen.getByText('Для @anna нужен ключ QIR, выданный при регистрации.')).toBeTruthy();
    expect((screen.getByPlaceholderText('QIR-XXXX-XXXX-XXXX-XXXX') as HTMLInputElement).value).toBe('QIR-AAAA-BBBB-CCCC');
    expect((screen.getByText('Проверить ключ') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each<[string, BanInfo, { since: string; until: string; reason: string }]>([
    [
      'permanent ban without a start',
      { reason: 'Спам', banned_at: '', until_at: 'permanent' },
      { reason: 'Спам', since: 'Неизвестно', until: 'Навсегда' },
    ],
    [
      'ban until a date',
      { reason: '', banned_at: '2026-03-01T10:20:30Z', until_at: '2026-04-01T00:00:00Z' },
      { reason: 'Нарушение правил', since: formatBanTime('2026-03-01T10:20:30Z'), until: formatBanTime('2026-04-01T00:00:00Z') },
    ],
  ])('ban notice: %s', (_name, ban, expected) => {
    render(<SignInScreen services={services()} config={CONFIG} ban={ban} onComplete={vi.fn()} />);
    expect(screen.getByText('Вход в QIR Desktop ограничен')).toBeTruthy();
    expect(screen.getByTestId('ban-reason').textContent).toBe(expected.reason);
    expect(screen.getByTestId('ban-since').textContent).toBe(expected.since);
    expect(screen.getByTestId('ban-until').textContent).toBe(expected.until);
  });

  it('formats ban times in the Russian day.month.year, hours:minutes:seconds form', () => {
    const local = new Date(2026, 2, 1, 9, 5, 7).toISOString();
    expect(formatBanTime(local)).toBe('01.03.2026, 09:05:07');
    expect(formatBanTime('not a date')).toBe('not a date');
  });
});
