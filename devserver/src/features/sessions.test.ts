// An account's sessions (sign-out, the list, ending the others, expiry after 90 days unused), the
// hold on a deleted account's login, and bans of an account itself.
import { describe, expect, it } from 'vitest';
import { hashToken } from '../secrets';
import { SESSION_IDLE_MS } from '../store/accounts';
import { api, newFingerprint, registerUser, useHarness, type TestUser } from '../testing/harness';
import { banUser, EULA_VERSION, unbanUser } from './accounts';

const h = useHarness();
const action = (json: Record<string, unknown>) => api(h, 'POST', '/api', { json });
const signIn = (u: TestUser, model: string) =>
  action({
    action: 'login_with_key',
    login: u.login,
    key: u.key,
    device_id: 'second',
    model,
    brend: 'B',
    vos: 'ua',
    device_fingerprint: newFingerprint(),
    accepted_eula_version: EULA_VERSION,
  });
/** Whether a token still works for an ordinary request. */
const works = async (u: TestUser, token: string) => (await api(h, 'GET', `/api/dialogs/all?user_id=${u.id}`, { token })).status;

describe('the account actions on sessions', () => {
  it('lists the sessions, ends the others, and signs out', async () => {
    const u = await registerUser(h, 'many_devices');
    const second = (await signIn(u, 'Ноутбук')).body.token as string;
    const third = (await signIn(u, 'Планшет')).body.token as string;

    const list = await action({ action: 'sessions_list', token: u.token });
    expect(list.body.sessions).toHaveLength(3);
    expect(list.body.sessions.map((s: { device_model: string; current: boolean }) => [s.device_model, s.current]).sort()).toEqual([
      ['Test', true],
      ['Ноутбук', false],
      ['Планшет', false],
    ]);
    expect(list.body.sessions[0]).toMatchObject({ id: expect.any(String), last_used_at: expect.any(Number) });

    expect((await action({ action: 'session_logout', token: third })).body).toEqual({ ok: true });
    expect((await action({ action: 'sessions_end_others', token: u.token })).body).toEqual({ ok: true, ended: 1 });
    expect([await works(u, u.token), await works(u, second), await works(u, third)]).toEqual([200, 401, 401]);
    expect((await action({ action: 'sessions_list', token: u.token })).body.sessions).toHaveLength(1);

    expect((await action({ action: 'session_logout', token: u.token })).body).toEqual({ ok: true });
    expect(await works(u, u.token)).toBe(401);
    expect((await action({ action: 'session_logout', token: u.token })).status).toBe(401);
  });

  it.each([
    ['used 89 days ago', 89, 200],
    ['unused for 91 days', 91, 401],
  ])('a session %s answers %s', async (_name, days, status) => {
    const u = await registerUser(h, `idle_${days}`);
    h.server.ctx.accounts.touchSession(hashToken(u.token), Date.now() - days * 24 * 3600_000);
    expect(await works(u, u.token)).toBe(status);
    expect((await action({ action: 'session_verify', token: u.token })).body.ok).toBe(status === 200);
  });

  it('a used session counts as used again', async () => {
    const u = await registerUser(h, 'idle_renewed');
    const hash = hashToken(u.token);
    h.server.ctx.accounts.touchSession(hash, Date.now() - SESSION_IDLE_MS + 3600_000);
    expect(await works(u, u.token)).toBe(200);
    expect(h.server.ctx.accounts.session(hash)!.last_used_at_ms).toBeGreaterThan(Date.now() - 60_000);
  });
});

describe('a deleted account', () => {
  it('keeps its login taken for 30 days', async () => {
    const u = await registerUser(h, 'gone_login');
    expect((await action({ action: 'account_delete', token: u.token, key: u.key })).body).toEqual({ ok: true });
    expect((await action({ action: 'login_check', login: 'gone_login' })).body.exists).toBe(true);
    await expect(registerUser(h, 'gone_login')).rejects.toThrow(/409.*login_taken/);
    // Once the hold has run out, the login is free.
    h.server.ctx.accounts.holdLogin('gone_login', Date.now() - 1);
    expect((await registerUser(h, 'gone_login')).login).toBe('gone_login');
  });
});

describe('an account ban', () => {
  it('ends the sessions on every device and refuses sign-in until lifted', async () => {
    const u = await registerUser(h, 'banned_user');
    const elsewhere = (await signIn(u, 'Другое устройство')).body.token as string;
    banUser(h.server.ctx, 'banned_user', 'Спам', null);
    const refused = await api(h, 'GET', `/api/dialogs/all?user_id=${u.id}`, { token: elsewhere });
    expect(refused).toEqual({
      status: 403,
      body: expect.objectContaining({ error: 'account_banned', banned: true, reason: 'Спам', until_at: 'permanent' }),
    });
    expect((await action({ action: 'session_verify', token: u.token })).body).toMatchObject({ ok: false, banned: true, reason: 'Спам' });
    expect((await signIn(u, 'Новое устройство')).body).toMatchObject({ error: 'account_banned', reason: 'Спам' });
    expect(unbanUser(h.server.ctx, 'banned_user')).toBe(true);
    expect((await signIn(u, 'Новое устройство')).status).toBe(200);
    expect(() => banUser(h.server.ctx, 'nobody_here', 'Спам', null)).toThrow(/no account/);
  });
});
