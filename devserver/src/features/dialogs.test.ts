// Membership and roles: who may read, post, manage members, links and requests.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  collect,
  createGroup,
  openSocket,
  registerUser,
  registerUsers,
  sendMessage,
  settle,
  startHarness,
  useHarness,
  tmpId,
  type TestUser,
  type WireRecord,
} from '../testing/harness';
import { MAX_INITIAL_MEMBERS } from './dialogs';

const h = useHarness();
let owner: TestUser;
let admin: TestUser;
let member: TestUser;
let outsider: TestUser;
let groupId: number;
let channelId: number;

beforeAll(async () => {
  [owner, admin, member, outsider] = await registerUsers(h, 'owner', 'admin', 'member', 'outsider');
  groupId = await createGroup(h, owner, [admin, member]);
  const ch = await api(h, 'POST', '/api/channels', {
    token: owner.token,
    json: { owner_id: String(owner.id), title: 'Канал', description: null, is_public: false, avatar_url: null },
  });
  channelId = Number(ch.body.channel_id);
  await setRole(owner, groupId, admin, 'admin');
  // The subscriber joins the channel through a link.
  const link = await api(h, 'POST', `/api/chats/${channelId}/invite-links`, {
    token: owner.token,
    json: { user_id: owner.id, type: 'permanent', discussion_ttl_sec: null },
  });
  const join = await api(h, 'POST', `/api/invite/${link.body.item.token}/join`, { token: member.token, json: { user_id: member.id } });
  expect(join.body.status).toBe('joined');
});

function setRole(actor: TestUser, chatId: number, target: TestUser, role: string) {
  return api(h, 'PATCH', `/api/chats/${chatId}/members/${target.id}`, {
    token: actor.token,
    json: { actor_id: actor.id, role, permissions: {} },
  });
}

const post = (sender: TestUser, event: string, chanel: string) =>
  openSocket(h, sender.token).then((s) =>
    sendMessage(s, event, { tmpId: tmpId(), from: String(sender.id), kind: 'text', text: 'сообщение', chanel, to: chanel.split(':')[1] }),
  );

