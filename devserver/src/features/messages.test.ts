// History, edit, pin and delete, and their announcements to the dialog's members.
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
  useHarness,
  tmpId,
  type TestUser,
  type WireRecord,
} from '../testing/harness';

// The tables below send many messages into one group at once, faster than anyone types: the message
// limits are raised (they have their own test in accountLimits.test.ts).
const h = useHarness({ accountLimits: { 'messages-per-chat': 1000, messages: 1000 } });
let ann: TestUser;
let ben: TestUser;
let cat: TestUser;
let groupId: number;

beforeAll(async () => {
  [ann, ben, cat] = await registerUsers(h, 'ann', 'ben', 'cat');
  groupId = await createGroup(h, ann, [ben, cat]);
});

async function send(from: TestUser, event: string, chanel: string, extra: Record<string, unknown> = {}) {
  const socket = await openSocket(h, from.token);
  const ack = await sendMessage(socket, event, {
    tmpId: tmpId(),
    from: String(from.id),
    kind: 'text',
    text: 'текст',
    chanel,
    to: chanel.split(':')[1],
    ...extra,
  });
  socket.disconnect();
  return ack;
}

describe('direct messages', () => {
  it('history is shared by both users, oldest first, and the reply points into the same chat', async () => {
    const first = await send(ann, 'new message', `user:${ben.id}`, { text: 'первое' });
    await send(ben, 'new message', `user:${ann.id}`, {
      text: 'ответ',
      reply_to: first.id,
      reply_preview: { text: 'первое', senderName: 'ann' },
    });
    const forAnn = await api(h, 'GET', `/api/messages?user1=${ann.id}&user2=${ben.id}&limit=100`, { token: ann.token });
    const forBen = await api(h, 'GET', `/api/messages?user1=${ben.id}&user2=${ann.id}&limit=100`, { token: ben.token });
    expect(forAnn.body.messages.map((m: WireRecord) => m.text)).toEqual(['первое', 'ответ']);
    expect(forBen.body.messages).toEqual(forAnn.body.messages);
    expect(forAnn.body.messages[1]).toMatchObject({
      reply_to_id: first.id,
      reply_preview: { text: 'первое', senderName: 'ann' },
      from: String(ben.id),
      to: String(ann.id),
    });
    // cat is no party: her "history" with ann is her own, empty chat.
    const forCat = await api(h, 'GET', `/api/messages?user1=${cat.id}&user2=${ann.id}&limit=100`, { token: cat.token });
    expect(forCat.body.messages).toEqual([]);
  });

  it('a blocked direct chat refuses messages both ways', async () => {
    await send(cat, 'new message', `user:${ben.id}`, { text: 'до блокировки' });
    const list = await api(h, 'GET', `/api/dialogs/all?user_id=${ben.id}`, { token: ben.token });
    const chat = list.body.dialogs.find((d: WireRecord) => d.kind === 'direct' && d.members.split(',').includes(String(cat.id)));
    await api(h, 'POST', '/api/dialogs/block_bulk', {
      token: ben.token,
      json: { user_id: ben.id, actions: [{ id: chat.chat_id, kind: 'direct', block: true }] },
    });
    expect((await send(cat, 'new message', `user:${ben.id}`)).error).toBe('blocked');
    expect((await send(ben, 'new message', `user:${cat.id}`)).error).toBe('blocked');
  });

  it('refuses empty messages, rooms that do not match `to`, and unknown peers', async () => {
    expect((await send(ann, 'new message', `user:${ben.id}`, { text: '   ' })).error).toBe('empty_message');
    expect((await send(ann, 'new message', `user:${ben.id}`, { to: String(cat.id) })).error).toBe('bad_to');
    expect((await send(ann, 'new message', 'user:987654')).error).toBe('user_not_found');
    expect((await send(ann, 'new message', `chat:${groupId}`)).error).toBe('bad_chanel');
    expect((await send(ann, 'new message', `user:${ben.id}`, { file_url: 'javascript:alert(1)', text: null })).error).toBe('bad_file_url');
  });
});

