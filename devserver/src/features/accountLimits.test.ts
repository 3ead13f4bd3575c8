// Per-account limits on what a signed-in user writes: each is refused with 429 rate_limited past its
// count, only for that account. Small counts are configured here; one test runs the defaults.
import https from 'node:https';
import { describe, expect, it } from 'vitest';
import type { Socket as ClientSocket } from 'socket.io-client';
import {
  api,
  groupText,
  nextEvent,
  openSocket,
  seedChat,
  seedTextMessage,
  seedUser,
  seedUsers,
  sendMessage,
  startHarness,
  tmpId,
  useHarness,
  type ApiAnswer,
  type TestUser,
} from '../testing/harness';
import { openSecret } from '../testing/secretFixtures';
import { UploadStore } from '../store/uploads';

const h = useHarness({
  accountLimits: {
    'messages-per-chat': 2,
    messages: 3,
    edits: 2,
    'call-invites': 2,
    'chat-opens': 2,
    'secret-opens': 2,
    stories: 2,
    uploads: 2,
    'upload-bytes': 5000,
    'user-reads': 2,
  },
  storageQuota: 8000,
});

let logins = 0;
const fresh = (): TestUser => seedUser(h, `limits_${++logins}`);
const word = (a: ApiAnswer): string => (a.status === 200 ? 'ok' : String(a.body?.error));
const ackWord = (a: { error?: string }): string => a.error ?? 'ok';

function upload(u: TestUser, bytes: number): Promise<ApiAnswer> {
  const form = new FormData();
  form.set('file', new Blob([new Uint8Array(bytes)], { type: 'image/png' }), 'p.png');
  return api(h, 'POST', `/api/upload?user_id=${u.id}`, { token: u.token, form });
}

function direct(from: TestUser, to: TestUser, socket: ClientSocket, pad = ''): Promise<string> {
  const payload = { tmpId: tmpId(), from: String(from.id), kind: 'text', text: 'привет', chanel: `user:${pad}${to.id}`, to: String(to.id) };
  return sendMessage(socket, 'new message', payload).then(ackWord);
}

async function invite(from: TestUser, to: TestUser, i: number): Promise<string> {
  const caller = await openSocket(h, from.token);
  const callId = `${from.id}-${to.id}-${Date.now()}-${i}`;
  const answer = nextEvent(caller, 'call:update', 500).then(
    (u: { error?: string }) => u.error ?? 'ended',
    () => 'ok', // rang: nothing came back to the caller
  );
  caller.emit('call:invite', { chanel: `user:${to.id}`, from: String(from.id), meta: { kind: 'audio' }, call_id: callId });
  return answer;
}

