import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../core/keyStore';
import { applyThemeClass } from '../coreServices';
import type { SignInServices } from '../signIn/signInModel';
import { fakeSignInServices } from '../signIn/testing/signInFixtures';
import { fakeServices } from '../workspace/testing/fakeWorkspace';
import { WorkspaceView } from '../workspace/WorkspaceView';
import { startEarlyReads } from './earlyReads';
import type { RootServices } from './rootServices';
import { RootView, type SignedInPart } from './RootView';

const SESSION: SessionRecord = { token: 't', userId: '1', login: 'anna', idNew: null, key: 'QIR-AAAA-BBBB-CCCC' };

function services(over: Partial<RootServices> = {}): RootServices {
  return {
    loadSession: async () => null,
    loadSessionParts: async () => ({ token: null, userId: null, login: null, idNew: null, key: null }),
    saveSession: async () => undefined,
    clearSession: vi.fn(async () => undefined),
    logoutSession: vi.fn(async () => undefined),
    getPublicConfig: async () => ({}),
    verifySession: async () => ({ session: SESSION, banInfo: null }),
    loginWithKey: async () => SESSION,
    readLocal: () => null,
    writeLocal: () => undefined,
    applyTheme: applyThemeClass,
    ...over,
  };
}

const signIn = (over: Partial<SignInServices> = {}): SignInServices => fakeSignInServices(over, SESSION);

const loadPart = async (): Promise<SignedInPart> => ({ WorkspaceView });

/** A loader whose calls wait until the test lets them load or fail. */
function gatedPart() {
  const calls: { load: () => void; fail: () => void }[] = [];
  const load = vi.fn(
    () =>
      new Promise<SignedInPart>((resolve, reject) => {
        calls.push({ load: () => resolve({ WorkspaceView }), fail: () => reject(new Error('chunk gone')) });
      }),
  );
  return { load, calls };
}

afterEach(() => {
  cleanup();
  document.documentElement.classList.remove('dark');
});

describe('RootView', () => {
  it('shows the boot text until the stored reads finish, then the sign-in card', async () => {
    let finish!: () => void;
    const gate = new Promise<void>((r) => (finish = r));
    render(
      <RootView
        services={services({ getPublicConfig: () => gate.then(() => ({})) })}
        signInServices={signIn()}
        loadSignedInPart={loadPart}
      />,
    );
    expect(screen.getByText('Загружаем QIR Desktop...')).toBeTruthy();
    expect(screen.queryByText('Добро пожаловать')).toBeNull();
    await act(async () => finish());
    expect(await screen.findByText('Добро пожаловать')).toBeTruthy();
    expect(screen.queryByText('Загружаем QIR Desktop...')).toBeNull();
  });

  it('with the stored reads answered before it, the first frame is the sign-in card, never the boot text', async () => {
    const root = services();
    const early = startEarlyReads(root);
    await early.ready(1000);
    render(<RootView services={root} signInServices={signIn()} loadSignedInPart={loadPart} earlyReads={early} />);
    expect(screen.getByText('Добро пожаловать')).toBeTruthy();
    expect(screen.queryByText('Загружаем QIR Desktop...')).toBeNull();
  });

  it('with a stored session opens the workspace; theme switch and sign-out work', async () => {
    const written: string[] = [];
    const root = services({
      loadSession: async () => SESSION,
      writeLocal: (k, v) => void written.push(`${k}=${v}`),
    });
    const workspace = fakeServices([]);
    render(<RootView services={root} signInServices={signIn()} loadSignedInPart={loadPart} workspaceServices={workspace} />);
    expect(await screen.findByText('Выберите диалог слева.')).toBeTruthy();
    expect(workspace.loadDialogList).toHaveBeenCalledWith('1');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Меню' }));
    fireEvent.click(screen.getByText('Настройки'));
    fireEvent.click(screen.getByRole('button', { name: /Изменить: .*тем/i }));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(written.at(-1)).toBe('qir-kesta-theme=dark');
    fireEvent.click(screen.getByRole('button', { name: 'Меню' }));
    fireEvent.click(screen.getByText('Выйти'));
    expect(await screen.findByText('Добро пожаловать')).toBeTruthy();
    expect(root.clearSession).toHaveBeenCalled();
  });

  it('after the boot signs in again with the stored key, the open workspace deletes the account with the new token', async () => {
    const stale = { ...SESSION, token: 'old-token' };
    let verify!: (answer: { session: null; banInfo: null }) => void;
    const root = services({
      loadSession: async () => stale,
      verifySession: () => new Promise((resolve) => (verify = resolve)),
      loginWithKey: async () => ({ ...SESSION, token: 'new-token' }),
    });
    const workspace = fakeServices([]);
    vi.stubGlobal('confirm', () => true);
    render(<RootView services={root} signInServices={signIn()} loadSignedInPart={loadPart} workspaceServices={workspace} />);
    // The workspace opens at once with the stored record; the server then no longer knows its token.
    expect(await screen.findByText('Выберите диалог слева.')).toBeTruthy();
    await act(async () => verify({ session: null, banInfo: null }));
    fireEvent.click(screen.getByRole('button', { name: 'Меню' }));
    fireEvent.click(screen.getByText('Мой профиль'));
    fireEvent.click(await screen.findByRole('button', { name: 'Удалить аккаунт' }));
    await vi.waitFor(() => expect(workspace.deleteAccount).toHaveBeenCalledWith('new-token', SESSION.key));
    vi.unstubAllGlobals();
  });

  it('a rendering failure is logged and shown in the failure panel', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const broken = signIn({
      isValidLogin: () => {
        throw new Error('render exploded');
      },
    });
    render(<RootView services={services()} signInServices={broken} loadSignedInPart={loadPart} />);
    expect(await screen.findByText('Клиент остановился на ошибке')).toBeTruthy();
    expect(screen.getByText('render exploded')).toBeTruthy();
    expect(log.mock.calls.some((args) => args[0] === '[kesta.app.error]')).toBe(true);
    log.mockRestore();
  });
});