describe('media addresses', () => {
  // A message may only point at our own stored files and catalogue entries: any other address
  // would make every reader's client contact the host the sender named.
  const refused: Array<[string, (origin: string) => string]> = [
    ['another host', () => 'https://elsewhere.example/uploads/a.png'],
    ['our path on another host', () => 'https://tracker.example:3010/gifs/cat.gif'],
    ['our host over plain http', (o) => o.replace('https:', 'http:') + '/uploads/a.png'],
    ['our host with credentials', (o) => o.replace('https://', 'https://u:p@') + '/uploads/a.png'],
    ['a protocol-relative address', () => '//elsewhere.example/uploads/a.png'],
    ['a data address', () => 'data:image/png;base64,iVBORw0KGgo='],
    ['a path outside the stored files', () => '/keys/cloud-key.json'],
    ['a path that climbs out', () => '/uploads/../keys/cloud-key.json'],
  ];

  it.each(refused)('refuses a file address on %s, in any address member and in an album', async (_name, address) => {
    const a = address(h.origin);
    for (const field of ['file_url', 'preview_url', 'thumb_url', 'anim_url']) {
      expect(
        (await send(ann, 'group:message', `chat:${groupId}`, { kind: 'image', text: null, file_url: '/uploads/p.jpg', [field]: a })).error,
      ).toBe(`bad_${field}`);
    }
    const album = [
      { kind: 'image', file_url: '/uploads/p.jpg' },
      { kind: 'image', file_url: '/uploads/q.jpg', preview_url: a },
    ];
    expect((await send(ann, 'group:message', `chat:${groupId}`, { kind: 'album', text: null, media: album })).error).toBe('bad_media');
  });

  it.each([
    ['a stored upload path', () => '/uploads/p.jpg'],
    ['a catalogue GIF given relative', () => 'gifs/cat.gif'],
    ['an absolute address on our own host', (o: string) => `${o}/uploads/x.png`],
  ])('accepts %s', async (_name, address) => {
    const ack = await send(ann, 'group:message', `chat:${groupId}`, { kind: 'image', text: null, file_url: address(h.origin) });
    expect(ack.error).toBeUndefined();
  });

  it('an edit that points the message elsewhere is refused and leaves it as it was', async () => {
    const ack = await send(ann, 'group:message', `chat:${groupId}`, { kind: 'image', text: null, file_url: '/uploads/p.jpg' });
    const edit = await api(h, 'PUT', `/api/messages/${ack.id}`, {
      token: ann.token,
      json: { user_id: ann.id, preview_url: 'https://elsewhere.example/p.jpg' },
    });
    expect(edit).toEqual({ status: 400, body: { error: 'bad_preview_url' } });
    const history = await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${ann.id}&limit=200`, { token: ann.token });
    const stored = history.body.messages.find((m: WireRecord) => String(m.id) === String(ack.id));
    expect(stored).toMatchObject({ file_url: '/uploads/p.jpg', preview_url: null });
  });
});

describe('edit, pin, delete', () => {
  it('only the sender edits; the edit is announced to every member', async () => {
    const ack = await send(ben, 'group:message', `chat:${groupId}`, { text: 'черновик' });
    const catSocket = await openSocket(h, cat.token);
    const edits = collect(catSocket, 'message:edited');
    const edit = (u: TestUser, text: string) =>
      api(h, 'PUT', `/api/messages/${ack.id}`, {
        token: u.token,
        json: {
          user_id: u.id,
          text,
          kind: 'text',
          file_url: null,
          filename: null,
          mime: null,
          size: null,
          preview_url: null,
          thumb_url: null,
          duration_sec: null,
        },
      });
    expect((await edit(ann, 'чужое')).status).toBe(403);
    const ok = await edit(ben, 'исправлено');
    expect(ok.body).toMatchObject({ id: ack.id, text: 'исправлено', edited: true });
    await settle(catSocket);
    expect(edits).toHaveLength(1);
    expect(edits[0]).toMatchObject({ message_id: ack.id, text: 'исправлено', kind: 'text', updated_at: expect.any(String) });
    expect((await api(h, 'PUT', `/api/messages/${ack.id}`, { token: ben.token, json: { user_id: ben.id, text: '' } })).body.error).toBe(
      'empty_message',
    );
  });

  it('pinning in a group is for the owner and moderators; deleting is for the sender or them', async () => {
    const ack = await send(cat, 'group:message', `chat:${groupId}`, { text: 'закрепи меня' });
    const benSocket = await openSocket(h, ben.token);
    const pins = collect(benSocket, 'message:pinned');
    const deletions = collect(benSocket, 'message:deleted');
    const pin = (u: TestUser) => api(h, 'POST', `/api/messages/${ack.id}/pin`, { token: u.token, json: { user_id: u.id, pin: true } });
    expect((await pin(ben)).status).toBe(403);
    expect((await pin(ann)).status).toBe(200);

    const del = (u: TestUser) =>
      api(h, 'DELETE', `/api/messages/${ack.id}`, { token: u.token, json: { user_id: u.id, scope: 'everyone' } });
    expect((await del(ben)).status).toBe(403);
    expect((await del(cat)).status).toBe(200);
    await settle(benSocket);
    expect(pins).toEqual([expect.objectContaining({ message_id: ack.id, pinned: true })]);
    expect(deletions).toEqual([expect.objectContaining({ message_id: ack.id, deleted_at: expect.any(String) })]);

    const history = await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${ben.id}&limit=100`, { token: ben.token });
    const gone = history.body.messages.find((m: WireRecord) => m.id === ack.id);
    expect(gone).toMatchObject({ text: null, deleted_at: expect.any(String) });
  });

  it('a member of one dialog cannot touch messages of another', async () => {
    const other = await createGroup(h, ann, [ben], 'Без cat');
    const ack = await send(ann, 'group:message', `chat:${other}`, { text: 'не для cat' });
    expect(
      (await api(h, 'DELETE', `/api/messages/${ack.id}`, { token: cat.token, json: { user_id: cat.id, scope: 'everyone' } })).status,
    ).toBe(403);
    expect((await api(h, 'POST', `/api/messages/${ack.id}/pin`, { token: cat.token, json: { user_id: cat.id, pin: true } })).status).toBe(
      403,
    );
  });
});

