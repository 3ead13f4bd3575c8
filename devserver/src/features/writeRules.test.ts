// What a write leaves behind and who may still write: deleted messages end their quotes and files,
// rights count at the time of the write, links die with their creator's rights, removals keep the
// removed out of the links, names lose their control marks, and only byte ranges are honoured.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  createGroup,
  groupText,
  openSocket,
  seedUsers,
  sendMessage,
  useHarness,
  type TestUser,
  type WireRecord,
} from '../testing/harness';
import { storeFile } from './media';

const h = useHarness();
let ann: TestUser; // owner
let ben: TestUser;
let cat: TestUser;
let group: number;
let login = 0;
const fresh = (n = 1) => seedUsers(h, ...Array.from({ length: n }, () => `writer_${++login}`));

beforeAll(async () => {
  [ann, ben, cat] = seedUsers(h, 'ann_w', 'ben_w', 'cat_w');
  group = await createGroup(h, ann, [ben, cat]);
});

async function say(u: TestUser, chatId: number, extra: Record<string, unknown> = {}, event = 'group:message'): Promise<string> {
  const socket = await openSocket(h, u.token);
  const chanel = event === 'channel:message' ? `channel:${chatId}` : `chat:${chatId}`;
  const ack = await sendMessage(socket, event, groupText(u, chatId, 'текст', { chanel, ...extra }));
  socket.disconnect();
  if (ack.error) throw new Error(ack.error);
  return ack.id!;
}
const remove = (u: TestUser, id: string) =>
  api(h, 'DELETE', `/api/messages/${id}`, { token: u.token, json: { user_id: u.id, scope: 'everyone' } });
const history = async (u: TestUser, chatId: number): Promise<WireRecord[]> =>
  (await api(h, 'GET', `/api/chats/${chatId}/messages?user_id=${u.id}&limit=200`, { token: u.token })).body.messages;
const fileStatus = async (publicPath: string) => (await fetch(`${h.origin}${publicPath}`)).status;
const upload = (u: TestUser) =>
  storeFile(h.server.ctx, 'uploads', new Uint8Array([1, 2, 3]), { userId: u.id, origName: 'p.png', mime: 'image/png', encrypted: false });
const setRole = (actor: TestUser, chatId: number, target: TestUser, role: string, permissions: Record<string, boolean> = {}) =>
  api(h, 'PATCH', `/api/chats/${chatId}/members/${target.id}`, { token: actor.token, json: { actor_id: actor.id, role, permissions } });
const newLink = async (u: TestUser, chatId: number, type = 'permanent') =>
  (await api(h, 'POST', `/api/chats/${chatId}/invite-links`, { token: u.token, json: { user_id: u.id, type } })).body.item.token as string;
const join = (u: TestUser, token: string) => api(h, 'POST', `/api/invite/${token}/join`, { token: u.token, json: { user_id: u.id } });

describe('deleting a message', () => {
  it("ends its replies' quotes", async () => {
    const original = await say(ben, group, { text: 'оригинал' });
    const reply = await say(cat, group, { text: 'ответ', reply_to: original });
    expect((await remove(ben, original)).status).toBe(200);
    const quoted = (await history(ann, group)).find((m) => m.id === reply);
    expect(quoted?.reply_preview).toEqual({ text: 'Сообщение удалено', senderName: 'ben_w' });
  });

  it.each([
    ['no longer serves its file', false, 404],
    ['keeps a file a forward of it still carries', true, 200],
  ])('%s', async (_name, forwarded, status) => {
    const file = upload(ann);
    const id = await say(ann, group, { kind: 'image', text: null, file_url: file });
    if (forwarded) await say(ben, group, { forward_from_message_id: id });
    expect(await fileStatus(file)).toBe(200);
    expect((await remove(ann, id)).status).toBe(200);
    expect(await fileStatus(file)).toBe(status);
  });
});