describe('account limits', () => {
  // [action, limit, one attempt by `u` towards `peer` (the i-th)]
  it.each<[string, number, (u: TestUser, peer: TestUser, i: number) => Promise<string>]>([
    [
      'edits and pins',
      2,
      async (u, peer, i) => {
        const m = seedTextMessage(h, seedChat(h, 'direct', [u, peer]), u, 'текст');
        const path = i % 2 ? `/api/messages/${m.id}/pin` : `/api/messages/${m.id}`;
        return word(
          await api(h, i % 2 ? 'POST' : 'PUT', path, { token: u.token, json: { user_id: u.id, text: `правка ${i}`, pin: true } }),
        );
      },
    ],
    [
      'chats/open',
      2,
      async (u, peer) =>
        word(await api(h, 'POST', '/api/chats/open', { token: u.token, json: { user_id: String(u.id), peer_id: String(peer.id) } })),
    ],
    [
      'secret session opens',
      2,
      async (u, peer, i) => word(await openSecret(h, u, peer, `dev-${i}`, '{"kty":"EC","crv":"P-256","x":"a","y":"b"}')),
    ],
    [
      'stories',
      2,
      async (u) =>
        word(await api(h, 'POST', '/api/stories', { token: u.token, json: { user_id: u.id, kind: 'text', text_content: 'день' } })),
    ],
    ['uploads', 2, async (u) => word(await upload(u, 10))],
    ['user cards', 2, async (u, peer) => word(await api(h, 'GET', `/api/users/${peer.id}`, { token: u.token }))],
    [
      'call invites',
      2,
      async (u, peer, i) => {
        await openSocket(h, peer.token);
        return invite(u, peer, i);
      },
    ],
  ])('%s: %i, then rate_limited, for that account only', async (_name, limit, attempt) => {
    const [u, peer, other] = [fresh(), fresh(), fresh()];
    const got: string[] = [];
    for (let i = 0; i <= limit; i++) got.push(await attempt(u, peer, i));
    got.push(await attempt(other, peer, 0));
    expect(got).toEqual([...Array<string>(limit).fill('ok'), 'rate_limited', 'ok']);
  });

  it('messages: a few per chat, and a few more overall', async () => {
    const [u, a, b, c] = [fresh(), fresh(), fresh(), fresh()];
    const socket = await openSocket(h, u.token);
    const got: string[] = [];
    for (const [to, pad] of [
      [a, ''],
      [a, ''],
      [a, '00'],
      [b, ''],
      [c, ''],
    ] as const) {
      got.push(await direct(u, to, socket, pad));
    }
    // The third to `a` (its room written "user:00…") is over the chat's limit and is not counted
    // overall; the fourth sent is over that.
    expect(got).toEqual(['ok', 'ok', 'rate_limited', 'ok', 'rate_limited']);
  });

  it('uploads: bytes per hour, and the bytes an account keeps stored', async () => {
    const hourly = fresh();
    expect([word(await upload(hourly, 3000)), word(await upload(hourly, 3000))]).toEqual(['ok', 'rate_limited']);
    const keeper = fresh();
    new UploadStore(h.server.ctx.db).add({
      user_id: keeper.id,
      path: '/uploads/old.png',
      orig_name: '',
      mime: 'image/png',
      size: 7000,
      encrypted: 0,
    });
    const over = await upload(keeper, 2000);
    expect([over.status, over.body]).toEqual([413, { error: 'storage_quota_exceeded' }]);
  });

  it('an account sends a few upload bodies at once; one more is refused until one of them ends', async () => {
    const u = fresh();
    const url = new URL(h.origin);
    const key = `uploads|${u.id}`;
    // Bodies that never finish arriving: each holds its place until its connection closes.
    const held = Array.from({ length: 4 }, () => {
      const req = https.request({
        host: url.hostname,
        port: url.port,
        method: 'POST',
        path: `/api/upload?user_id=${u.id}`,
        headers: { Authorization: `Bearer ${u.token}`, 'Content-Type': 'multipart/form-data; boundary=b', 'Content-Length': '100000' },
      });
      req.on('error', () => undefined);
      req.write('--b\r\n');
      return req;
    });
    const until = async (done: () => boolean) => {
      for (let i = 0; i < 500 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
    };
    await until(() => h.server.ctx.limiter.underWay(key) === 4);
    const refused = await upload(u, 10);
    expect([refused.status, refused.body]).toEqual([429, { error: 'rate_limited' }]);
    for (const req of held) req.destroy();
    await until(() => h.server.ctx.limiter.underWay(key) === 0);
    expect(word(await upload(u, 10))).toBe('ok');
  });

  it('with the default limits, the 21st message to one chat within 10 seconds is refused', async () => {
    const d = await startHarness();
    try {
      const [u, peer] = seedUsers(d, 'default_u', 'default_peer');
      const group = seedChat(d, 'group', [u, peer]);
      const socket = await openSocket(d, u.token);
      const got: string[] = [];
      for (let i = 0; i < 21; i++) got.push(ackWord(await sendMessage(socket, 'group:message', groupText(u, group, `№${i}`))));
      expect(got).toEqual([...Array<string>(20).fill('ok'), 'rate_limited']);
    } finally {
      await d.close();
    }
  });
});
