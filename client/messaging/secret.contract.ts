// Secret chats and encrypted uploads against the real devserver: two users, each on its own device
// (its own host bridge and credential store).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { apiRequest } from '../core/httpBridge';
import { nextEvent, startWorld, type World, type WorldUser } from '../testing/contractWorld';
import { uploadFile } from './media';
import {
  UNDECRYPTABLE_TEXT,
  deleteSecretChat,
  ensureSecretSession,
  listSecretDialogs,
  loadSecretHistory,
  openSecretMedia,
  sendSecret,
  type SecretMessage,
} from './secret';

let world: World;
let a: WorldUser;
let b: WorldUser;

beforeAll(async () => {
  world = await startWorld(2);
  [a, b] = world.users;
});

afterAll(async () => {
  await world?.close();
});

const dialogWith = (peer: WorldUser) => ({ id: peer.userId, members: '' });

async function historyOf(user: WorldUser, peer: WorldUser): Promise<SecretMessage[]> {
  world.as(user);
  return loadSecretHistory(user.userId, dialogWith(peer));
}

async function openedBytes(user: WorldUser, peer: WorldUser, message: SecretMessage): Promise<Uint8Array> {
  world.as(user);
  const opened = await openSecretMedia(user.userId, dialogWith(peer), message);
  expect(opened.fileUrl).toMatch(/^blob:/);
  return new Uint8Array(await (await fetch(opened.fileUrl!)).arrayBuffer());
}

describe('encrypted upload', () => {
  it('is served back byte-identical', async () => {
    world.as(a);
    const content = new Uint8Array(200_000).map((_, i) => (i * 31 + 7) % 256);
    const answer = await uploadFile(a.userId, new File([content], 'отчёт.pdf', { type: 'application/pdf' }), 'отчёт.pdf', 'doc');
    expect(answer.file_url).toMatch(/^https:\/\//);
    const served = await apiRequest(answer.file_url);
    expect(served.status).toBe(200);
    expect(await served.bytes()).toEqual(content);
  });
});

describe('secret chat between two devices', () => {
  it('lists the chat on both sides once a session is open', async () => {
    world.as(b);
    await listSecretDialogs(b.userId);
    world.as(a);
    const session = await ensureSecretSession(a.userId, b.userId);
    expect(String(session.session_id ?? '')).not.toBe('');
    expect(String(session.peer_public_key ?? '')).not.toBe('');
    world.as(b);
    const listed = await listSecretDialogs(b.userId);
    expect(listed.map((d) => [d.id, d.kind])).toContainEqual([a.userId, 'secret']);
  });

  it('exchanges text both ways', async () => {
    world.as(a);
    await sendSecret(a.userId, dialogWith(b), 'text', 'Привет из секретного чата', null);
    world.as(b);
    await sendSecret(b.userId, dialogWith(a), 'text', 'Ответ 🔐', null);

    for (const [user, peer] of [
      [a, b],
      [b, a],
    ] as const) {
      const history = await historyOf(user, peer);
      expect(history.map((m) => [m.text, m.senderId])).toEqual([
        ['Привет из секретного чата', a.userId],
        ['Ответ 🔐', b.userId],
      ]);
    }
  });

  it('exchanges files both ways', async () => {
    const picture = new Uint8Array(50_000).map((_, i) => (i * 13) % 256);
    const notes = new TextEncoder().encode('секретные заметки');
    world.as(a);
    await sendSecret(a.userId, dialogWith(b), 'image', 'подпись не уходит', new File([picture], 'кот.png', { type: 'image/png' }));
    world.as(b);
    await sendSecret(b.userId, dialogWith(a), 'doc', '', new File([notes], 'notes.txt', { type: 'text/plain' }));

    const atB = await historyOf(b, a);
    const image = atB.find((m) => m.fileName === 'кот.png')!;
    expect(image).toMatchObject({ kind: 'image', mime: 'image/png', size: picture.length, secretNeedsOpen: true });
    expect(atB.some((m) => m.text === 'подпись не уходит')).toBe(false);
    expect(await openedBytes(b, a, image)).toEqual(picture);

    const atA = await historyOf(a, b);
    const doc = atA.find((m) => m.fileName === 'notes.txt')!;
    expect(doc.kind).toBe('doc');
    expect(await openedBytes(a, b, doc)).toEqual(notes);
    // The sender opens its own file with the same session key.
    expect(await openedBytes(a, b, atA.find((m) => m.fileName === 'кот.png')!)).toEqual(picture);
  });

  it('reads a tampered ciphertext as undecryptable', async () => {
    world.as(a);
    const session = await ensureSecretSession(a.userId, b.userId);
    const sessionId = session.session_id!;
    const version = Math.max(2, Number(session.session_version ?? 2));
    const aad = JSON.stringify({
      v: 1,
      session_id: sessionId,
      session_version: version,
      sender_id: a.userId,
      receiver_id: b.userId,
      kind: 'text',
    });
    // 12 zero bytes of nonce and 32 bytes that are no AES-GCM output of this session.
    const body = {
      user_id: a.userId,
      peer_id: b.userId,
      device_id: 'contract-device',
      session_id: sessionId,
      session_version: version,
      kind: 'text',
      ciphertext: btoa('x'.repeat(32)),
      nonce: btoa('\0'.repeat(12)),
      aad,
      client_msg_id: `kesta_secret_${Date.now()}_tamper`,
    };
    const res = await fetch(`${world.origin}/api/secret/messages`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json', Authorization: `Bearer ${a.token}` },
      body: JSON.stringify(body),
    });
    expect(res.ok).toBe(true);
    const history = await historyOf(b, a);
    expect(history[history.length - 1].text).toBe(UNDECRYPTABLE_TEXT);
    expect(history.filter((m) => m.text === 'Ответ 🔐')).toHaveLength(1);
  });

  it('announces the deletion to both users', async () => {
    const connA = await world.connect(a);
    const connB = await world.connect(b);
    const atA = nextEvent(connA, 'secret:chat_deleted');
    const atB = nextEvent(connB, 'secret:chat_deleted');
    world.as(a);
    await deleteSecretChat(a.userId, dialogWith(b));
    expect(await atA).toMatchObject({ peer_id: b.userId });
    expect(await atB).toMatchObject({ peer_id: a.userId });
  });
});
