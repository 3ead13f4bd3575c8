// Account actions: keys, sessions, device limits and the three forms of a device ban.
import { describe, expect, it } from 'vitest';
import { activeBan, banDevice, EULA_VERSION, unbanDevice } from './accounts';
import fs from 'node:fs';
import path from 'node:path';
import { storeFile } from './media';
import { openContext, resolveConfig } from '../server';
import {
  api,
  createGroup,
  newFingerprint,
  openSocket,
  registerUser,
  sendMessage,
  startHarness,
  useHarness,
  tmpId,
  type TestUser,
  type WireRecord,
} from '../testing/harness';

const h = useHarness({ deviceAccountLimit: 2 });

const device = (fingerprint: string) => ({ device_id: 'dev', model: 'M', brend: 'B', vos: 'ua', device_fingerprint: fingerprint });
const action = (json: Record<string, unknown>) => api(h, 'POST', '/api', { json });

describe('registration and sign-in', () => {
  it('issues a key of the QIR shape, a long token and a public number; the key signs in again', async () => {
    const fp = newFingerprint();
    const reg = await action({ action: 'register_create', login: '  Mila_1 ', accepted_eula_version: EULA_VERSION, ...device(fp) });
    expect(reg.status).toBe(200);
    expect(reg.body).toMatchObject({ ok: true, login: 'mila_1' });
    expect(reg.body.key).toMatch(/^QIR-[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(Buffer.from(reg.body.token, 'base64url').length).toBeGreaterThanOrEqual(32);
    expect(reg.body.id_new).toMatch(/^[1-9][0-9]{8}$/);

    // Neither the key nor the token is kept in clear.
    const row = h.server.ctx.db.prepare('SELECT key_hash FROM users WHERE login = ?').get('mila_1') as { key_hash: string };
    expect(row.key_hash).not.toContain(reg.body.key);
    const tokens = h.server.ctx.db.prepare('SELECT token_hash FROM sessions').all() as Array<{ token_hash: string }>;
    expect(tokens.map((t) => t.token_hash)).not.toContain(reg.body.token);

    const login = await action({
      action: 'login_with_key',
      login: 'MILA_1',
      key: reg.body.key.toLowerCase(),
      accepted_eula_version: EULA_VERSION,
      ...device(newFingerprint()),
    });
    expect(login.status).toBe(200);
    expect(login.body).toMatchObject({ ok: true, user_id: reg.body.user_id, login: 'mila_1', id_new: reg.body.id_new });
    expect(login.body.token).not.toBe(reg.body.token);

    const check = await action({ action: 'login_check', login: 'mila_1', ...device(fp) });
    expect(check.body).toEqual({ ok: true, exists: true });
  });

  const refusals: Array<[string, Record<string, unknown>, number, string]> = [
    ['a taken login', { action: 'register_create', login: 'taken_one', accepted_eula_version: EULA_VERSION }, 409, 'login_taken'],
    ['terms not accepted', { action: 'register_create', login: 'fresh_one', accepted_eula_version: '' }, 400, 'eula_required'],
    ['a short login', { action: 'register_create', login: 'ab', accepted_eula_version: EULA_VERSION }, 400, 'bad_login'],
    ['a wrong key', { action: 'login_with_key', login: 'taken_one', key: 'QIR-AAAA-AAAA-AAAA-AAAA' }, 403, 'bad_key'],
    ['a key of the wrong shape', { action: 'login_with_key', login: 'taken_one', key: 'QIR-123' }, 400, 'bad_key_format'],
    ['an unknown login', { action: 'login_with_key', login: 'nobody_here', key: 'QIR-AAAA-AAAA-AAAA-AAAA' }, 404, 'user_not_found'],
  ];

  it.each(refusals)('refuses %s', async (_name, body, status, error) => {
    await registerUser(h, 'taken_one').catch(() => undefined);
    const answer = await action({ ...body, ...device(newFingerprint()) });
    expect(answer.status).toBe(status);
    expect(answer.body.error).toBe(error);
  });

  it('answers device_limit_reached once a device registered its limit of accounts', async () => {
    const fp = newFingerprint();
    await registerUser(h, 'limit_a', fp);
    await registerUser(h, 'limit_b', fp);
    const third = await action({ action: 'register_create', login: 'limit_c', accepted_eula_version: EULA_VERSION, ...device(fp) });
    expect(third.status).toBe(403);
    expect(third.body).toMatchObject({ error: 'device_limit_reached', device_limit_reached: true });
    // Signing in to an existing account from that device is still fine.
    const other = await registerUser(h, 'limit_elsewhere');
    const login = await action({ action: 'login_with_key', login: 'limit_elsewhere', key: other.key, ...device(fp) });
    expect(login.status).toBe(200);
  });
});

describe('sessions', () => {
  it('verifies a token and deletes the account only with its key', async () => {
    const fp = newFingerprint();
    const user = await registerUser(h, 'shortlived', fp);
    const verify = await action({ action: 'session_verify', token: user.token, device_fingerprint: fp });
    expect(verify.body).toEqual({ ok: true, user_id: String(user.id), login: 'shortlived', id_new: expect.any(String) });

    const wrongKey = await action({ action: 'account_delete', token: user.token, key: 'QIR-AAAA-AAAA-AAAA-AAAA' });
    expect(wrongKey.status).toBe(403);
    const socket = await openSocket(h, user.token);
    const gone = new Promise((resolve) => socket.once('disconnect', resolve));
    const deleted = await action({ action: 'account_delete', token: user.token, key: user.key });
    expect(deleted.body).toEqual({ ok: true });
    await gone;

    const after = await action({ action: 'session_verify', token: user.token, device_fingerprint: fp });
    expect(after.status).toBe(401);
    expect((await api(h, 'GET', `/api/dialogs/all?user_id=${user.id}`, { token: user.token })).status).toBe(401);
    // The login stays taken after the deletion (sessions.test.ts: for 30 days).
    expect((await action({ action: 'login_check', login: 'shortlived', ...device(fp) })).body.exists).toBe(true);
  });
});

describe('deleting an account', () => {
  it('passes its groups and channels to an administrator (else to nobody), deletes the ones left empty, and removes the files nobody else refers to', async () => {
    const leaving = await registerUser(h, 'leaving_owner');
    const [early, late, helper] = await Promise.all(['early_member', 'late_member', 'late_admin'].map((n) => registerUser(h, n)));
    const byAdmin = await createGroup(h, leaving, [early, late, helper]);
    await api(h, 'PATCH', `/api/chats/${byAdmin}/members/${helper.id}`, {
      token: leaving.token,
      json: { actor_id: leaving.id, role: 'admin', permissions: {} },
    });
    const byMember = await createGroup(h, leaving, [early, late]);
    const lonely = await createGroup(h, leaving, []);

    const ctx = h.server.ctx;
    const kept = storeFile(ctx, 'uploads', new Uint8Array([1, 2, 3]), {
      userId: leaving.id,
      origName: 'kept.png',
      mime: 'image/png',
      encrypted: false,
    });
    const dropped = storeFile(ctx, 'uploads', new Uint8Array([4, 5, 6]), {
      userId: leaving.id,
      origName: 'own.png',
      mime: 'image/png',
      encrypted: false,
    });
    const say = (u: TestUser, extra: Record<string, unknown>) =>
      openSocket(h, u.token).then((s) =>
        sendMessage(s, 'group:message', {
          tmpId: tmpId(),
          from: String(u.id),
          kind: 'image',
          text: null,
          chanel: `chat:${byMember}`,
          to: String(byMember),
          ...extra,
        }),
      );
    expect((await say(leaving, { file_url: dropped })).error).toBeUndefined();
    // early forwards the first picture into the group: their message still needs the file.
    expect((await say(early, { media: [{ kind: 'image', file_url: `${h.origin}${kept}` }] })).error).toBeUndefined();

    expect((await action({ action: 'account_delete', token: leaving.token, key: leaving.key })).body).toEqual({ ok: true });

    const members = async (chatId: number) =>
      (await api(h, 'GET', `/api/chats/${chatId}/members_full`, { token: early.token })).body.members.map((m: WireRecord) => [
        m.login,
        m.role,
      ]);
    expect(await members(byAdmin)).toEqual([
      ['late_admin', 'owner'],
      ['early_member', 'member'],
      ['late_member', 'member'],
    ]);
    // Without an administrator the group stays without an owner: never a plain member's.
    expect(await members(byMember)).toEqual([
      ['early_member', 'member'],
      ['late_member', 'member'],
    ]);
    expect((await api(h, 'GET', `/api/chats/${byMember}`, { token: early.token })).body.owner_id).toBeNull();
    expect((await api(h, 'GET', `/api/chats/${lonely}`, { token: early.token })).status).toBe(404);
    // The new owner may do what owners do; a plain member still may not.
    const rename = (u: TestUser, chatId: number) =>
      api(h, 'POST', `/api/chats/${chatId}/meta`, { token: u.token, json: { user_id: u.id, title: 'Наследство' } });
    expect([(await rename(helper, byAdmin)).status, (await rename(early, byMember)).status]).toEqual([200, 403]);

    const onDisk = (publicPath: string) => fs.existsSync(path.join(h.dataDir, publicPath));
    expect([onDisk(kept), onDisk(dropped)]).toEqual([true, false]);
  });
});

describe('device bans', () => {
  it('end the sessions signed in on the device: requests get the ban, realtime connections close', async () => {
    const fp = newFingerprint();
    const user = await registerUser(h, 'banned_while_in', fp);
    const bystander = await registerUser(h, 'other_device');
    const socket = await openSocket(h, user.token);
    const otherSocket = await openSocket(h, bystander.token);
    const closed = new Promise((resolve) => socket.once('disconnect', resolve));
    banDevice(h.server.ctx, fp, 'Спам', null);
    await closed;

    const ban = {
      error: 'device_banned',
      banned: true,
      device_banned: true,
      reason: 'Спам',
      until_at: 'permanent',
      banned_at: expect.any(String),
    };
    const list = await api(h, 'GET', `/api/dialogs/all?user_id=${user.id}`, { token: user.token });
    expect(list).toEqual({ status: 403, body: ban });
    // session_verify from any device answers with the ban that ended the session.
    expect((await action({ action: 'session_verify', token: user.token, device_fingerprint: newFingerprint() })).body).toEqual({
      ok: false,
      ...ban,
    });
    await expect(openSocket(h, user.token)).rejects.toThrow(/unauthorized/);
    expect(otherSocket.connected).toBe(true);
    expect((await api(h, 'GET', `/api/dialogs/all?user_id=${bystander.id}`, { token: bystander.token })).status).toBe(200);

    // Lifting the ban does not bring the ended session back.
    unbanDevice(h.server.ctx, fp);
    expect((await api(h, 'GET', `/api/dialogs/all?user_id=${user.id}`, { token: user.token })).status).toBe(401);
  });

  it('set by the admin command in another process, end the sessions the running server holds', async () => {
    const fp = newFingerprint();
    const user = await registerUser(h, 'banned_elsewhere', fp);
    const idle = await openSocket(h, user.token);
    const active = await openSocket(h, user.token);
    const admin = openContext(resolveConfig({ dataDir: h.dataDir }));
    try {
      banDevice(admin, fp, 'Спам', null);
    } finally {
      admin.db.close();
    }
    expect((await api(h, 'GET', `/api/dialogs/all?user_id=${user.id}`, { token: user.token })).body).toMatchObject({
      error: 'device_banned',
      reason: 'Спам',
    });
    // A connection that sends anything is dropped at once; the others at the server's next sweep.
    const dropped = new Promise((resolve) => active.once('disconnect', resolve));
    active.emit('typing', { chanel: `user:${user.id}` });
    await dropped;
    expect(idle.connected).toBe(true);
    const swept = new Promise((resolve) => idle.once('disconnect', resolve));
    expect(h.server.ctx.closeEndedConnections()).toBe(1);
    await swept;
  });

  it('reach the client in the three forms', async () => {
    const fp = newFingerprint();
    const user = await registerUser(h, 'soon_banned', fp);
    const until = new Date(Date.now() + 86400_000).toISOString();
    banDevice(h.server.ctx, fp, 'Спам в чатах', until);
    const ban = { reason: 'Спам в чатах', until_at: until, banned_at: expect.any(String) };

    // 1. login_check: an error answer whose payload carries the ban.
    const check = await action({ action: 'login_check', login: 'anyone', ...device(fp) });
    expect(check.status).toBe(403);
    expect(check.body).toMatchObject({ error: 'device_banned', device_banned: true, ...ban });

    // 2. session_verify: a 2xx answer with the ban members.
    const verify = await action({ action: 'session_verify', token: user.token, device_fingerprint: fp });
    expect(verify.status).toBe(200);
    expect(verify.body).toMatchObject({ ok: false, banned: true, device_banned: true, ...ban });

    // 3. register_create and login_with_key: refused with a true device_banned.
    for (const body of [
      { action: 'register_create', login: 'new_on_banned', accepted_eula_version: EULA_VERSION },
      { action: 'login_with_key', login: 'soon_banned', key: user.key },
    ]) {
      const answer = await action({ ...body, ...device(fp) });
      expect(answer.status).toBe(403);
      expect(answer.body).toMatchObject({ device_banned: true, ...ban });
    }

    expect(unbanDevice(h.server.ctx, fp)).toBe(true);
    expect((await action({ action: 'login_check', login: 'anyone', ...device(fp) })).status).toBe(200);
  });

  it('a permanent ban says so; an expired one no longer counts', async () => {
    const fp = newFingerprint();
    expect(banDevice(h.server.ctx, fp, 'Мошенничество', null).until_at).toBe('permanent');
    const check = await action({ action: 'login_check', login: 'anyone', ...device(fp) });
    expect(check.body).toMatchObject({ device_banned: true, until_at: 'permanent', reason: 'Мошенничество' });
    expect(activeBan(h.server.ctx, fp, Date.now() + 10 * 365 * 86400_000)).not.toBeNull();

    const later = newFingerprint();
    banDevice(h.server.ctx, later, 'Временно', new Date(Date.now() + 60_000).toISOString());
    expect(activeBan(h.server.ctx, later, Date.now() + 120_000)).toBeNull();
  });

  it('the admin command refuses a ban without reason or with a past end', () => {
    expect(() => banDevice(h.server.ctx, newFingerprint(), '  ', null)).toThrow(/reason/);
    expect(() => banDevice(h.server.ctx, newFingerprint(), 'x', '2001-01-01T00:00:00Z')).toThrow(/past/);
    expect(() => banDevice(h.server.ctx, newFingerprint(), 'x', 'tomorrow')).toThrow(/date/);
  });
});

describe('rate limits', () => {
  it('refuses a registration burst from one address even when every request names a new device', async () => {
    const own = await startHarness();
    try {
      const statuses: number[] = [];
      let refusal: unknown = null;
      for (let i = 0; i < 60 && refusal == null; i++) {
        const reg = await api(own, 'POST', '/api', {
          json: { action: 'register_create', login: `burst_${i}`, accepted_eula_version: EULA_VERSION, ...device(newFingerprint()) },
        });
        statuses.push(reg.status);
        if (reg.status !== 200) refusal = reg.body;
      }
      expect(refusal).toEqual({ error: 'rate_limited' });
      expect(statuses.at(-1)).toBe(429);
      // A refused registration made no account.
      const last = `burst_${statuses.length - 1}`;
      expect(own.server.ctx.db.prepare('SELECT 1 FROM users WHERE login = ?').get(last)).toBeUndefined();
      // Signing in with a key is counted apart and still works.
      const first = (await api(own, 'POST', '/api', { json: { action: 'login_check', login: 'burst_0', ...device(newFingerprint()) } }))
        .body;
      expect(first).toMatchObject({ exists: true });
    } finally {
      await own.close();
    }
  });

  it('lets every request through when the limits are off', async () => {
    const own = await startHarness({ rateLimits: false });
    try {
      for (let i = 0; i < 45; i++) await registerUser(own, `free_${i}`);
    } finally {
      await own.close();
    }
  });
});
