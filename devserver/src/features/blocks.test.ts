// A block between two users: it outlives the direct chat and covers messages, calls, secret chats and groups.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  nextEvent,
  openSocket,
  registerUsers,
  sendMessage,
  useHarness,
  tmpId,
  type TestUser,
  type WireRecord,
} from '../testing/harness';
import { openSecret, sendSecret } from '../testing/secretFixtures';

const h = useHarness();
let ann: TestUser; // blocks cid
let cid: TestUser;
let directId: string;
let cidsMessage: string;
let annsMessage: string;

const say = (from: TestUser, to: TestUser, text = 'привет') =>
  openSocket(h, from.token).then((s) =>
    sendMessage(s, 'new message', {
      tmpId: tmpId(),
      from: String(from.id),
      kind: 'text',
      text,
      chanel: `user:${to.id}`,
      to: String(to.id),
    }),
  );
const blockAction = (u: TestUser, block: boolean) =>
  api(h, 'POST', '/api/dialogs/block_bulk', {
    token: u.token,
    json: { user_id: u.id, actions: [{ id: directId, kind: 'direct', block }] },
  });
const history = (u: TestUser, peer: TestUser) =>
  api(h, 'GET', `/api/messages?user1=${u.id}&user2=${peer.id}&limit=100`, { token: u.token });
const secretOpen = (u: TestUser, peer: TestUser) => openSecret(h, u, peer, `${u.login}-dev`, '{"kty":"EC","crv":"P-256","x":"a","y":"b"}');

beforeAll(async () => {
  [ann, cid] = await registerUsers(h, 'ann_blocks', 'cid_blocked');
  annsMessage = (await say(ann, cid, 'до блокировки')).id!;
  cidsMessage = (await say(cid, ann, 'ответ cid')).id!;
  directId = (await api(h, 'POST', '/api/chats/open', { token: ann.token, json: { user_id: String(ann.id), peer_id: String(cid.id) } }))
    .body.chat_id;
  // Each opens a secret chat before the block, so writing into it is what the block has to stop.
  expect((await secretOpen(ann, cid)).status).toBe(200);
  expect((await blockAction(ann, true)).status).toBe(200);
});

