import { beforeAll, describe, expect, it } from 'vitest';
import { fieldValue, validBirthday } from './profile';
import { api, seedChat, seedUsers, useHarness, type TestUser, type WireRecord } from '../testing/harness';

const h = useHarness();
let alice: TestUser;
let bob: TestUser;

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

function update(user: TestUser, field: string, value: unknown, asId: unknown = String(user.id)) {
  return api(h, 'POST', '/api/profile/update', { token: user.token, json: { id_user: asId, field, value } });
}

function profile(user: TestUser) {
  return api(h, 'GET', `/api/profile?id_user=${user.id}`, { token: user.token });
}

function avatarForm(asId: string, bytes: Buffer, name = 'me.png') {
  const form = new FormData();
  form.append('id_user', asId);
  form.append('file', new Blob([new Uint8Array(bytes)], { type: 'image/png' }), name);
  return form;
}

beforeAll(async () => {
  // boris is only found by the search below.
  [alice, bob] = seedUsers(h, 'alice', 'bob', 'boris');
  seedChat(h, 'direct', [alice, bob]);
  seedChat(h, 'channel', [alice, bob]);
  seedChat(h, 'group', [bob, alice]);
});

describe('profile', () => {
  it('updates fields by their wire names and answers them in the profile', async () => {
    for (const [field, value] of [
      ['name', ' Алиса '],
      ['otchestvo', 'Петровна'],
      ['familia', 'Иванова'],
      ['about', 'Люблю\nчай'],
      ['birthday', '1990-02-28'],
    ]) {
      const res = await update(alice, field, value);
      expect(res.status, field).toBe(200);
    }
    const p = (await profile(alice)).body;
    expect(p).toMatchObject({
      login: 'alice',
      name: 'Алиса',
      first_name: 'Алиса',
      otchestvo: 'Петровна',
      middle_name: 'Петровна',
      familia: 'Иванова',
      last_name: 'Иванова',
      about: 'Люблю\nчай',
      birthday: '1990-02-28',
      avatar_url: '',
    });
    expect(p.channels).toEqual([expect.objectContaining({ role: 'owner', is_owner: true, users: 2 })]);
    expect(p.groups).toEqual([expect.objectContaining({ role: 'member', is_owner: false, users: 2 })]);

    expect((await update(alice, 'birthday', null)).status).toBe(200);
    expect((await profile(alice)).body.birthday).toBeNull();
  });

  it('refuses updates for another user, unknown fields and bad values, changing nothing', async () => {
    const before = (await profile(bob)).body;
    const cases: Array<[string, () => ReturnType<typeof update>, number]> = [
      ['as another user', () => update(alice, 'name', 'X', String(bob.id)), 403],
      ['without token', () => api(h, 'POST', '/api/profile/update', { json: { id_user: String(bob.id), field: 'name', value: 'X' } }), 401],
      ['unknown field', () => update(bob, 'login', 'root'), 400],
      ['key field', () => update(bob, 'key_hash', 'x'), 400],
      ['impossible birthday', () => update(bob, 'birthday', '2023-02-30'), 400],
      ['too long name', () => update(bob, 'name', 'я'.repeat(65)), 400],
      ['profile of another user', () => api(h, 'GET', `/api/profile?id_user=${bob.id}`, { token: alice.token }), 403],
    ];
    for (const [name, run, status] of cases) expect((await run()).status, name).toBe(status);
    expect((await profile(bob)).body).toEqual(before);
  });

  it('stores an avatar picture under avatars and serves it', async () => {
    const res = await api(h, 'POST', '/api/profile/upload_avatar', { token: bob.token, form: avatarForm(String(bob.id), PNG) });
    expect(res.status).toBe(200);
    expect(res.body.avatar_url).toMatch(/^\/avatars\/u\d+_[0-9a-f]{32}\.png$/);
    const served = await fetch(`${h.origin}${res.body.avatar_url}`);
    expect(served.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await served.arrayBuffer()).equals(PNG)).toBe(true);
    expect((await profile(bob)).body.avatar_url).toBe(res.body.avatar_url);

    // A new picture replaces the old one, whose file goes away.
    const next = await api(h, 'POST', '/api/profile/upload_avatar', { token: bob.token, form: avatarForm(String(bob.id), PNG) });
    expect((await fetch(`${h.origin}${res.body.avatar_url}`)).status).toBe(404);
    expect((await fetch(`${h.origin}${next.body.avatar_url}`)).status).toBe(200);

    const notImage = await api(h, 'POST', '/api/profile/upload_avatar', {
      token: bob.token,
      form: avatarForm(String(bob.id), Buffer.from('<html>'), 'x.png'),
    });
    expect(notImage.status).toBe(400);
    const forOther = await api(h, 'POST', '/api/profile/upload_avatar', { token: bob.token, form: avatarForm(String(alice.id), PNG) });
    expect(forOther.status).toBe(403);
  });
});

describe('user directory', () => {
  it('searches without the acting user, with chat and secret-session flags', async () => {
    const res = await api(h, 'GET', `/api/users/search?q=bo&exclude_id=${alice.id}`, { token: alice.token });
    expect(res.status).toBe(200);
    const byLogin = Object.fromEntries(res.body.items.map((u: WireRecord) => [u.login, u]));
    expect(Object.keys(byLogin).sort()).toEqual(['bob', 'boris']);
    expect(byLogin.bob).toMatchObject({ has_private_chat: 1, has_secret_session: 0 });
    expect(byLogin.boris).toMatchObject({ has_private_chat: 0, has_secret_session: 0 });

    const self = await api(h, 'GET', `/api/users/search?q=ali&exclude_id=${alice.id}`, { token: alice.token });
    expect(self.body.items).toEqual([]);
  });

  it('treats LIKE wildcards in the query as plain text', async () => {
    const res = await api(h, 'GET', `/api/users/search?q=${encodeURIComponent('%_')}&exclude_id=${alice.id}`, { token: alice.token });
    expect(res.body.items).toEqual([]);
  });

  it('refuses a search that names another user as the excluded one', async () => {
    const res = await api(h, 'GET', `/api/users/search?q=bo&exclude_id=${bob.id}`, { token: alice.token });
    expect(res.status).toBe(403);
  });

  it('looks users up by id', async () => {
    const found = await api(h, 'GET', `/api/users/${bob.id}`, { token: alice.token });
    expect(found.body.user).toMatchObject({ id: bob.id, login: 'bob' });
    expect((await api(h, 'GET', '/api/users/999999', { token: alice.token })).status).toBe(404);
    expect((await api(h, 'GET', `/api/users/${bob.id}`)).status).toBe(401);
  });
});

describe('profile field rules', () => {
  it.each([
    ['2000-01-01', true],
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['1990-13-01', false],
    ['1990-1-1', false],
    ['3000-01-01', false],
  ])('birthday %s valid: %s', (value, ok) => expect(validBirthday(value, new Date('2026-12-15'))).toBe(ok));

  it('keeps an empty about text as empty text and clears an empty birthday', () => {
    expect(fieldValue('about', '')).toBe('');
    expect(fieldValue('birthday', '  ')).toBeNull();
    expect(() => fieldValue('name', 5)).toThrow();
  });
});