describe('reading and posting', () => {
  it('only members read a group', async () => {
    const read = (u: TestUser) => api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${u.id}&limit=100`, { token: u.token });
    expect((await read(member)).status).toBe(200);
    expect(await read(outsider)).toEqual({ status: 403, body: { error: 'not_a_member' } });
    expect((await api(h, 'GET', `/api/chats/${groupId}/members_full`, { token: outsider.token })).status).toBe(403);
    expect((await api(h, 'GET', `/api/chats/${groupId}`, { token: outsider.token })).status).toBe(403);
  });

  it('only members post to a group; in a channel only owner, admins and editors', async () => {
    expect((await post(member, 'group:message', `chat:${groupId}`)).error).toBeUndefined();
    expect((await post(outsider, 'group:message', `chat:${groupId}`)).error).toBe('not_a_member');
    expect((await post(member, 'channel:message', `channel:${channelId}`)).error).toBe('forbidden');
    expect((await post(owner, 'channel:message', `channel:${channelId}`)).error).toBeUndefined();
    // A group id sent as a channel room is no channel.
    expect((await post(owner, 'channel:message', `channel:${groupId}`)).error).toBe('dialog_not_found');
  });

  it('a channel post reaches each subscriber connection once, in the user room and the channel room', async () => {
    const sub = await openSocket(h, member.token);
    sub.emit('join', `channel:${channelId}`);
    await settle(sub);
    const seen = collect(sub, 'channel:message');
    expect((await post(owner, 'channel:message', `channel:${channelId}`)).error).toBeUndefined();
    await settle(sub);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ chanel: `channel:${channelId}`, sender_id: String(owner.id) });
  });
});

describe('managing members', () => {
  it('refuses role changes by plain members and changes of the owner', async () => {
    expect((await setRole(member, groupId, admin, 'member')).status).toBe(403);
    expect((await setRole(admin, groupId, owner, 'member')).body.error).toBe('cannot_change_owner');
    expect((await setRole(owner, groupId, member, 'owner')).body.error).toBe('bad_role');
    // Only the owner makes administrators.
    expect((await setRole(admin, groupId, member, 'admin')).status).toBe(403);
    expect((await setRole(admin, groupId, member, 'moderator')).status).toBe(200);
  });

  it('refuses removal by members and of the owner; an admin removes a member who then loses the room', async () => {
    const remove = (actor: TestUser, target: TestUser) =>
      api(h, 'POST', `/api/chats/${groupId}/leave`, { token: actor.token, json: { user_id: target.id, actor_id: actor.id } });
    const victim = await registerUser(h, 'victim');
    await api(h, 'POST', '/api/dialogs/bulk', { token: owner.token, json: { user_id: owner.id, actions: [] } });
    const link = await api(h, 'POST', `/api/chats/${groupId}/invite-links`, {
      token: owner.token,
      json: { user_id: owner.id, type: 'one_time' },
    });
    expect(
      (await api(h, 'POST', `/api/invite/${link.body.item.token}/join`, { token: victim.token, json: { user_id: victim.id } })).body.status,
    ).toBe('joined');

    expect((await remove(member, victim)).status).toBe(403);
    expect((await remove(admin, owner)).body.error).toBe('cannot_remove_owner');
    expect(
      (await api(h, 'POST', `/api/chats/${groupId}/leave`, { token: owner.token, json: { user_id: owner.id, actor_id: owner.id } })).body
        .error,
    ).toBe('owner_cannot_leave');

    const victimSocket = await openSocket(h, victim.token);
    victimSocket.emit('join', `chat:${groupId}`);
    await settle(victimSocket);
    expect((await remove(admin, victim)).status).toBe(200);
    const seen = collect(victimSocket, 'group:message');
    expect((await post(member, 'group:message', `chat:${groupId}`)).error).toBeUndefined();
    await settle(victimSocket);
    expect(seen).toEqual([]);
    expect((await post(victim, 'group:message', `chat:${groupId}`)).error).toBe('not_a_member');
  });

  it('invite links: members cannot manage them; a one-time link is used once', async () => {
    expect((await api(h, 'GET', `/api/chats/${groupId}/invite-links?user_id=${member.id}`, { token: member.token })).status).toBe(403);
    expect(
      (await api(h, 'POST', `/api/chats/${groupId}/invite-links`, { token: member.token, json: { user_id: member.id, type: 'permanent' } }))
        .status,
    ).toBe(403);
    const link = await api(h, 'POST', `/api/chats/${groupId}/invite-links`, {
      token: owner.token,
      json: { user_id: owner.id, type: 'one_time' },
    });
    expect(link.body.item).toMatchObject({ type: 'one_time', usage_limit: 1, uses_count: 0 });
    const a = await registerUser(h, 'first_in');
    const b = await registerUser(h, 'second_in');
    const use = (u: TestUser) => api(h, 'POST', `/api/invite/${link.body.item.token}/join`, { token: u.token, json: { user_id: u.id } });
    expect((await use(a)).body.status).toBe('joined');
    expect((await use(b)).body.error).toBe('link_expired');
    const del = await api(h, 'DELETE', `/api/chats/${groupId}/invite-links/${link.body.item.id}?user_id=${owner.id}`, {
      token: owner.token,
    });
    expect(del.status).toBe(200);
    expect((await use(b)).status).toBe(404);
  });

  it('approval links make join requests that an admin answers', async () => {
    const link = await api(h, 'POST', `/api/chats/${groupId}/invite-links`, {
      token: owner.token,
      json: { user_id: owner.id, type: 'approval', discussion_ttl_sec: 3600 },
    });
    expect(link.body.item).toMatchObject({ type: 'approval', requires_approval: true, discussion_ttl_sec: 3600 });
    const applicant = await registerUser(h, 'applicant');
    const join = await api(h, 'POST', `/api/invite/${link.body.item.token}/join`, {
      token: applicant.token,
      json: { user_id: applicant.id },
    });
    expect(join.body.status).toBe('requested');
    expect((await post(applicant, 'group:message', `chat:${groupId}`)).error).toBe('not_a_member');

    expect((await api(h, 'GET', `/api/chats/${groupId}/join-requests?user_id=${member.id}`, { token: member.token })).status).toBe(403);
    const list = await api(h, 'GET', `/api/chats/${groupId}/join-requests?user_id=${admin.id}`, { token: admin.token });
    const request = list.body.items.find((r: WireRecord) => r.user_id === String(applicant.id));
    expect(request).toMatchObject({ user_name: 'applicant', type: 'approval' });
    const answer = await api(h, 'POST', `/api/chats/${groupId}/join-requests/${request.id}`, {
      token: admin.token,
      json: { user_id: admin.id, action: 'approve' },
    });
    expect(answer.status).toBe(200);
    expect((await post(applicant, 'group:message', `chat:${groupId}`)).error).toBeUndefined();
  });

  it('meta and avatar are for owner and admins only', async () => {
    const meta = (u: TestUser) =>
      api(h, 'POST', `/api/chats/${groupId}/meta`, {
        token: u.token,
        json: {
          user_id: u.id,
          title: 'Новое имя',
          description: 'о группе',
          intro_text: '',
          is_public: false,
          comments_moderation_enabled: false,
          disable_copy: true,
          disable_screenshots: false,
        },
      });
    expect((await meta(member)).status).toBe(403);
    const ok = await meta(admin);
    expect(ok.body).toMatchObject({ title: 'Новое имя', description: 'о группе', disable_copy: true });

    const png = Buffer.from(
      '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da6300010000050001' +
        '0d0a2db40000000049454e44ae426082',
      'hex',
    );
    const upload = (u: TestUser, bytes: Buffer, name: string) => {
      const form = new FormData();
      form.set('user_id', String(u.id));
      form.set('file', new Blob([new Uint8Array(bytes)], { type: 'image/png' }), name);
      return api(h, 'POST', `/api/chats/${groupId}/avatar`, { token: u.token, form });
    };
    expect((await upload(member, png, 'a.png')).status).toBe(403);
    expect((await upload(owner, Buffer.from('<html><script>alert(1)</script>'), 'a.png')).body.error).toBe('bad_image');
    const done = await upload(owner, png, '../../etc/passwd.png');
    expect(done.body.avatar_url).toMatch(/^\/avatars\/[0-9a-f]{24}\.png$/);
  });
});

describe('dialog list and bulk actions', () => {
  it('lists the dialogs with members, unread counts and pins; bulk actions need membership', async () => {
    const pin = await api(h, 'POST', '/api/dialogs/bulk', {
      token: member.token,
      json: { user_id: member.id, actions: [{ id: String(channelId), kind: 'channel', pin: true }] },
    });
    expect(pin.status).toBe(200);
    const list = await api(h, 'GET', `/api/dialogs/all?user_id=${member.id}&limit=300`, { token: member.token });
    const first = list.body.dialogs[0];
    expect(first).toMatchObject({ chat_id: String(channelId), kind: 'channel', is_pinned: 1 });
    const group = list.body.dialogs.find((d: WireRecord) => d.chat_id === String(groupId));
    expect(group.members.split(',')).toContain(String(member.id));
    expect(group.unread_count).toBeGreaterThan(0);
    await api(h, 'POST', `/api/chats/${groupId}/read`, { token: member.token, json: { user_id: member.id } });
    const after = await api(h, 'GET', `/api/dialogs/all?user_id=${member.id}&limit=300`, { token: member.token });
    expect(after.body.dialogs.find((d: WireRecord) => d.chat_id === String(groupId)).unread_count).toBe(0);

    const foreign = await api(h, 'POST', '/api/dialogs/archive', {
      token: outsider.token,
      json: { user_id: outsider.id, actions: [{ id: String(groupId), kind: 'group' }] },
    });
    expect(foreign.status).toBe(403);
    // A failed bulk request changes nothing, even for its valid entries.
    const mixed = await api(h, 'POST', '/api/dialogs/bulk', {
      token: member.token,
      json: {
        user_id: member.id,
        actions: [
          { id: String(groupId), kind: 'group', pin: true },
          { id: '999999', kind: 'group', pin: true },
        ],
      },
    });
    expect(mixed.status).toBe(404);
    const still = await api(h, 'GET', `/api/dialogs/all?user_id=${member.id}&limit=300`, { token: member.token });
    expect(still.body.dialogs.find((d: WireRecord) => d.chat_id === String(groupId)).is_pinned).toBe(0);
  });
});

describe('archive', () => {
  const listed = async (u: TestUser, id: number) =>
    (await api(h, 'GET', `/api/dialogs/all?user_id=${u.id}&limit=300`, { token: u.token })).body.dialogs.find(
      (d: WireRecord) => d.chat_id === String(id),
    );
  const archiveCall = (path: string, u: TestUser, id: number, kind = 'group') =>
    api(h, 'POST', `/api/dialogs/${path}`, { token: u.token, json: { user_id: u.id, actions: [{ id: String(id), kind }] } });

  it('keeps archived dialogs in the list, flagged, through new messages, until unarchived', async () => {
    const mute = await api(h, 'POST', '/api/dialogs/mute_bulk', {
      token: member.token,
      json: { user_id: member.id, actions: [{ id: String(groupId), kind: 'group', mute_until_ms: 4102444800000 }] },
    });
    expect(mute.status).toBe(200);
    expect(await listed(member, groupId)).toMatchObject({ archived: false, mute_until_ms: 4102444800000, blocked: false });

    expect((await archiveCall('archive', member, groupId)).status).toBe(200);
    expect(await listed(member, groupId)).toMatchObject({ archived: true, mute_until_ms: 4102444800000 });
    // Archiving is the user's own: the other members still see the dialog as it was.
    expect((await listed(owner, groupId)).archived).toBe(false);

    expect((await post(owner, 'group:message', `chat:${groupId}`)).error).toBeUndefined();
    expect(await listed(member, groupId)).toMatchObject({ archived: true, last_text: 'сообщение' });

    expect((await archiveCall('unarchive', member, groupId)).status).toBe(200);
    expect((await listed(member, groupId)).archived).toBe(false);
  });

  it.each([
    ['an outsider', () => archiveCall('unarchive', outsider, groupId), 403],
    ['a wrong kind', () => archiveCall('unarchive', member, groupId, 'channel'), 404],
    ['no actions', () => api(h, 'POST', '/api/dialogs/unarchive', { token: member.token, json: { user_id: member.id } }), 400],
    [
      'another acting user',
      () => api(h, 'POST', '/api/dialogs/unarchive', { token: member.token, json: { user_id: owner.id, actions: [] } }),
      403,
    ],
  ])('unarchive refuses %s', async (_name, call, status) => {
    await archiveCall('archive', member, groupId);
    expect((await call()).status).toBe(status);
    expect((await listed(member, groupId)).archived).toBe(true);
    await archiveCall('unarchive', member, groupId);
  });
});

describe('limits on making groups', () => {
  it('answers the most recent dialogs up to the limit, pinned first', async () => {
    const reader = await registerUser(h, 'reader_lim');
    const ids: number[] = [];
    for (let i = 0; i < 4; i++) ids.push(await createGroup(h, owner, [reader], `Группа ${i}`));
    // The oldest is pinned; the second gets the latest message.
    await api(h, 'POST', '/api/dialogs/bulk', {
      token: reader.token,
      json: { user_id: reader.id, actions: [{ id: String(ids[0]), kind: 'group', pin: true }] },
    });
    expect((await post(owner, 'group:message', `chat:${ids[1]}`)).error).toBeUndefined();
    const list = await api(h, 'GET', `/api/dialogs/all?user_id=${reader.id}&limit=2`, { token: reader.token });
    expect(list.body.dialogs.map((d: WireRecord) => Number(d.chat_id))).toEqual([ids[0], ids[1]]);
  });

  it('caps the members a group starts with and refuses a creation burst with 429', async () => {
    const own = await startHarness({ chatsPerHour: 2 });
    try {
      const maker = await registerUser(own, 'maker');
      const friend = await registerUser(own, 'friend');
      const create = (ids: unknown[]) =>
        api(own, 'POST', '/api/groups/create', {
          token: maker.token,
          json: { creator_id: String(maker.id), name: 'Г', description: null, member_ids: ids, avatar_url: null, is_public: 0 },
        });
      const crowd = [String(maker.id), ...Array.from({ length: MAX_INITIAL_MEMBERS + 1 }, () => String(friend.id))];
      expect(await create(crowd)).toEqual({ status: 400, body: { error: 'too_many_members' } });
      expect((await create([String(maker.id), String(friend.id)])).status).toBe(200);
      const channel = await api(own, 'POST', '/api/channels', {
        token: maker.token,
        json: { owner_id: String(maker.id), title: 'К', description: null, is_public: true, avatar_url: null },
      });
      expect(channel.status).toBe(200);
      expect(await create([String(maker.id), String(friend.id)])).toEqual({ status: 429, body: { error: 'rate_limited' } });
      const friendList = await api(own, 'GET', `/api/dialogs/all?user_id=${friend.id}`, { token: friend.token });
      expect(friendList.body.dialogs).toHaveLength(1);
    } finally {
      await own.close();
    }
  });
});

describe('who sees the members', () => {
  it('outsiders read neither a public channel nor a public group; a subscriber sees the staff and themselves, the staff see everyone', async () => {
    const ch = await api(h, 'POST', '/api/channels', {
      token: owner.token,
      json: { owner_id: String(owner.id), title: 'Открытый', description: null, is_public: true, avatar_url: null },
    });
    const pub = Number(ch.body.channel_id);
    const link = await api(h, 'POST', `/api/chats/${pub}/invite-links`, {
      token: owner.token,
      json: { user_id: owner.id, type: 'permanent' },
    });
    const other = await registerUser(h, 'other_sub');
    for (const u of [admin, member, other]) {
      await api(h, 'POST', `/api/invite/${link.body.item.token}/join`, { token: u.token, json: { user_id: u.id } });
    }
    expect((await setRole(owner, pub, admin, 'admin')).status).toBe(200);
    const groupPub = await api(h, 'POST', '/api/groups/create', {
      token: owner.token,
      json: { creator_id: String(owner.id), name: 'Открытая', member_ids: [String(owner.id)], is_public: 1 },
    });

    const reads = (u: TestUser) => [
      api(h, 'GET', `/api/chats/${pub}/members_full`, { token: u.token }),
      api(h, 'GET', `/api/channels/${pub}?user_id=${u.id}`, { token: u.token }),
      api(h, 'GET', `/api/chats/${pub}`, { token: u.token }),
      api(h, 'GET', `/api/chats/${groupPub.body.chat_id}/members_full`, { token: u.token }),
      api(h, 'GET', `/api/chats/${groupPub.body.chat_id}`, { token: u.token }),
    ];
    for (const answer of await Promise.all(reads(outsider))) expect(answer).toEqual({ status: 403, body: { error: 'not_a_member' } });

    // The member list and the dialog list's `members` of the channel follow the same rule.
    const ids = async (u: TestUser) => {
      const full = await api(h, 'GET', `/api/chats/${pub}/members_full`, { token: u.token });
      const list = await api(h, 'GET', `/api/dialogs/all?user_id=${u.id}`, { token: u.token });
      const entry = list.body.dialogs.find((d: WireRecord) => d.chat_id === String(pub));
      return {
        full: full.body.members.map((m: WireRecord) => Number(m.id)).sort(),
        list: entry.members.split(',').map(Number).sort(),
      };
    };
    const sorted = (...us: TestUser[]) => us.map((u) => u.id).sort();
    for (const [viewer, seen] of [
      [member, sorted(owner, admin, member)],
      [other, sorted(owner, admin, other)],
      [owner, sorted(owner, admin, member, other)],
      [admin, sorted(owner, admin, member, other)],
    ] as const) {
      expect(await ids(viewer), viewer.login).toEqual({ full: seen, list: seen });
    }
  });
});

describe('roles and member rights', () => {
  let g: number;
  let manager: TestUser;
  let manager2: TestUser;
  let mod: TestUser;
  let plain: TestUser;
  let plain2: TestUser;
  beforeAll(async () => {
    [manager, manager2, mod, plain, plain2] = await Promise.all(
      ['mgr_a', 'mgr_b', 'mod_a', 'plain_a', 'plain_b'].map((n) => registerUser(h, n)),
    );
    g = await createGroup(h, owner, [admin, manager, manager2, mod, plain, plain2]);
    await setRole(owner, g, admin, 'admin');
    await setRole(owner, g, mod, 'moderator');
    for (const m of [manager, manager2]) {
      await api(h, 'PATCH', `/api/chats/${g}/members/${m.id}`, {
        token: owner.token,
        json: { actor_id: owner.id, role: 'member', permissions: { can_manage_members: true } },
      });
    }
  });
  const remove = (actor: TestUser, target: TestUser) =>
    api(h, 'POST', `/api/chats/${g}/leave`, { token: actor.token, json: { user_id: target.id, actor_id: actor.id } });
  const roleOf = async (u: TestUser) =>
    (await api(h, 'GET', `/api/chats/${g}/members_full`, { token: owner.token })).body.members.find(
      (m: WireRecord) => m.id === String(u.id),
    );

  it.each([
    ['a manager promotes themselves', () => setRole(manager, g, manager, 'moderator'), 403],
    ['a manager grants a role to a plain member', () => setRole(manager, g, plain, 'moderator'), 403],
    [
      'a manager grants member rights',
      () =>
        api(h, 'PATCH', `/api/chats/${g}/members/${plain.id}`, {
          token: manager.token,
          json: { actor_id: manager.id, role: 'member', permissions: { can_manage_members: true } },
        }),
      403,
    ],
    ['an administrator changes their own role', () => setRole(admin, g, admin, 'moderator'), 403],
    ['the owner changes their own role', () => setRole(owner, g, owner, 'admin'), 403],
    ['a manager removes a moderator', () => remove(manager, mod), 403],
    ['a manager removes another manager', () => remove(manager, manager2), 403],
  ])('refuses: %s, changing nothing', async (_name, call, status) => {
    const before = await Promise.all([owner, admin, manager, manager2, mod, plain].map(roleOf));
    expect((await call()).status).toBe(status);
    expect(await Promise.all([owner, admin, manager, manager2, mod, plain].map(roleOf))).toEqual(before);
  });

  it('a manager removes a plain member; an administrator grants roles below their own', async () => {
    expect((await remove(manager, plain2)).status).toBe(200);
    expect(await roleOf(plain2)).toBeUndefined();
    expect((await setRole(admin, g, plain, 'moderator')).status).toBe(200);
    expect((await roleOf(plain)).role).toBe('moderator');
  });
});
