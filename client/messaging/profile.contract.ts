import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TINY_PNG as PNG, startWorld, type World, type WorldUser } from '../testing/contractWorld';
import { loadProfile, lookupUser, searchUsers, updateProfileField, uploadProfileAvatar } from './profile';

let world: World;
let me: WorldUser;
let other: WorldUser;

beforeAll(async () => {
  world = await startWorld(2);
  [me, other] = world.users;
});

afterAll(async () => {
  await world?.close();
});

describe('profile', () => {
  it('loads the own profile with login and public number', async () => {
    world.as(me);
    const profile = await loadProfile(me.userId);
    expect(profile.login).toBe(me.login);
    expect(String(profile.id_new ?? '')).toMatch(/^\d+$/);
    expect(profile.avatar_url).toBe('');
    expect(profile.channels).toEqual([]);
  });

  it('saves fields under their wire names and clears the birthday with null', async () => {
    world.as(me);
    await updateProfileField(me.userId, 'first_name', '  Анна ');
    await updateProfileField(me.userId, 'last_name', 'Иванова');
    await updateProfileField(me.userId, 'birthday', '1990-02-03');
    let profile = await loadProfile(me.userId);
    expect(profile).toMatchObject({ first_name: 'Анна', last_name: 'Иванова', birthday: '1990-02-03' });
    await updateProfileField(me.userId, 'birthday', '  ');
    profile = await loadProfile(me.userId);
    expect(profile.birthday ?? null).toBeNull();
  });

  it('uploads a picture that the profile then names and the server serves', async () => {
    world.as(me);
    const url = await uploadProfileAvatar(me.userId, new File([PNG], 'me.png', { type: 'image/png' }));
    expect(url.startsWith(world.origin)).toBe(true);
    expect((await fetch(url)).status).toBe(200);
    expect((await loadProfile(me.userId)).avatar_url).toBe(url);
  });

  it('refuses to update another user’s profile', async () => {
    world.as(me);
    await expect(updateProfileField(other.userId, 'about', 'взлом')).rejects.toThrow();
  });
});

describe('user directory', () => {
  it('finds another user by login and leaves out the own account', async () => {
    world.as(me);
    const found = await searchUsers(me.userId, other.login.slice(0, 6));
    expect(found.map((u) => u.id)).toContain(other.userId);
    const self = await searchUsers(me.userId, me.login);
    expect(self.map((u) => u.id)).not.toContain(me.userId);
  });

  it('looks a user up by id and yields nothing for an unknown id', async () => {
    world.as(me);
    expect(await lookupUser(other.userId)).toMatchObject({ id: other.userId, login: other.login });
    expect(await lookupUser('987654')).toBeNull();
  });
});
