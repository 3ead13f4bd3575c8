// The acting user of every request is the user of its bearer token.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  collect,
  createGroup,
  openSocket,
  registerUser,
  registerUsers,
  groupText,
  sendMessage,
  settle,
  SETTLE_ROOM,
  useHarness,
  tmpId,
  type TestUser,
  type WireRecord,
} from './testing/harness';

const h = useHarness();
let ann: TestUser;
let ben: TestUser;
let groupId: number;

beforeAll(async () => {
  [ann, ben] = await registerUsers(h, 'ann', 'ben');
  groupId = await createGroup(h, ann, [ben]);
});

describe('REST requests', () => {
  // Each request names ann as the acting user in the field the endpoint uses.
  const cases: Array<[string, string, (a: TestUser) => string, ((a: TestUser) => unknown) | null]> = [
    ['dialog list (query user_id)', 'GET', (a) => `/api/dialogs/all?user_id=${a.id}&limit=300`, null],
    ['direct history (query user1)', 'GET', (a) => `/api/messages?user1=${a.id}&user2=999&limit=100`, null],
    ['open direct chat (body user_id)', 'POST', () => '/api/chats/open', (a) => ({ user_id: String(a.id), peer_id: '999' })],
    [
      'create group (body creator_id)',
      'POST',
      () => '/api/groups/create',
      (a) => ({ creator_id: String(a.id), name: 'x', member_ids: [] }),
    ],
    ['create channel (body owner_id)', 'POST', () => '/api/channels', (a) => ({ owner_id: String(a.id), title: 'x', is_public: true })],
    [
      'role change (body actor_id)',
      'PATCH',
      () => `/api/chats/${groupId}/members/1`,
      (a) => ({ actor_id: a.id, role: 'admin', permissions: {} }),
    ],
    ['bulk pin (body user_id)', 'POST', () => '/api/dialogs/bulk', (a) => ({ user_id: a.id, actions: [] })],
  ];

  it.each(cases)("%s: 401 without a token, 403 with another user's token", async (_name, method, url, body) => {
    const json = body ? body(ann) : undefined;
    const none = await api(h, method, url(ann), { json });
    expect(none.status).toBe(401);
    expect(none.body.error).toBe('unauthorized');

    const other = await api(h, method, url(ann), { json, token: ben.token });
    expect(other.status).toBe(403);
    expect(other.body.error).toBe('forbidden');

    const forged = await api(h, method, url(ann), { json, token: 'x'.repeat(43) });
    expect(forged.status).toBe(401);
  });

  it('accepts the request when the token belongs to the named user', async () => {
    const own = await api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}&limit=300`, { token: ann.token });
    expect(own.status).toBe(200);
    expect(own.body.dialogs.map((d: WireRecord) => d.chat_id)).toContain(String(groupId));
  });

  it('removing a member checks actor_id, not the removed user', async () => {
    // ben names himself as the member and ann as the actor: his token is not ann's.
    const forged = await api(h, 'POST', `/api/chats/${groupId}/leave`, {
      token: ben.token,
      json: { user_id: ann.id, actor_id: ann.id },
    });
    expect(forged.status).toBe(403);
  });

  it('public endpoints need no token', async () => {
    expect((await api(h, 'GET', '/api/public-config')).status).toBe(200);
    expect((await api(h, 'GET', '/api/crypto/server-key')).status).toBe(200);
    expect((await api(h, 'GET', '/ice')).status).toBe(200);
  });
});

describe('the acting user named twice', () => {
  it("a request naming the acting user in the query and in the body needs both to be the token's user", async () => {
    const sent = await sendMessage(await openSocket(h, ann.token), 'group:message', groupText(ann, groupId, 'останется'));
    // ben (who may not delete ann's message anyway) and ann each name the other one somewhere.
    for (const [user, other] of [
      [ben, ann],
      [ann, ben],
    ]) {
      const del = await api(h, 'DELETE', `/api/messages/${sent.id}?user_id=${other.id}`, {
        token: user.token,
        json: { user_id: user.id, scope: 'everyone' },
      });
      expect(del).toEqual({ status: 403, body: { error: 'forbidden' } });
    }
    const history = await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${ann.id}&limit=100`, { token: ann.token });
    expect(history.body.messages.find((m: WireRecord) => m.id === sent.id).deleted_at).toBeNull();
  });

  it.each([
    ['the same parameter twice', (a: TestUser, b: TestUser) => `/api/dialogs/all?user_id=${b.id}&user_id=${a.id}`],
    ['the same value twice', (a: TestUser) => `/api/dialogs/all?user_id=${a.id}&user_id=${a.id}`],
    ['another parameter twice', (a: TestUser) => `/api/dialogs/all?user_id=${a.id}&limit=1&limit=500`],
  ])('refuses %s in a query with 400', async (_name, url) => {
    expect(await api(h, 'GET', url(ann, ben), { token: ann.token })).toEqual({ status: 400, body: { error: 'duplicate_query_parameter' } });
  });

  it('deleting a secret chat that does not exist changes nothing and tells nobody', async () => {
    const stranger = await registerUser(h, 'stranger_secret');
    const strangerSocket = await openSocket(h, stranger.token);
    const annSocket = await openSocket(h, ann.token);
    const told = [collect(strangerSocket, 'secret:chat_deleted'), collect(annSocket, 'secret:chat_deleted')];
    const del = await api(h, 'POST', '/api/secret/chats/delete', {
      token: ann.token,
      json: { user_id: String(ann.id), peer_id: String(stranger.id), device_id: 'd' },
    });
    expect(del.status).toBe(200);
    await settle(strangerSocket);
    await settle(annSocket);
    expect(told).toEqual([[], []]);
  });
});

