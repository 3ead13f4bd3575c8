import { beforeEach, describe, expect, it } from 'vitest';
import { TEST_ORIGIN as ORIGIN, useFakeServer } from '../testing/testFixtures';
import { NotJsonAnswerError } from '../core/apiError';
import {
  loadProfile,
  lookupUser,
  profileChatRole,
  profileWireField,
  searchUsers,
  updateProfileField,
  uploadProfileAvatar,
} from './profile';

const fake = useFakeServer();
let host: ReturnType<typeof fake>;

beforeEach(() => {
  host = fake();
});

const sent = (index = 0) => JSON.parse(host.requests[index].bodyText ?? 'null');

describe('profile', () => {
  it('keeps every member, resolves the picture and makes the chat lists lists', async () => {
    host.answerNext({ body: { login: 'ann', key_qir: 'K', avatar_url: 'a.png', channels: [{ id: 1 }], groups: 'none' } }, { body: {} });
    expect(await loadProfile('7')).toEqual({
      login: 'ann',
      key_qir: 'K',
      avatar_url: `${ORIGIN}/avatars/a.png`,
      channels: [{ id: 1 }],
      groups: [],
    });
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/profile?id_user=7`);
    expect((await loadProfile('7')).avatar_url).toBe('');
  });

  it('fails with profile_http_<status>', async () => {
    host.answerNext({ status: 401, body: { message: 'ignored' } });
    await expect(loadProfile('7')).rejects.toThrow('profile_http_401');
  });

  it.each([
    ['first_name', 'name'],
    ['middle_name', 'otchestvo'],
    ['last_name', 'familia'],
    ['about', 'about'],
    ['birthday', 'birthday'],
  ] as const)('%s goes on the wire as %s', (field, wire) => {
    expect(profileWireField(field)).toBe(wire);
  });

  it.each([
    ['birthday', '  ', null],
    ['birthday', ' 1990-02-03 ', '1990-02-03'],
    ['about', '  ', ''],
    ['first_name', ' Ann ', 'Ann'],
    ['birthday', null, null],
  ] as const)('updating %s with %j sends %j', async (field, value, expected) => {
    host.answerNext({ body: { ok: true } });
    expect(await updateProfileField('7', field, value)).toBe(expected);
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/profile/update`);
    expect(sent()).toEqual({ id_user: '7', field: profileWireField(field), value: expected });
  });

  it('a save answered 2xx with a page in place of the JSON raises, so the field is not taken as stored', async () => {
    host.answerNext({ body: '<!DOCTYPE html><html>Maintenance</html>' });
    await expect(updateProfileField('7', 'about', 'текст')).rejects.toBeInstanceOf(NotJsonAnswerError);
  });

  it('derives the role of a chat entry', () => {
    expect(profileChatRole({ id: 1, is_owner: true })).toBe('owner');
    expect(profileChatRole({ id: 1 })).toBe('member');
    expect(profileChatRole({ id: 1, role: 'admin', is_owner: false })).toBe('admin');
  });

  it('uploads the picture with id_user first and fails without an address', async () => {
    host.answerNext({ body: { avatar_url: 'uploads/me.jpg' } }, { status: 200, body: {} }, { status: 413, body: { error: 'too_big' } });
    const file = new File(['img'], 'me.jpg', { type: 'image/jpeg' });
    expect(await uploadProfileAvatar('7', file)).toBe(`${ORIGIN}/uploads/me.jpg`);
    const form = host.requests[0].bodyText ?? '';
    expect(form.indexOf('name="id_user"')).toBeLessThan(form.indexOf('name="file"; filename="me.jpg"'));
    await expect(uploadProfileAvatar('7', new Blob(['x']))).rejects.toThrow('profile_avatar_http_200');
    expect(host.requests[1].bodyText).toMatch(/filename="avatar_\d+\.jpg"/);
    await expect(uploadProfileAvatar('7', file)).rejects.toThrow('too_big');
  });
});

describe('user directory', () => {
  it('searches for the trimmed query and sends nothing for one character', async () => {
    expect(await searchUsers('7', ' a ')).toEqual([]);
    expect(host.requests).toHaveLength(0);
    host.answerNext({
      body: {
        items: [
          { id: 3, login: 'ab', has_private_chat: '1', has_secret_session: true },
          { id: 4, has_private_chat: 2, has_secret_session: 'yes' },
          { id: '' },
        ],
      },
    });
    expect(await searchUsers('7', ' a b ')).toEqual([
      { id: '3', login: 'ab', id_new: null, avatar_url: null, has_private_chat: true, has_secret_session: true },
      { id: '4', login: 'ID 4', id_new: null, avatar_url: null, has_private_chat: false, has_secret_session: false },
    ]);
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/users/search?q=a%20b&exclude_id=7`);
  });

  it('returns no results for an answer outside 2xx and raises transport failures', async () => {
    host.answerNext({ status: 500 }, { sendError: 'connection refused' });
    expect(await searchUsers('7', 'ab')).toEqual([]);
    await expect(searchUsers('7', 'ab')).rejects.toThrow('connection refused');
  });

  it('unwraps a user member, falls back to the requested id and yields nothing for unknown users', async () => {
    host.answerNext(
      { body: { user: { name: 'Bob', avatar: 'b.png' } } },
      { body: { id: 5, login: 'eve' } },
      { status: 404, body: { error: 'not_found' } },
    );
    expect(await lookupUser(' 9 ')).toEqual({ id: '9', login: 'Bob', avatarUrl: `${ORIGIN}/avatars/b.png` });
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/users/9`);
    expect(await lookupUser('5')).toEqual({ id: '5', login: 'eve', avatarUrl: null });
    expect(await lookupUser('6')).toBeNull();
    expect(await lookupUser('  ')).toBeNull();
    expect(host.requests).toHaveLength(3);
  });
});
