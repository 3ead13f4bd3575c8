import { webcrypto } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import { api, openSocket, seedUser, seedUsers, useHarness, type ApiAnswer, type TestUser, type WireRecord } from '../testing/harness';
import { openSecret, publicKeyText, secretHistory, sendSecret } from '../testing/secretFixtures';

const h = useHarness();
let alice: TestUser;
let bob: TestUser;
let carol: TestUser;

const open = (user: TestUser, peer: TestUser, deviceId: string, publicKey: string) => openSecret(h, user, peer, deviceId, publicKey);
const send = (user: TestUser, peer: TestUser, sessionId: unknown, extra: Record<string, unknown> = {}) =>
  sendSecret(h, user, peer, sessionId, extra);
const history = (user: TestUser, peer: TestUser, token = user.token) => secretHistory(h, user, peer, 'limit=200', token);

beforeAll(async () => {
  [alice, bob, carol] = seedUsers(h, 'alice', 'bob', 'carol');
});

describe('secret chats', () => {
  it('pairs both sides into one session and gives each the other device key', async () => {
    const aliceKey = await publicKeyText();
    const bobKey = await publicKeyText();
    // Bob's device is known before Alice opens; Alice's is registered by her opening.
    const reg = await api(h, 'POST', '/api/secret/device-key/register', {
      token: bob.token,
      json: { user_id: String(bob.id), device_id: 'bob-dev', public_key: bobKey, algorithm: 'ECDH-P256' },
    });
    expect(reg.status).toBe(200);

    const a = await open(alice, bob, 'alice-dev', aliceKey);
    const b = await open(bob, alice, 'bob-dev', bobKey);
    expect(a.status).toBe(200);
    expect(b.status).toBe(200);
    expect(a.body.session_id).toBe(b.body.session_id);
    expect(a.body.session_version).toBe(b.body.session_version);
    expect(a.body.session_version).toBeGreaterThanOrEqual(2);
    expect(a.body.peer_public_key).toBe(bobKey);
    expect(b.body.peer_public_key).toBe(aliceKey);

    // Opening again from the same devices changes nothing.
    const again = await open(alice, bob, 'alice-dev', aliceKey);
    expect([again.body.session_id, again.body.session_version]).toEqual([a.body.session_id, a.body.session_version]);
  });

  it('completes the pairing when the peer registers only after the first opening', async () => {
    const dave = seedUser(h, 'dave');
    const erin = seedUser(h, 'erin');
    const daveKey = await publicKeyText();
    const erinKey = await publicKeyText();
    const first = await open(dave, erin, 'dave-dev', daveKey);
    expect(first.body.peer_public_key).toBe('');
    const fromErin = await open(erin, dave, 'erin-dev', erinKey);
    const second = await open(dave, erin, 'dave-dev', daveKey);
    expect(fromErin.body.peer_public_key).toBe(daveKey);
    expect(second.body.peer_public_key).toBe(erinKey);
    expect(second.body.session_version).toBe(fromErin.body.session_version);
    expect(second.body.session_id).toBe(first.body.session_id);
  });

  it('a device replaced by a new key gets a new session version on both sides', async () => {
    const frank = seedUser(h, 'frank');
    const gina = seedUser(h, 'gina');
    const ginaKey = await publicKeyText();
    await open(gina, frank, 'gina-dev', ginaKey);
    const before = await open(frank, gina, 'frank-dev', await publicKeyText());
    const replaced = await open(frank, gina, 'frank-new', await publicKeyText());
    const ginaView = await open(gina, frank, 'gina-dev', ginaKey);
    expect(replaced.body.session_version).toBe(before.body.session_version + 1);
    expect(ginaView.body.session_version).toBe(replaced.body.session_version);
  });

  it('refuses a private key sent as the public key, and malformed keys', async () => {
    const pair = await webcrypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const privateJwk = JSON.stringify(await webcrypto.subtle.exportKey('jwk', pair.privateKey));
    for (const [key, error] of [
      [privateJwk, 'private_key_refused'],
      ['not json', 'bad_public_key'],
      ['{"kty":"RSA","n":"x"}', 'bad_public_key'],
    ]) {
      const res = await open(alice, bob, 'alice-dev', key);
      expect(res.status, key).toBe(400);
      expect(res.body.error).toBe(error);
    }
  });

  it('stores ciphertext unread with increasing indices, announces it, and keeps read marks', async () => {
    const aliceKey = await publicKeyText();
    const session = (await open(alice, bob, 'alice-dev', aliceKey)).body;
    const bobSocket = await openSocket(h, bob.token);
    const announced = new Promise<Record<string, unknown>>((resolve) => bobSocket.once('secret:message', resolve));
    try {
      const ciphertext = Buffer.from('opaque bytes that only the devices can open').toString('base64');
      const first = await send(alice, bob, session.session_id, { ciphertext, aad: '{"v":1,"kind":"text"}' });
      expect(first.status).toBe(200);
      const event = await announced;
      expect(event).toMatchObject({ sender_id: String(alice.id), receiver_id: String(bob.id) });
      expect(JSON.stringify(event)).not.toContain(ciphertext);

      const second = await send(bob, alice, session.session_id);
      expect(second.body.msg_index).toBe(first.body.msg_index + 1);

      const seen = await history(bob, alice);
      expect(seen.status).toBe(200);
      const items = seen.body.items;
      expect(items.map((i: WireRecord) => i.msg_index)).toEqual([...items.map((i: WireRecord) => i.msg_index)].sort((x, y) => x - y));
      const mine = items.find((i: WireRecord) => i.id === first.body.id);
      expect(mine).toMatchObject({
        ciphertext,
        aad: '{"v":1,"kind":"text"}',
        session_id: session.session_id,
        session_version: 2,
        sender_id: alice.id,
        kind: 'text',
      });

      const dialogs = async () =>
        (await api(h, 'GET', `/api/secret/dialogs?user_id=${bob.id}&device_id=bob-dev`, { token: bob.token })).body.items;
      expect((await dialogs()).find((d: WireRecord) => d.chat_id === String(alice.id))?.unread_count).toBeGreaterThan(0);
      const read = await api(h, 'POST', '/api/secret/messages/read', {
        token: bob.token,
        json: {
          user_id: String(bob.id),
          peer_id: String(alice.id),
          device_id: 'bob-dev',
          session_id: session.session_id,
          up_to_index: second.body.msg_index,
        },
      });
      expect(read.status).toBe(200);
      expect((await dialogs()).find((d: WireRecord) => d.chat_id === String(alice.id))?.unread_count).toBe(0);
    } finally {
      bobSocket.close();
    }
  });

  it('a repeated client message id stores the message once', async () => {
    const session = (await open(alice, bob, 'alice-dev', await publicKeyText())).body;
    const first = await send(alice, bob, session.session_id, { client_msg_id: 'kesta_secret_1_abc' });
    const retry = await send(alice, bob, session.session_id, { client_msg_id: 'kesta_secret_1_abc' });
    expect(retry.body.id).toBe(first.body.id);
  });

  it('only the two participants reach a session', async () => {
    const session = (await open(alice, bob, 'alice-dev', await publicKeyText())).body;
    await send(alice, bob, session.session_id);
    const cases: Array<[string, () => Promise<ApiAnswer>, number]> = [
      ['read as Alice with Carol token', () => history(alice, bob, carol.token), 403],
      ['history without token', () => api(h, 'GET', `/api/secret/messages?user_id=${alice.id}&peer_id=${bob.id}&device_id=d`), 401],
      ['post into their session', () => send(carol, bob, session.session_id), 403],
      [
        'mark their session read',
        () =>
          api(h, 'POST', '/api/secret/messages/read', {
            token: carol.token,
            json: { user_id: String(carol.id), peer_id: String(bob.id), device_id: 'c', session_id: session.session_id, up_to_index: 1 },
          }),
        403,
      ],
      [
        'open media of their message',
        () =>
          api(h, 'POST', '/api/secret/messages/open-media', {
            token: carol.token,
            json: { user_id: String(carol.id), peer_id: String(alice.id), message_id: 1 },
          }),
        404,
      ],
    ];
    // Carol has her own (empty) session with Bob so "post into their session" is a mismatch, not a missing session.
    await open(carol, bob, 'carol-dev', await publicKeyText());
    for (const [name, run, status] of cases) {
      const res = await run();
      expect(res.status, name).toBe(status);
    }
    const own = await history(carol, bob);
    expect(own.status).toBe(200);
    expect(own.body.items).toEqual([]);
  });

  it('self-destructing media gets open and destroy times once; others none', async () => {
    const session = (await open(alice, bob, 'alice-dev', await publicKeyText())).body;
    const timed = await send(alice, bob, session.session_id, {
      kind: 'image',
      blob_file_url: 'https://x/uploads/a.bin',
      self_destruct_sec: 30,
    });
    const plain = await send(alice, bob, session.session_id, { kind: 'image', blob_file_url: 'https://x/uploads/b.bin' });
    const openMedia = (id: number) =>
      api(h, 'POST', '/api/secret/messages/open-media', {
        token: bob.token,
        json: { user_id: String(bob.id), peer_id: String(alice.id), message_id: id },
      });
    const first = await openMedia(timed.body.id);
    expect(first.body.media_destroy_at_ms - first.body.media_opened_at_ms).toBe(30_000);
    const second = await openMedia(timed.body.id);
    expect(second.body.media_destroy_at_ms).toBe(first.body.media_destroy_at_ms);
    const other = await openMedia(plain.body.id);
    expect(other.body.media_destroy_at_ms).toBeNull();
  });

  it('drops the blob of opened self-destructing media once its time is up', async () => {
    const session = (await open(alice, bob, 'alice-dev', await publicKeyText())).body;
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(32).fill(3)], { type: 'application/octet-stream' }), 'image_2.bin');
    const blob = (await api(h, 'POST', `/api/upload?user_id=${alice.id}`, { token: alice.token, form })).body.file_url as string;
    const sent = await send(alice, bob, session.session_id, { kind: 'image', blob_file_url: blob, self_destruct_sec: 5 });
    await api(h, 'POST', '/api/secret/messages/open-media', {
      token: bob.token,
      json: { user_id: String(bob.id), peer_id: String(alice.id), message_id: sent.body.id },
    });
    await history(bob, alice);
    expect((await fetch(blob)).status).toBe(200);
    h.server.ctx.db.prepare('UPDATE secret_messages SET media_destroy_at_ms = ? WHERE id = ?').run(Date.now() - 1, sent.body.id);
    const after = (await history(bob, alice)).body.items.find((i: WireRecord) => i.id === sent.body.id);
    expect(after.blob_file_url).toBeNull();
    expect((await fetch(blob)).status).toBe(404);
  });

  it("dropping blobs never removes a file of the other participant's that a message names", async () => {
    const mallory = seedUser(h, 'mallory');
    const nina = seedUser(h, 'nina');
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(16).fill(5)], { type: 'application/octet-stream' }), 'nina.bin');
    const ninaFile = (await api(h, 'POST', `/api/upload?user_id=${nina.id}`, { token: nina.token, form })).body.file_url as string;
    const session = (await open(mallory, nina, 'mallory-dev', await publicKeyText())).body;

    const timed = await send(mallory, nina, session.session_id, { kind: 'image', blob_file_url: ninaFile, self_destruct_sec: 5 });
    await api(h, 'POST', '/api/secret/messages/open-media', {
      token: mallory.token,
      json: { user_id: String(mallory.id), peer_id: String(nina.id), message_id: timed.body.id },
    });
    h.server.ctx.db.prepare('UPDATE secret_messages SET media_destroy_at_ms = ? WHERE id = ?').run(Date.now() - 1, timed.body.id);
    await history(mallory, nina);
    expect((await fetch(ninaFile)).status).toBe(200);

    await send(mallory, nina, session.session_id, { kind: 'image', blob_file_url: ninaFile });
    const del = await api(h, 'POST', '/api/secret/chats/delete', {
      token: mallory.token,
      json: { user_id: String(mallory.id), peer_id: String(nina.id), device_id: 'mallory-dev' },
    });
    expect(del.status).toBe(200);
    expect((await fetch(ninaFile)).status).toBe(200);
  });

  it('deleting a chat empties it for both, announces it, and keeps the session for reuse', async () => {
    const hank = seedUser(h, 'hank');
    const ivy = seedUser(h, 'ivy');
    await open(ivy, hank, 'ivy-dev', await publicKeyText());
    const session = (await open(hank, ivy, 'hank-dev', await publicKeyText())).body;
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(40).fill(9)], { type: 'application/octet-stream' }), 'image_1.bin');
    const blob = (await api(h, 'POST', `/api/upload?user_id=${hank.id}`, { token: hank.token, form })).body.file_url as string;
    expect((await fetch(blob)).status).toBe(200);
    await send(hank, ivy, session.session_id, { kind: 'image', blob_file_url: blob });
    const ivySocket = await openSocket(h, ivy.token);
    const announced = new Promise<Record<string, unknown>>((resolve) => ivySocket.once('secret:chat_deleted', resolve));
    try {
      const del = await api(h, 'POST', '/api/secret/chats/delete', {
        token: hank.token,
        json: { user_id: String(hank.id), peer_id: String(ivy.id), device_id: 'hank-dev' },
      });
      expect(del.status).toBe(200);
      expect(await announced).toEqual({ peer_id: String(hank.id) });
      expect((await history(ivy, hank)).body.items).toEqual([]);
      expect((await fetch(blob)).status).toBe(404);
      const list = await api(h, 'GET', `/api/secret/dialogs?user_id=${ivy.id}&device_id=ivy-dev`, { token: ivy.token });
      expect(list.body.items.map((d: WireRecord) => d.chat_id)).not.toContain(String(hank.id));
      // The cached session still works, and a new message brings the chat back.
      const again = await send(hank, ivy, session.session_id);
      expect(again.status).toBe(200);
      const back = await api(h, 'GET', `/api/secret/dialogs?user_id=${ivy.id}&device_id=ivy-dev`, { token: ivy.token });
      expect(back.body.items.map((d: WireRecord) => d.chat_id)).toContain(String(hank.id));
    } finally {
      ivySocket.close();
    }
  });
});

describe('secret sessions in the user directory', () => {
  it('marks users with an open secret session', async () => {
    const kim = seedUser(h, 'kim_searcher');
    const lee = seedUser(h, 'lee_found');
    const search = async () => (await api(h, 'GET', `/api/users/search?q=lee_&exclude_id=${kim.id}`, { token: kim.token })).body.items[0];
    expect((await search()).has_secret_session).toBe(0);
    await open(kim, lee, 'kim-dev', await publicKeyText());
    expect((await search()).has_secret_session).toBe(1);
  });
});