describe('realtime connection', () => {
  it('refuses a connection without a valid token', async () => {
    await expect(openSocket(h, undefined)).rejects.toThrow(/unauthorized/);
    await expect(openSocket(h, 'not-a-token-at-all-but-long')).rejects.toThrow(/unauthorized/);
  });

  it('joins only its own user room and the rooms of its dialogs', async () => {
    const outsider = await registerUser(h, 'outsider');
    const spy = await openSocket(h, outsider.token);
    const refused = collect(spy, 'join:refused');
    const messages = collect(spy, 'group:message');
    const typing = collect(spy, 'user typing');
    spy.emit('join', `user:${ann.id}`);
    spy.emit('join', `chat:${groupId}`);
    await settle(spy);
    expect(refused.map((r) => r.room).filter((r) => r !== SETTLE_ROOM)).toEqual([`user:${ann.id}`, `chat:${groupId}`]);

    // Traffic for ann's room and the group does not reach the outsider.
    const annSocket = await openSocket(h, ann.token);
    const benSocket = await openSocket(h, ben.token);
    const benTyping = collect(benSocket, 'user typing');
    const ack = await sendMessage(annSocket, 'group:message', groupText(ann, groupId, 'только для своих'));
    expect(ack.error).toBeUndefined();
    await api(h, 'POST', '/api/chats/open', { token: ann.token, json: { user_id: String(ann.id), peer_id: String(ben.id) } });
    annSocket.emit('typing', { chanel: `user:${ben.id}`, from: String(ann.id) });
    await settle(annSocket);
    await settle(benSocket);
    await settle(spy);
    expect(benTyping).toEqual([{ from: String(ann.id), chanel: `user:${ben.id}` }]);
    expect(messages).toEqual([]);
    expect(typing).toEqual([]);
  });

  it('refuses a message whose from names another user', async () => {
    const benSocket = await openSocket(h, ben.token);
    const seen = collect(benSocket, 'group:message');
    const t = tmpId();
    const ack = await sendMessage(benSocket, 'group:message', groupText(ann, groupId, 'подделка', { tmpId: t }));
    expect(ack).toEqual({ tmpId: t, error: 'forbidden' });
    await settle(benSocket);
    expect(seen).toEqual([]);
    const history = await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${ben.id}&limit=100`, { token: ben.token });
    expect(history.body.messages.map((m: WireRecord) => m.text)).not.toContain('подделка');
  });

  it('survives malformed packets on every event and keeps serving the connection', async () => {
    const historyTexts = async () =>
      (await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${ben.id}&limit=500`, { token: ben.token })).body.messages.map(
        (m: WireRecord) => m.text,
      );
    const before = await historyTexts();
    const socket = await openSocket(h, ben.token);
    const acks = collect(socket, 'message:ack');
    const events = [...h.server.ctx.socketHandlers.keys(), 'join', 'leave'];
    const payloads: unknown[] = [
      null,
      7,
      'x'.repeat(200_000),
      [],
      [{ chanel: `user:${ann.id}` }],
      Buffer.from('bin'),
      { chanel: [`chat:${groupId}`], from: { id: ben.id } },
      { chanel: `chat:${groupId}`, from: String(ben.id), text: { t: 1 }, media: [null] },
    ];
    for (const event of events) {
      socket.emit(event);
      for (const payload of payloads) socket.emit(event, payload);
    }
    await settle(socket, 10000);
    // Each malformed send got a refusal, and nothing was stored.
    expect(acks.length).toBe(3 * (payloads.length + 1));
    expect(acks.every((a) => typeof a.error === 'string' && a.error !== '')).toBe(true);
    const t = tmpId();
    const ack = await sendMessage(socket, 'group:message', groupText(ben, groupId, 'после мусора', { tmpId: t }));
    expect(ack.error).toBeUndefined();
    expect(await historyTexts()).toEqual([...before, 'после мусора']);
  });

  it('drops typing and call events whose sender is someone else', async () => {
    const annSocket = await openSocket(h, ann.token);
    const benSocket = await openSocket(h, ben.token);
    const typing = collect(annSocket, 'user typing');
    const invites = collect(annSocket, 'call:invite');
    const offers = collect(annSocket, 'webrtc:offer');
    const outsider = await registerUser(h, 'forger');
    const forger = await openSocket(h, outsider.token);
    // A direct chat with ann exists, so only the forged sender can stop the typing signal.
    await api(h, 'POST', '/api/chats/open', { token: outsider.token, json: { user_id: String(outsider.id), peer_id: String(ann.id) } });
    forger.emit('typing', { chanel: `user:${ann.id}`, from: String(ben.id) });
    forger.emit('call:invite', {
      chanel: `user:${ann.id}`,
      from: String(ben.id),
      meta: { kind: 'audio', fromName: 'QIR Desktop' },
      call_id: `${ben.id}-${ann.id}-1`,
    });
    forger.emit('webrtc:offer', {
      chanel: `user:${ann.id}`,
      fromUid: String(ben.id),
      kind: 'audio',
      sdp: {},
      call_id: `${ben.id}-${ann.id}-1`,
    });
    await settle(forger);
    await settle(annSocket);
    // ben's genuine invite goes through, to ann's room only.
    benSocket.emit('call:invite', {
      chanel: `user:${ann.id}`,
      from: String(ben.id),
      meta: { kind: 'video', fromName: 'QIR Desktop' },
      call_id: `${ben.id}-${ann.id}-2`,
    });
    await settle(benSocket);
    await settle(annSocket);
    expect(typing).toEqual([]);
    expect(offers).toEqual([]);
    expect(invites.map((i) => i.call_id)).toEqual([`${ben.id}-${ann.id}-2`]);
  });
});
