// The first render chooses its screen from the host's flag, before any stored read is back; the
// stored reads then confirm or overrule it.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionParts, SessionRecord } from '../../core/keyStore';
import { fakeSignInServices } from '../signIn/testing/signInFixtures';
import { WorkspaceView } from '../workspace/WorkspaceView';
import { startEarlyReads } from './earlyReads';
import { createRootModel } from './rootModel';
import { RootView } from './RootView';
import { fakeServices, NO_PARTS, STORED } from './testing/rootFakes';

const never = <T,>() => new Promise<T>(() => undefined);

/** Early reads that never answer, beside the host's flag. */
function pendingReads(sessionStored: boolean | null) {
  return startEarlyReads({ loadSession: never, loadSessionParts: never, getPublicConfig: never }, sessionStored);
}

/** Early reads that answer with these values, beside the host's flag. */
function answeredReads(sessionStored: boolean | null, stored: SessionRecord | null, parts: SessionParts = NO_PARTS) {
  return startEarlyReads(
    { loadSession: async () => stored, loadSessionParts: async () => parts, getPublicConfig: async () => ({ eula_version: 'v1' }) },
    sessionStored,
  );
}

afterEach(() => {
  cleanup();
  document.documentElement.classList.remove('dark');
});

describe('the root from the host flag', () => {
  it.each<[string, boolean | null, Record<string, string>, 'auth' | 'boot', boolean]>([
    ['no session stored, nothing signed in here: the sign-in screen at once', false, {}, 'auth', false],
    ['no session stored but a local login copy (a key login may follow): the boot', false, { login: 'anna' }, 'boot', true],
    ['no session stored but a local user id copy: the boot', false, { id_user: '7' }, 'boot', true],
    ['a session stored: the boot, with the signed-in part fetched at once', true, {}, 'boot', true],
    ['no flag (an older host): the boot waits for the reads', null, {}, 'boot', false],
  ])('%s', (_name, flag, local, phase, partAtStart) => {
    const { services } = fakeServices({ local });
    const load = vi.fn(async () => ({}));
    const m = createRootModel(services, load, () => () => undefined, pendingReads(flag));
    expect(m.getSnapshot().phase).toBe(phase);
    m.start();
    expect(m.getSnapshot().phase).toBe(phase);
    expect(load).toHaveBeenCalledTimes(partAtStart ? 1 : 0);
  });

  it.each<[string, SessionRecord | null, SessionParts, string, string[]]>([
    ['reads that find nothing keep the sign-in screen', null, NO_PARTS, 'auth', []],
    // The session is validated as any stored one is (and stored again as the server confirmed it).
    [
      'a session found after all (a flag gone stale) opens the signed-in view',
      STORED,
      NO_PARTS,
      'chats',
      ['save:tok-old:QIR-AAAA-BBBB-CCCC:1007'],
    ],
    [
      'a login and key found in the host store sign in with them',
      null,
      { ...NO_PARTS, login: 'anna', key: 'QIR-AAAA-BBBB-CCCC' },
      'chats',
      ['save:tok-new:QIR-AAAA-BBBB-CCCC:-'],
    ],
  ])('the stored reads overrule the flag: %s', async (_name, stored, parts, phase, expectedWrites) => {
    const { services, writes } = fakeServices({
      verifySession: async () => ({ session: STORED, banInfo: null }),
      loginWithKey: async () => ({ token: 'tok-new', userId: '7', login: 'anna', idNew: null, key: null }),
    });
    const m = createRootModel(
      services,
      async () => ({}),
      () => () => undefined,
      answeredReads(false, stored, parts),
    );
    expect(m.getSnapshot().phase).toBe('auth');
    m.start();
    await vi.waitFor(() => expect(m.getSnapshot().phase).toBe(phase));
    await vi.waitFor(() => expect(m.getSnapshot().config.eulaVersion).toBe('v1'));
    expect(writes.filter((w) => w.startsWith('save:'))).toEqual(expectedWrites);
  });
});

describe('RootView from the host flag', () => {
  const view = (flag: boolean | null, loadSignedInPart = vi.fn(async () => ({ WorkspaceView }))) => {
    const { services } = fakeServices();
    render(
      <RootView
        services={services}
        signInServices={fakeSignInServices()}
        loadSignedInPart={loadSignedInPart}
        earlyReads={pendingReads(flag)}
      />,
    );
    return loadSignedInPart;
  };

  it('no session stored: the very first render is the sign-in card, with the stored reads still on their way', () => {
    view(false);
    expect(screen.getByText('Добро пожаловать')).toBeTruthy();
    expect(screen.queryByText('Загружаем QIR Desktop...')).toBeNull();
  });

  it('a session stored: the boot text, never the sign-in card, while the signed-in part is fetched', () => {
    const load = view(true);
    expect(screen.getByText('Загружаем QIR Desktop...')).toBeTruthy();
    expect(screen.queryByText('Добро пожаловать')).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });
});
