import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred';
import { EncryptionKeySection } from './EncryptionKeySection';
import type { EncryptionKeyServices } from './encryptionKeyModel';

afterEach(cleanup);

const PRINT = '12345 67890 11111 22222 33333 44444 55555 66666 77777 88888 99999 00000';

/** Services whose key change the test flips, telling the listeners as the key book does. */
function keyServices(over: Partial<EncryptionKeyServices> = {}) {
  let changed = false;
  const listeners = new Set<() => void>();
  const services: EncryptionKeyServices = {
    fingerprint: vi.fn(async () => PRINT),
    changed: () => changed,
    accept: vi.fn(async () => {
      changed = false;
      listeners.forEach((listener) => listener());
    }),
    onChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    ...over,
  };
  const flip = () =>
    act(() => {
      changed = true;
      listeners.forEach((listener) => listener());
    });
  return { services, flip, listeners };
}

describe('encryption key section', () => {
  it('shows the fingerprint in twelve groups, and a changed key until it is accepted', async () => {
    const { services, flip, listeners } = keyServices();
    const { unmount } = render(<EncryptionKeySection me="1" peerId="2" services={services} />);
    const digits = await screen.findByTestId('key-fingerprint');
    expect(digits.children).toHaveLength(12);
    expect(digits.getAttribute('aria-label')).toBe(`Отпечаток ключа: ${PRINT}`);
    expect(screen.queryByRole('alert')).toBeNull();

    flip();
    expect((await screen.findByRole('alert')).textContent).toContain('Ключ шифрования собеседника изменился');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Подтвердить новый ключ' })));
    expect(services.accept).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
    unmount();
    expect(listeners.size).toBe(0);
  });

  it.each([
    ['a peer without a key', () => Promise.resolve(null), 'Собеседник ещё не открыл секретный чат на своём устройстве.'],
    ['a failure', () => Promise.reject(new Error('webcrypto_subtle_missing')), 'Не удалось получить ключ шифрования.'],
  ])('says so for %s', async (_name, fingerprint, text) => {
    const { services } = keyServices({ fingerprint });
    render(<EncryptionKeySection me="1" peerId="2" services={services} />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByTestId('key-fingerprint')).toBeNull();
  });

  it('a failed acceptance keeps the notice and says why', async () => {
    const held = deferred();
    const { services, flip } = keyServices({ accept: () => held.promise });
    render(<EncryptionKeySection me="1" peerId="2" services={services} />);
    await screen.findByTestId('key-fingerprint');
    flip();
    const button = await screen.findByRole('button', { name: 'Подтвердить новый ключ' });
    fireEvent.click(button);
    expect(button.hasAttribute('disabled')).toBe(true);
    await act(async () => held.reject(new Error('state file unreadable')));
    expect(screen.getByRole('alert')).toBeTruthy();
    expect(screen.getByText('Не удалось подтвердить ключ.')).toBeTruthy();
  });
});