describe('rights count at the time of the write', () => {
  it('an editor made a viewer neither edits nor deletes old posts', async () => {
    const [owner, editor] = fresh(2);
    const channel = Number(
      (await api(h, 'POST', '/api/channels', { token: owner.token, json: { owner_id: String(owner.id), title: 'Канал' } })).body.channel_id,
    );
    await join(editor, await newLink(owner, channel));
    expect((await setRole(owner, channel, editor, 'editor')).status).toBe(200);
    const post = await say(editor, channel, { text: 'пост' }, 'channel:message');
    const edit = () => api(h, 'PUT', `/api/messages/${post}`, { token: editor.token, json: { user_id: editor.id, text: 'правка' } });
    expect((await edit()).status).toBe(200);
    expect((await setRole(owner, channel, editor, 'viewer')).status).toBe(200);
    expect([(await edit()).status, (await remove(editor, post)).status]).toEqual([403, 403]);
  });
});

describe('invite links', () => {
  it.each<[string, (owner: TestUser, maker: TestUser, chatId: number) => Promise<unknown>]>([
    ['demoted', (owner, maker, chatId) => setRole(owner, chatId, maker, 'member')],
    [
      'removed',
      (owner, maker, chatId) =>
        api(h, 'POST', `/api/chats/${chatId}/leave`, { token: owner.token, json: { actor_id: owner.id, user_id: maker.id } }),
    ],
  ])('die when their creator is %s', async (_name, change) => {
    const [owner, maker, newcomer] = fresh(3);
    const chatId = await createGroup(h, owner, [maker]);
    expect((await setRole(owner, chatId, maker, 'admin')).status).toBe(200);
    const token = await newLink(maker, chatId);
    await change(owner, maker, chatId);
    expect(await join(newcomer, token)).toEqual({ status: 410, body: { error: 'link_expired' } });
  });

  it.each([
    ['keeps a removed member out', undefined, 403],
    ['lets them back when the remover unticks the ban', false, 200],
  ])('a removal %s', async (_name, banFromLinks, status) => {
    const [owner, removed] = fresh(2);
    const chatId = await createGroup(h, owner, [removed]);
    const token = await newLink(owner, chatId);
    const left = await api(h, 'POST', `/api/chats/${chatId}/leave`, {
      token: owner.token,
      json: { actor_id: owner.id, user_id: removed.id, ban_from_links: banFromLinks },
    });
    expect(left.status).toBe(200);
    expect((await join(removed, token)).status).toBe(status);
  });

  it('a join request shows its link only to those who may see the links', async () => {
    const [owner, manager, asker] = fresh(3);
    const chatId = await createGroup(h, owner, [manager]);
    expect((await setRole(owner, chatId, manager, 'member', { can_manage_members: true })).status).toBe(200);
    const token = await newLink(owner, chatId, 'approval');
    expect((await join(asker, token)).body.status).toBe('requested');
    const seen = async (u: TestUser) =>
      (await api(h, 'GET', `/api/chats/${chatId}/join-requests?user_id=${u.id}`, { token: u.token })).body.items.map(
        (r: WireRecord) => r.token,
      );
    expect([await seen(owner), await seen(manager)]).toEqual([[token], [null]]);
  });
});

describe('names', () => {
  it.each([
    ['a right-to-left override', 'Ann\u202Egnp.exe', 'Anngnp.exe'],
    ['direction marks and isolates', '\u200FБорис\u2067\u2069\u200E', 'Борис'],
    ['an invisible space', 'Ве\u200Bра', 'Вера'],
  ])('lose %s, in profiles and chat titles', async (_name, given, stored) => {
    const [u] = fresh();
    expect(
      (await api(h, 'POST', '/api/profile/update', { token: u.token, json: { id_user: String(u.id), field: 'name', value: given } }))
        .status,
    ).toBe(200);
    const profile = await api(h, 'GET', `/api/profile?id_user=${u.id}`, { token: u.token });
    const chatId = await createGroup(h, u, [], given);
    const chat = await api(h, 'GET', `/api/chats/${chatId}`, { token: u.token });
    expect([profile.body.name ?? profile.body.profile?.name, chat.body.title]).toEqual([stored, stored]);
  });
});

describe('ranges', () => {
  it.each([
    ['bytes', 'bytes=0-1', 206, 2],
    ['another unit is ignored', 'items=0-1', 200, 3],
    ['bytes past the end', 'bytes=5-9', 416, 0],
  ])('%s', async (_name, range, status, length) => {
    const file = upload(ann);
    const res = await fetch(`${h.origin}${file}`, { headers: { Range: range } });
    expect([res.status, (await res.arrayBuffer()).byteLength]).toEqual([status, length]);
  });
});