describe('RootView and the signed-in part', () => {
  const BOOT = 'Загружаем QIR Desktop...';
  const HINT = 'Выберите диалог слева.';

  it('the sign-in card does not wait for the part, which is fetched once the card is shown', async () => {
    const part = gatedPart();
    render(<RootView services={services()} signInServices={signIn()} loadSignedInPart={part.load} />);
    expect(await screen.findByText('Добро пожаловать')).toBeTruthy();
    await vi.waitFor(() => expect(part.load).toHaveBeenCalledTimes(1));
    await act(async () => part.calls[0]!.load());
    expect(screen.getByText('Добро пожаловать')).toBeTruthy();
    expect(part.load).toHaveBeenCalledTimes(1);
  });

  it('a stored session shows the boot text, never a blank frame, until the part arrives', async () => {
    const part = gatedPart();
    const root = services({ loadSession: async () => SESSION, readLocal: (k) => (k === 'id_user' ? '1' : null) });
    const { container } = render(
      <RootView services={root} signInServices={signIn()} loadSignedInPart={part.load} workspaceServices={fakeServices([])} />,
    );
    // Asked for at once, alongside the stored reads.
    expect(part.load).toHaveBeenCalledTimes(1);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.getByText(BOOT)).toBeTruthy();
    expect(container.textContent).not.toBe('');
    expect(screen.queryByText('Добро пожаловать')).toBeNull();
    await act(async () => part.calls[0]!.load());
    expect(await screen.findByText(HINT)).toBeTruthy();
    expect(screen.queryByText(BOOT)).toBeNull();
  });

  it('a part that fails to load shows the error with "Повторить", which loads it again', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const part = gatedPart();
    render(
      <RootView
        services={services({ loadSession: async () => SESSION })}
        signInServices={signIn()}
        loadSignedInPart={part.load}
        workspaceServices={fakeServices([])}
      />,
    );
    await vi.waitFor(() => expect(part.load).toHaveBeenCalledTimes(1));
    await act(async () => part.calls[0]!.fail());
    expect(screen.getByRole('alert').textContent).toContain('Не удалось загрузить окно сообщений');
    const retry = screen.getByRole('button', { name: 'Повторить' });
    fireEvent.click(retry);
    expect(part.load).toHaveBeenCalledTimes(2);
    expect(screen.getByText(BOOT)).toBeTruthy();
    await act(async () => part.calls[1]!.load());
    expect(await screen.findByText(HINT)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    log.mockRestore();
  });
});
