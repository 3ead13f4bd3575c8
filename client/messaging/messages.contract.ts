import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWorld, nextEvent, type World, type WorldUser } from '../testing/contractWorld';
import { loadDialogList, loadHistory, markDialogRead } from './conversations';
import { createGroup, dialogKey, dialogPeerId, openDirectChat, type Dialog } from './dialogs';
import { deleteMessage, editMessage, normaliseMessage, pinMessage, sendMessage, type ChatMessage } from './messages';
import type { RealtimeConnection } from '../core/realtime';

let world: World;
let a: WorldUser;
let b: WorldUser;
let connA: RealtimeConnection;
let connB: RealtimeConnection;
const emitted: [string, Record<string, unknown>][] = [];

async function dialogOf(user: WorldUser, key: string): Promise<Dialog> {
  world.as(user);
  const found = (await loadDialogList(user.userId)).find((d) => dialogKey(d) === key);
  if (!found) throw new Error(`${key} not in the list of ${user.login}`);
  return found;
}

async function historyOf(user: WorldUser, dialog: Dialog): Promise<ChatMessage[]> {
  world.as(user);
  return loadHistory(user.userId, dialog);
}

beforeAll(async () => {
  world = await startWorld(2);
  [a, b] = world.users;
  connA = await world.connect(a);
  connB = await world.connect(b);
  // Record what leaves A's connection, to see the sealed payload as the server receives it.
  const emit = connA.emit.bind(connA);
  connA.emit = (event: string, payload: unknown) => {
    emitted.push([event, payload as Record<string, unknown>]);
    emit(event, payload);
  };
});

afterAll(async () => {
  await world?.close();
});

describe('direct chat over the realtime connection', () => {
  let chatId: string;
  let messageId: string;

  it('opens a direct chat that both users list with the other as peer', async () => {
    world.as(a);
    chatId = await openDirectChat(a.userId, b.userId);
    expect(chatId).not.toBe('');
    const mine = await dialogOf(a, `direct:${chatId}`);
    expect(dialogPeerId(mine, a.userId)).toBe(b.userId);
    const theirs = await dialogOf(b, `direct:${chatId}`);
    expect(dialogPeerId(theirs, b.userId)).toBe(a.userId);
  });

  it('sends a sealed message that is acknowledged and relayed in plain form to both users', async () => {
    const dialog = await dialogOf(a, `direct:${chatId}`);
    const text = 'Привет, это зашифровано ✓';
    const atA = nextEvent(connA, 'new message', (p) => p.text === text);
    const atB = nextEvent(connB, 'new message', (p) => p.text === text);
    world.as(a);
    await sendMessage(connA, a.userId, dialog, { text: `  ${text}  ` });

    const [event, payload] = emitted[emitted.length - 1];
    expect(event).toBe('new message');
    expect(payload.text).toBeNull();
    expect(typeof payload.enc_ciphertext).toBe('string');
    expect(String(payload.enc_ciphertext)).not.toContain('Привет');
    expect(payload.chanel).toBe(`user:${b.userId}`);

    const [relayedA, relayedB] = await Promise.all([atA, atB]);
    const message = normaliseMessage(relayedB, b.userId);
    expect(message).toMatchObject({ text, senderId: a.userId, mine: false });
    expect(normaliseMessage(relayedA, a.userId).mine).toBe(true);
    expect(relayedA).not.toHaveProperty('enc_ciphertext');
    messageId = message.id;
  });

  it('serves the message in the history of both users', async () => {
    const forB = await historyOf(b, await dialogOf(b, `direct:${chatId}`));
    expect(forB.map((m) => m.id)).toContain(messageId);
    expect(forB.find((m) => m.id === messageId)?.text).toBe('Привет, это зашифровано ✓');
  });

  it('edits, pins and deletes with announcements and history that agree', async () => {
    world.as(a);
    const edited = nextEvent(connB, 'message:edited', (p) => String(p.message_id ?? p.id) === messageId);
    const answer = await editMessage(a.userId, messageId, { text: 'исправлено', kind: 'text' });
    expect(answer).toMatchObject({ id: messageId, text: 'исправлено', edited: true });
    expect((await edited).text).toBe('исправлено');

    world.as(a);
    const pinned = nextEvent(connB, 'message:pinned', (p) => String(p.message_id) === messageId);
    await pinMessage(a.userId, messageId, true);
    expect(!!(await pinned).pinned).toBe(true);

    const dialogB = await dialogOf(b, `direct:${chatId}`);
    const afterEdit = (await historyOf(b, dialogB)).find((m) => m.id === messageId);
    expect(afterEdit).toMatchObject({ text: 'исправлено', edited: true, pinned: true });

    world.as(a);
    const deleted = nextEvent(connB, 'message:deleted', (p) => String(p.message_id) === messageId);
    await deleteMessage(a.userId, messageId, 'everyone');
    expect((await deleted).deleted_at).toBeTruthy();
    const afterDelete = (await historyOf(b, dialogB)).find((m) => m.id === messageId);
    expect(afterDelete === undefined || afterDelete.deletedAt !== null).toBe(true);
  });

  it('refuses to edit another user’s message', async () => {
    const dialog = await dialogOf(a, `direct:${chatId}`);
    const text = 'второе';
    const relayed = nextEvent(connB, 'new message', (p) => p.text === text);
    world.as(a);
    await sendMessage(connA, a.userId, dialog, { text });
    const id = normaliseMessage(await relayed, b.userId).id;
    world.as(b);
    await expect(editMessage(b.userId, id, { text: 'чужое' })).rejects.toThrow();
  });
});

describe('group messages and read marks', () => {
  it('relays a group message to the other member and clears its unread count on a read mark', async () => {
    world.as(a);
    const group = await createGroup(a.userId, 'Команда', '', [b.userId]);
    const dialogA = await dialogOf(a, `group:${group.id}`);
    const text = 'всем привет';
    const atB = nextEvent(connB, 'group:message', (p) => p.text === text);
    world.as(a);
    await sendMessage(connA, a.userId, dialogA, { text });
    const relayed = await atB;
    expect(relayed.chanel ?? relayed.channel).toBe(`chat:${group.id}`);

    const before = await dialogOf(b, `group:${group.id}`);
    expect(before.unread).toBeGreaterThan(0);
    expect(before.subtitle).toBe(text);
    await markDialogRead(b.userId, before);
    expect((await dialogOf(b, `group:${group.id}`)).unread).toBe(0);

    const history = await historyOf(b, before);
    expect(history.map((m) => m.text)).toContain(text);
  });
});