describe('reply and forward fields', () => {
  const last = async (u: TestUser) =>
    (await api(h, 'GET', `/api/chats/${groupId}/messages?user_id=${u.id}&limit=100`, { token: u.token })).body.messages.at(-1);

  it('a reply quotes the stored message of the same dialog, whatever preview the payload claims', async () => {
    const original = await send(ben, 'group:message', `chat:${groupId}`, { text: 'настоящие слова' });
    const photo = await send(ben, 'group:message', `chat:${groupId}`, { kind: 'image', text: null, file_url: '/uploads/p.jpg' });
    const elsewhere = await send(ann, 'new message', `user:${ben.id}`, { text: 'личное' });
    const cases: Array<[unknown, unknown]> = [
      [original.id, { text: 'настоящие слова', senderName: 'ben' }],
      [photo.id, { text: '📷 Фото', senderName: 'ben' }],
      [elsewhere.id, null],
      [null, null],
    ];
    for (const [replyTo, expected] of cases) {
      await send(cat, 'group:message', `chat:${groupId}`, {
        text: 'ответ',
        reply_to: replyTo,
        reply_preview: { text: 'ben обещал заплатить', senderName: 'ben' },
      });
      const m = await last(cat);
      expect({ replyTo, preview: m.reply_preview, to: m.reply_to_id }).toEqual({
        replyTo,
        preview: expected,
        to: expected ? replyTo : null,
      });
    }
  });
});

