// Fakes for the root model's tests: a backing store with what the boot reads and a log of what it
// writes, a stored session, and a root booted over them.
import { expect, vi } from 'vitest';
import { ApiError } from '../../../core/apiError';
import type { SessionParts, SessionRecord } from '../../../core/keyStore';
import { createRootModel } from '../rootModel';
import type { RootServices } from '../rootServices';
export const STORED: SessionRecord = { token: 'tok-old', userId: '7', login: 'anna', idNew: '1007', key: 'QIR-AAAA-BBBB-CCCC' };
export const NO_PARTS: SessionParts = { token: null, userId: null, login: null, idNew: null, key: null };

export const apiError = (message: string, payload?: Record<string, unknown>, status?: number) => new ApiError(message, { payload, status });
export const timeout = () => apiError('request_timeout');

/** A fake backing store: what the boot reads, and a log of what it writes. */
export function fakeServices(
  over: Partial<RootServices> & { stored?: SessionRecord | null; parts?: SessionParts; local?: Record<string, string> } = {},
) {
  const writes: string[] = [];
  const local: Record<string, string> = { ...(over.local ?? {}) };
  const services: RootServices = {
    loadSession: async () => over.stored ?? null,
    loadSessionParts: async () => over.parts ?? NO_PARTS,
    saveSession: async (s) => void writes.push(`save:${s.token}:${s.key ?? '-'}:${s.idNew ?? '-'}`),
    clearSession: async () => void writes.push('clear'),
    logoutSession: async (token) => void writes.push(`logout:${token}`),
    getPublicConfig: async () => ({ eula_version: 'v3', eula_text: 'Условия', community_rules: 'Правила' }),
    verifySession: async () => ({ session: null, banInfo: null }),
    loginWithKey: async () => {
      throw new Error('no key login expected');
    },
    readLocal: (k) => local[k],
    writeLocal: (k, v) => void (local[k] = v),
    applyTheme: vi.fn(),
    ...over,
  };
  return { services, writes, local };
}

/** A signed-in part for the tests that are not about it. */
export const loadNothing = async () => ({});

export async function booted(services: RootServices) {
  const model = createRootModel(services, loadNothing);
  model.start();
  await vi.waitFor(() => expect(model.getSnapshot().phase).not.toBe('boot'));
  // Let the background validation finish too.
  await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => setTimeout(r, 0));
  return model;
}