describe('while ann blocks cid', () => {
  // Every write that would reach the other user is refused, and leaves ann's data as it was.
  it.each<[string, () => Promise<{ status: number; body: unknown }>]>([
    [
      'cid edits his message',
      () => api(h, 'PUT', `/api/messages/${cidsMessage}`, { token: cid.token, json: { user_id: cid.id, text: 'иначе' } }),
    ],
    [
      'cid pins his message',
      () => api(h, 'POST', `/api/messages/${cidsMessage}/pin`, { token: cid.token, json: { user_id: cid.id, pin: true } }),
    ],
    [
      'cid deletes his message from their chat',
      () => api(h, 'DELETE', `/api/messages/${cidsMessage}`, { token: cid.token, json: { user_id: cid.id, scope: 'everyone' } }),
    ],
    [
      'ann edits her message',
      () => api(h, 'PUT', `/api/messages/${annsMessage}`, { token: ann.token, json: { user_id: ann.id, text: 'иначе' } }),
    ],
    [
      'ann pins her message',
      () => api(h, 'POST', `/api/messages/${annsMessage}/pin`, { token: ann.token, json: { user_id: ann.id, pin: true } }),
    ],
    [
      'cid reopens their chat',
      () => api(h, 'POST', '/api/chats/open', { token: cid.token, json: { user_id: String(cid.id), peer_id: String(ann.id) } }),
    ],
    [
      'cid deletes the secret chat for both',
      () => api(h, 'POST', '/api/secret/chats/delete', { token: cid.token, json: { user_id: cid.id, peer_id: ann.id } }),
    ],
  ])('%s: 403 blocked', async (_name, write) => {
    expect(await write()).toEqual({ status: 403, body: { error: 'blocked' } });
    const messages = (await history(ann, cid)).body.messages;
    expect(messages.map((m: WireRecord) => [m.text, m.pinned, m.edited, m.deleted_at])).toEqual([
      ['до блокировки', false, false, null],
      ['ответ cid', false, false, null],
    ]);
    expect((await api(h, 'GET', `/api/secret/dialogs?user_id=${ann.id}`, { token: ann.token })).body.items).toHaveLength(1);
  });

  it("cid cannot wipe ann's history: delete for both is refused and ann keeps every message", async () => {
    const del = await api(h, 'DELETE', `/api/dialogs/${directId}`, {
      token: cid.token,
      json: { user_id: cid.id, kind: 'direct', delete_for_peer: true },
    });
    expect(del).toEqual({ status: 403, body: { error: 'blocked' } });
    expect((await history(ann, cid)).body.messages.map((m: WireRecord) => m.text)).toEqual(['до блокировки', 'ответ cid']);
  });

  it("the block outlives the chat: after ann deletes it for both, cid still cannot write and ann's list still shows the block", async () => {
    const del = await api(h, 'DELETE', `/api/dialogs/${directId}`, {
      token: ann.token,
      json: { user_id: ann.id, kind: 'direct', delete_for_peer: true },
    });
    expect(del.body.deleted_for_all).toBe(true);
    expect((await say(cid, ann)).error).toBe('blocked');
    expect((await say(ann, cid)).error).toBe('blocked');
    directId = (await api(h, 'POST', '/api/chats/open', { token: ann.token, json: { user_id: String(ann.id), peer_id: String(cid.id) } }))
      .body.chat_id;
    const list = await api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}`, { token: ann.token });
    expect(list.body.dialogs.find((d: WireRecord) => d.chat_id === directId)).toMatchObject({ kind: 'direct', blocked: true });
  });

  it('cid cannot ring ann', async () => {
    const c = await openSocket(h, cid.token);
    const callId = `${cid.id}-${ann.id}-${Date.now()}`;
    const refused = nextEvent(c, 'call:update');
    c.emit('call:invite', {
      chanel: `user:${ann.id}`,
      from: String(cid.id),
      meta: { kind: 'audio', fromName: 'QIR Desktop' },
      call_id: callId,
    });
    expect(await refused).toEqual({ call_id: callId, state: 'ended', error: 'blocked' });
  });

  it('cid cannot open or write a secret chat to ann', async () => {
    expect(await secretOpen(cid, ann)).toEqual({ status: 403, body: { error: 'blocked' } });
    const dialogs = await api(h, 'GET', `/api/secret/dialogs?user_id=${ann.id}`, { token: ann.token });
    const sessionId = dialogs.body.items[0].session_id;
    const send = await sendSecret(h, cid, ann, sessionId, { device_id: 'cid-dev', client_msg_id: 'kesta_secret_1_a' });
    expect(send).toEqual({ status: 403, body: { error: 'blocked' } });
  });

  it('cid cannot put ann into a group', async () => {
    const group = await api(h, 'POST', '/api/groups/create', {
      token: cid.token,
      json: {
        creator_id: String(cid.id),
        name: 'Ловушка',
        description: null,
        member_ids: [String(cid.id), String(ann.id)],
        avatar_url: null,
        is_public: 0,
      },
    });
    expect(group).toEqual({ status: 403, body: { error: 'blocked' } });
    const list = await api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}`, { token: ann.token });
    expect(list.body.dialogs.filter((d: WireRecord) => d.kind === 'group')).toEqual([]);
  });
});

describe('after ann lifts the block', () => {
  it("both write again and ann's list no longer shows the block", async () => {
    expect((await blockAction(ann, false)).status).toBe(200);
    expect((await say(cid, ann, 'снова')).error).toBeUndefined();
    const list = await api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}`, { token: ann.token });
    expect(list.body.dialogs.find((d: WireRecord) => d.chat_id === directId).blocked).toBe(false);
  });
});