describe('forwards', () => {
  // ben writes in the group; the forwards go from cat (a member) or dan (no member) to ann.
  let words: string;
  let photo: string;
  let deleted: string;
  let forwardOfWords: string;
  let dan: TestUser;
  beforeAll(async () => {
    dan = await registerUser(h, 'dan_fwd');
    words = (await send(ben, 'group:message', `chat:${groupId}`, { text: 'слова ben' })).id!;
    photo = (await send(ben, 'group:message', `chat:${groupId}`, { kind: 'image', text: 'подпись', file_url: '/uploads/ben-photo.jpg' }))
      .id!;
    deleted = (await send(ben, 'group:message', `chat:${groupId}`, { text: 'удалённое' })).id!;
    await api(h, 'DELETE', `/api/messages/${deleted}`, { token: ben.token, json: { user_id: ben.id, scope: 'everyone' } });
    forwardOfWords = (await send(cat, 'new message', `user:${ann.id}`, { forward_from_message_id: words })).id!;
  });
  const historyOf = async (reader: TestUser, peer: TestUser): Promise<WireRecord[]> =>
    (await api(h, 'GET', `/api/messages?user1=${reader.id}&user2=${peer.id}&limit=100`, { token: reader.token })).body.messages;
  const labelOf = (m: WireRecord) => ({
    kind: m.kind,
    text: m.text,
    file_url: m.file_url,
    forward_from_id: m.forward_from_id,
    forward_from_name: m.forward_from_name,
    forward_from_avatar_url: m.forward_from_avatar_url,
  });
  const byBen = (fields: Record<string, unknown>) => ({
    kind: 'text',
    file_url: null,
    forward_from_id: String(ben.id),
    forward_from_name: 'ben',
    forward_from_avatar_url: null,
    ...fields,
  });
  const nobody = { forward_from_id: null, forward_from_name: null, forward_from_avatar_url: null };
  const claimsBen = () => ({ forward_from_id: String(ben.id), forward_from_name: 'ben', forward_from_avatar_url: '/avatars/x.png' });

  it.each<[string, () => TestUser, () => Record<string, unknown>, () => Record<string, unknown> | string]>([
    [
      "forged words on ben's file, without a reference, name nobody",
      () => cat,
      () => ({ kind: 'image', text: 'слова, которых ben не писал', file_url: '/uploads/ben-photo.jpg', ...claimsBen() }),
      () => ({ kind: 'image', text: 'слова, которых ben не писал', file_url: '/uploads/ben-photo.jpg', ...nobody }),
    ],
    [
      "ben's exact words, without a reference, name nobody",
      () => cat,
      () => ({ text: 'слова ben', ...claimsBen() }),
      () => ({ text: 'слова ben', ...nobody }),
    ],
    [
      'a reference copies the source, whatever content is sent beside it',
      () => cat,
      () => ({ forward_from_message_id: photo, kind: 'text', text: 'подмена', file_url: '/uploads/other.jpg' }),
      () => byBen({ kind: 'image', text: 'подпись', file_url: '/uploads/ben-photo.jpg' }),
    ],
    [
      'a forward of a forward names the first author',
      () => ann,
      () => ({ forward_from_message_id: forwardOfWords, text: 'слова ben', forward_from_id: String(cat.id) }),
      () => byBen({ text: 'слова ben' }),
    ],
    [
      'a message the forwarder cannot read is refused',
      () => dan,
      () => ({ forward_from_message_id: words }),
      () => 'forward_source_not_found',
    ],
    ['a deleted message is refused', () => cat, () => ({ forward_from_message_id: deleted }), () => 'forward_source_not_found'],
    [
      'a message that does not exist is refused',
      () => cat,
      () => ({ forward_from_message_id: '99999999' }),
      () => 'forward_source_not_found',
    ],
    ['a reference that is no id is refused', () => cat, () => ({ forward_from_message_id: 'слова' }), () => 'bad_forward_from_message_id'],
  ])('%s', async (_name, sender, payload, expectation) => {
    const from = sender();
    const expected = expectation();
    const to = from === ann ? cat : ann;
    const ack = await send(from, 'new message', `user:${to.id}`, payload());
    if (typeof expected === 'string') {
      expect(ack.error).toBe(expected);
      return;
    }
    expect(ack.error).toBeUndefined();
    const stored = (await historyOf(to, from)).at(-1)!;
    expect(labelOf(stored)).toEqual({ kind: 'text', file_url: null, ...expected });
  });

  it('a forwarded message cannot be edited; it stays as its author wrote it', async () => {
    const edit = await api(h, 'PUT', `/api/messages/${forwardOfWords}`, {
      token: cat.token,
      json: { user_id: cat.id, text: 'ben хвалит меня' },
    });
    expect(edit).toEqual({ status: 403, body: { error: 'forwarded_message' } });
    expect((await historyOf(ann, cat)).find((m) => m.id === forwardOfWords)?.text).toBe('слова ben');
  });
});
