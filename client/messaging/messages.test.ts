import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_ORIGIN as ORIGIN, makeDialog as dialog, useFakeServer } from '../testing/testFixtures';
import { makeMediaItem } from '../testing/messageFixtures';
import type { EventChannel, EventHandler } from '../core/realtime';

vi.mock('./cloudCrypto', () => ({ sealMessageBody: vi.fn() }));

import { sealMessageBody, type SealedBody } from './cloudCrypto';
import {
  buildMessageEvent,
  deleteMessage,
  editAccepted,
  editableText,
  editedMessageText,
  editFieldsFor,
  editMessage,
  forwardMessage,
  highestSecretIndex,
  loadRegularHistory,
  markRegularRead,
  matchesDialog,
  messageText,
  normaliseMessage,
  parseMediaList,
  pinMessage,
  sendMessage,
  type ChatMessage,
} from './messages';

const fake = useFakeServer();
const NOW = Date.parse('2024-04-05T10:00:00Z');
let host: ReturnType<typeof fake>;

const PLAIN: SealedBody = { text: 'hi', replyPreview: null, reply_preview: null, invite_json: null };
const JWK = { kty: 'EC', crv: 'P-256', x: 'X', y: 'Y', ext: true } as const;
const SEALED: SealedBody = {
  text: null,
  replyPreview: null,
  reply_preview: null,
  invite_json: null,
  enc_version: 1,
  enc_key_id: 'cloud-v1',
  enc_session_id: 'kesta_1_a',
  enc_nonce: 'N',
  enc_aad: '{}',
  enc_ciphertext: 'C',
  enc_client_public_jwk: JWK as never,
};

beforeEach(() => {
  host = fake();
  vi.mocked(sealMessageBody).mockReset().mockResolvedValue(SEALED);
});

afterEach(() => {
  vi.useRealTimers();
});

/** A realtime channel that records emits and acknowledges each one (or not). */
function fakeChannel(answer: (event: string, payload: { tmpId: string }) => [string, unknown] | null) {
  const handlers = new Map<string, Set<EventHandler>>();
  const emitted: [string, Record<string, unknown>][] = [];
  const channel: EventChannel = {
    on(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
    },
    off(event, handler) {
      if (handler) handlers.get(event)?.delete(handler);
    },
    emit(event, payload) {
      emitted.push([event, payload as Record<string, unknown>]);
      const reply = answer(event, payload as { tmpId: string });
      if (reply) queueMicrotask(() => handlers.get(reply[0])?.forEach((h) => h(reply[1])));
    },
  };
  return { channel, emitted, handlerCount: () => [...handlers.values()].reduce((n, s) => n + s.size, 0) };
}

describe('messageText', () => {
  it.each([
    [{ text: '  hello ' }, 'hello'],
    [{ kind: 'image' }, '📷 Фото'],
    [{ kind: ' Video ' }, '📹 Видео'],
    [{ kind: 'audio' }, '🎙️ Голосовое'],
    [{ kind: 'DOC', filename: 'a.pdf' }, '📎 a.pdf'],
    [{ kind: 'doc' }, '📎 Файл'],
    [{ kind: 'sticker' }, '😊 Стикер'],
    [{ kind: 'gif' }, 'GIF'],
    [{ kind: 'anim' }, 'GIF'],
    [{ kind: 'emoji-anim' }, 'GIF'],
    [{ kind: 'album' }, '🗂️ Альбом'],
    [{ kind: 'poll' }, '📊 Опрос'],
    [{ kind: 'voice', text: '   ' }, 'Сообщение'],
    [{ kind: 'constructor' }, 'Сообщение'],
    [{ kind: '__proto__' }, 'Сообщение'],
    [{}, 'Сообщение'],
  ])('%j gives %s', (raw, text) => {
    expect(messageText(raw)).toBe(text);
  });
});

describe('normaliseMessage', () => {
  it('builds an id from time and sender when the id is absent', () => {
    const message = normaliseMessage({ sender_id: 42, time: 1712345678901 }, '7');
    expect(message.id).toBe('1712345678901-42');
    expect(message.mine).toBe(false);
    expect(message.status).toBeUndefined();
    expect('status' in message).toBe(false);
  });

  it.each([
    ['id 0 is kept', { id: 0 }, { id: '0' }],
    ['sender from `from`', { from: 7 }, { senderId: '7', mine: true, status: 'sent', senderName: 'Вы' }],
    ['unknown sender name', { sender_id: 8 }, { senderName: 'Участник' }],
    ['sender name order', { sender_name: 'c', senderName: 'b', sender_login: 'a' }, { senderName: 'a' }],
    ['kind default', { kind: '' }, { kind: 'text' }],
    ['kind kept as sent', { kind: 'Image' }, { kind: 'Image' }],
    ['ts when time absent', { ts: 5000 }, { createdAt: 5000 }],
    ['created_at_ms', { created_at_ms: 6000 }, { createdAt: 6000 }],
    ['created_at text', { created_at: '2024-04-05T09:00:00Z' }, { createdAt: NOW - 3600000 }],
    ['no time at all', {}, { createdAt: NOW }],
    ['time 0 falls to now', { time: 0 }, { createdAt: NOW }],
    ['reply_to 0 counts', { reply_to: 0 }, { replyToId: '0' }],
    ['reply_to_id first', { reply_to_id: 3, reply_to: 4 }, { replyToId: '3' }],
    ['reply preview object', { reply_preview: { caption: 'c' } }, { replyPreview: { text: 'c', senderName: null } }],
    ['reply preview default text', { reply_preview: { senderName: 'A' } }, { replyPreview: { text: 'Сообщение', senderName: 'A' } }],
    ['reply preview text is ignored', { reply_preview: 'quoted' }, { replyPreview: null }],
    ['edited from updated_at', { updated_at: '2024-01-01' }, { edited: true }],
    ['edited 0', { edited: 0, updated_at: '' }, { edited: false }],
    ['pinned truthiness', { pinned: 1 }, { pinned: true }],
    ['size 0 is null', { size: 0, duration_sec: 'x' }, { size: null, durationSec: null }],
    ['size as number', { size: '2048', duration_sec: 3.5 }, { size: 2048, durationSec: 3.5 }],
    ['file url camel case', { fileUrl: 'uploads/f.bin' }, { fileUrl: `${ORIGIN}/uploads/f.bin` }],
    ['preview falls to thumb', { thumb_url: '/t.jpg' }, { previewUrl: `${ORIGIN}/t.jpg` }],
    ['avatar order', { user_avatar: 'u.png', sender_avatar_url: 's.png' }, { avatarUrl: `${ORIGIN}/avatars/s.png` }],
    ['forward fields', { forward_from_id: 3, forward_from_name: 'Ann' }, { forwardFromId: '3', forwardFromName: 'Ann' }],
    ['chanel', { chanel: 'chat:4' }, { chanel: 'chat:4' }],
    ['deleted_at', { deleted_at: '2024-01-01T00:00:00Z' }, { deletedAt: '2024-01-01T00:00:00Z' }],
  ])('%s', (_name, raw, expected) => {
    expect(normaliseMessage(raw, '7', NOW)).toMatchObject(expected);
  });

  it('formats the time as hour and minute', () => {
    const at = new Date(2024, 3, 5, 9, 5).getTime();
    expect(normaliseMessage({ time: at }, '7').time).toBe('09:05');
  });

  it('never fails on junk', () => {
    expect(normaliseMessage(null, '7', NOW)).toMatchObject({ id: `${NOW}-`, text: 'Сообщение', media: null });
  });
});

describe('parseMediaList', () => {
  it('reads the media_json text of a JSON array', () => {
    const list = parseMediaList({
      media_json: ' [{"file_url":"uploads/a.jpg","size":0},{"kind":"video","fileUrl":"/b.mp4","previewUrl":"p.jpg","duration_sec":4}] ',
    });
    expect(list).toEqual([
      makeMediaItem({ file_url: `${ORIGIN}/uploads/a.jpg` }),
      makeMediaItem({ kind: 'video', file_url: `${ORIGIN}/b.mp4`, preview_url: `${ORIGIN}/avatars/p.jpg`, duration_sec: 4 }),
    ]);
  });

  it.each([
    ['malformed text', { media_json: '[{"file_url":' }, null],
    ['no media', {}, null],
    ['text that is not an array', { media: '{"a":1}' }, null],
    ['array wins over text', { media: [{}], media_json: '[{},{}]' }, 1],
    ['malformed media, good media_json', { media: 'nope', media_json: '[{}]' }, 1],
    ['empty array', { media: [] }, 0],
  ])('%s', (_name, raw, length) => {
    const list = parseMediaList(raw);
    expect(list === null ? null : list.length).toBe(length);
  });
});

describe('buildMessageEvent', () => {
  const outgoing = { kind: ' IMAGE ', file_url: '/u/a.jpg', reply_to: '55', forward_from_name: '' };

  it('orders the keys of a sealed payload and adds the room of a group', () => {
    const { event, payload } = buildMessageEvent('7', dialog({ id: '4', kind: 'group' }), 'T1', SEALED, outgoing);
    expect(event).toBe('group:message');
    expect(Object.keys(payload)).toEqual([
      'tmpId',
      'id',
      'from',
      'kind',
      'text',
      'file_url',
      'filename',
      'mime',
      'size',
      'preview_url',
      'anim_url',
      'duration_sec',
      'media',
      'replyToId',
      'reply_to_id',
      'reply_to',
      'replyPreview',
      'reply_preview',
      'forward_from_id',
      'forward_from_name',
      'forward_from_avatar_url',
      'invite_json',
      'enc_version',
      'enc_key_id',
      'enc_session_id',
      'enc_nonce',
      'enc_aad',
      'enc_ciphertext',
      'enc_client_public_jwk',
      'chanel',
      'to',
    ]);
    expect(payload).toMatchObject({
      tmpId: 'T1',
      id: 'T1',
      from: '7',
      kind: 'image',
      text: null,
      file_url: '/u/a.jpg',
      filename: null,
      replyToId: '55',
      reply_to_id: '55',
      reply_to: '55',
      forward_from_name: null,
      enc_ciphertext: 'C',
      chanel: 'chat:4',
      to: '4',
    });
  });

  it('leaves the envelope out of a plain body', () => {
    const preview = { text: 'q', senderName: 'A' };
    const plain = { ...PLAIN, replyPreview: preview, reply_preview: preview };
    const { event, payload } = buildMessageEvent('7', dialog({ members: '7,9' }), 'T', plain, { text: 'hi' });
    expect(event).toBe('new message');
    expect(Object.keys(payload).filter((k) => k.startsWith('enc_'))).toEqual([]);
    expect(payload).toMatchObject({ kind: 'text', text: 'hi', reply_preview: preview, chanel: 'user:9', to: '9' });
  });

  it.each([
    [dialog({ id: '3', kind: 'channel' }), 'channel:message', 'channel:3'],
    [dialog({ members: '9,7' }), 'new message', 'user:9'],
  ])('targets %#', (target, event, chanel) => {
    const built = buildMessageEvent('7', target, 'T', PLAIN, {});
    expect(built.event).toBe(event);
    expect(built.payload.chanel).toBe(chanel);
  });

  it.each([
    [dialog({ members: '7' }), 'Не удалось определить собеседника.'],
    [dialog({ kind: 'secret' }), 'Для secret-чата облачное шифрование в Kesta пока не включено.'],
  ])('refuses %#', (target, text) => {
    expect(() => buildMessageEvent('7', target, 'T', PLAIN, {})).toThrow(text);
  });
});

describe('sendMessage', () => {
  it('seals the trimmed text for the room and completes on the matching acknowledgement', async () => {
    const fake = fakeChannel((_event, payload) => ['message:ack', { tmpId: payload.tmpId }]);
    const preview = { text: 'q', senderName: null };
    await sendMessage(fake.channel, '7', dialog({ id: '4', kind: 'group' }), { text: '  hi  ', reply_preview: preview });
    const input = vi.mocked(sealMessageBody).mock.calls[0][0];
    expect(input).toMatchObject({ room: 'chat:4', senderId: '7', kind: 'text', text: 'hi', replyPreview: preview, invitation: null });
    expect(input.sessionId).toMatch(/^kesta_\d{13}_[0-9a-z]{8}$/);
    expect(input.tmpId).toBe(input.sessionId);
    expect(fake.emitted).toHaveLength(1);
    expect(fake.emitted[0][0]).toBe('group:message');
    expect(fake.emitted[0][1].tmpId).toBe(input.tmpId);
    expect(fake.handlerCount()).toBe(0);
  });

  it('sends nothing for whitespace without a file', async () => {
    const fake = fakeChannel(() => null);
    await expect(sendMessage(fake.channel, '7', dialog({}), { text: '   ' })).resolves.toBeUndefined();
    await sendMessage(fake.channel, '7', dialog({}), { text: '', media: [] });
    expect(fake.emitted).toHaveLength(0);
    expect(sealMessageBody).not.toHaveBeenCalled();
  });

  it('sends a file without text with text null', async () => {
    const fake = fakeChannel((_e, p) => ['message:ack', { tmpId: p.tmpId }]);
    vi.mocked(sealMessageBody).mockResolvedValue({ ...PLAIN, text: null });
    await sendMessage(fake.channel, '7', dialog({}), { kind: 'doc', file_url: '/f.pdf', filename: 'f.pdf' });
    expect(vi.mocked(sealMessageBody).mock.calls[0][0]).toMatchObject({ kind: 'doc', text: null, room: 'user:9' });
    expect(fake.emitted[0][1]).toMatchObject({ kind: 'doc', file_url: '/f.pdf', text: null });
  });

  it('refuses a secret dialog before sealing', async () => {
    const fake = fakeChannel(() => null);
    await expect(sendMessage(fake.channel, '7', dialog({ kind: 'secret' }), { text: 'x' })).rejects.toThrow(
      'Для secret-чата облачное шифрование в Kesta пока не включено.',
    );
    expect(sealMessageBody).not.toHaveBeenCalled();
    expect(fake.emitted).toHaveLength(0);
  });

  it('ignores an acknowledgement for another tmp id and times out', async () => {
    vi.useFakeTimers();
    const fake = fakeChannel(() => ['message:ack', { tmpId: 'someone-else' }]);
    const sent = sendMessage(fake.channel, '7', dialog({}), { text: 'x' });
    const outcome = expect(sent).rejects.toThrow('message_timeout');
    await vi.advanceTimersByTimeAsync(15000);
    await outcome;
  });

  it('fails with the error of a refusing acknowledgement', async () => {
    const fake = fakeChannel((_e, p) => ['message:ack', { tmpId: p.tmpId, error: 'forbidden' }]);
    await expect(sendMessage(fake.channel, '7', dialog({}), { text: 'x' })).rejects.toThrow('forbidden');
  });
});

describe('forwardMessage', () => {
  const source: ChatMessage = normaliseMessage(
    {
      id: 1,
      sender_id: 8,
      sender_login: 'Bob',
      avatar_url: '/b.png',
      kind: 'image',
      file_url: '/p.jpg',
      forward_from_id: 3,
      forward_from_name: 'Ann',
      forward_from_avatar_url: '/a.png',
      media: [{ file_url: '/m.jpg' }],
    },
    '7',
  );
  const dialogs = [dialog({ id: '4', kind: 'group' }), dialog({ id: '5', kind: 'channel' }), dialog({ id: '9', kind: 'secret' })];

  it('keeps the first author, skips unknown keys and sends in order', async () => {
    const fake = fakeChannel((_e, p) => ['message:ack', { tmpId: p.tmpId }]);
    await forwardMessage(fake.channel, '7', source, ['group:4', 'group:99', 'channel:5'], dialogs);
    expect(fake.emitted.map(([event]) => event)).toEqual(['group:message', 'channel:message']);
    expect(fake.emitted[0][1]).toMatchObject({
      kind: 'image',
      file_url: `${ORIGIN}/p.jpg`,
      forward_from_message_id: '1',
      forward_from_id: '3',
      forward_from_name: 'Ann',
      forward_from_avatar_url: `${ORIGIN}/a.png`,
    });
    expect(fake.emitted[0][1].media).not.toBe(source.media);
    expect(vi.mocked(sealMessageBody).mock.calls[0][0].text).toBe('📷 Фото');
  });

  it.each([
    ['a stored message', { id: '42' }, '42'],
    ['a message not yet stored', { id: 'tmp-5' }, undefined],
    ['a secret message', { id: '42', secretSessionId: 's1' }, undefined],
  ])('names %s by its server id beside the content', async (_name, over, reference) => {
    const fake = fakeChannel((_e, p) => ['message:ack', { tmpId: p.tmpId }]);
    await forwardMessage(fake.channel, '7', { ...source, ...over }, ['group:4'], dialogs);
    expect(fake.emitted[0][1].forward_from_message_id).toBe(reference);
    expect(fake.emitted[0][1]).toMatchObject({ kind: 'image', file_url: `${ORIGIN}/p.jpg` });
  });

  it('names the sender when the message was not a forward, and stops at a secret target', async () => {
    const fake = fakeChannel((_e, p) => ['message:ack', { tmpId: p.tmpId }]);
    const own = normaliseMessage({ id: 2, sender_id: 8, sender_login: 'Bob', avatar_url: '/b.png', text: 'x' }, '7');
    await expect(forwardMessage(fake.channel, '7', own, ['group:4', 'secret:9', 'channel:5'], dialogs)).rejects.toThrow('Для secret-чата');
    expect(fake.emitted).toHaveLength(1);
    expect(fake.emitted[0][1]).toMatchObject({
      forward_from_id: '8',
      forward_from_name: 'Bob',
      forward_from_avatar_url: `${ORIGIN}/b.png`,
    });
  });

  it('fails without a connection', async () => {
    await expect(forwardMessage(null, '7', source, ['group:4'], dialogs)).rejects.toThrow('Сокет ещё не подключился.');
  });
});

describe('matchesDialog', () => {
  const direct = dialog({ id: '1', members: '7,9' });
  const group = dialog({ id: '4', kind: 'group' });
  const channel = dialog({ id: '4', kind: 'channel' });
  it.each([
    [direct, { from: 9, chanel: 'user:7' }, true],
    [direct, { sender_id: 9 }, true],
    [direct, { from: 7, to: 9 }, true],
    [direct, { from: 8, to: 7 }, false],
    [direct, { from: 9, chanel: 'chat:4' }, false],
    [group, { chanel: 'chat:4' }, true],
    [group, { channel: 'chat:4' }, true],
    [group, { chanel: 'channel:4' }, false],
    [channel, { chanel: 'channel:4' }, true],
    [dialog({ kind: 'secret', id: '9' }), { from: 9 }, false],
  ])('%# ', (target, payload, expected) => {
    expect(matchesDialog(target, payload, '7')).toBe(expected);
  });
});

describe('REST operations', () => {
  it('loads a direct history by peer, sorted by time with equal times in server order', async () => {
    host.answerNext({
      body: {
        messages: [
          { id: 'b', time: 300 },
          { id: 'a', time: 100 },
          { id: 'c', time: 300 },
        ],
      },
    });
    const list = await loadRegularHistory('7', dialog({ members: '7, 9' }));
    expect(list.map((m) => m.id)).toEqual(['a', 'b', 'c']);
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/messages?user1=7&user2=9&limit=100`);
  });

  it('loads a group history and reports failures', async () => {
    host.answerNext({ body: 'not json' }, { status: 500 });
    expect(await loadRegularHistory('7', dialog({ id: '4', kind: 'group' }))).toEqual([]);
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/chats/4/messages?user_id=7&limit=100`);
    await expect(loadRegularHistory('7', dialog({ id: '4', kind: 'group' }))).rejects.toThrow('Не удалось загрузить сообщения (500)');
    await expect(loadRegularHistory('7', dialog({ members: '7' }))).rejects.toThrow('Не удалось определить собеседника.');
    expect(host.requests).toHaveLength(2);
  });

  it('edits with user_id first as a number and normalises the answer over the edited id', async () => {
    host.answerNext({ body: { text: 'new', updated_at: 'now' } }, { status: 403, body: {} }, { status: 400, body: { error: 'empty' } });
    const message = await editMessage('7', 'm/1', { text: 'new', kind: 'text' });
    expect(host.requests[0].method).toBe('PUT');
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/messages/m%2F1`);
    expect(host.requests[0].bodyText).toBe('{"user_id":7,"text":"new","kind":"text"}');
    expect(message).toMatchObject({ id: 'm/1', senderId: '7', mine: true, text: 'new', edited: true });
    await expect(editMessage('7', '1', {})).rejects.toThrow('edit_http_403');
    await expect(editMessage('7', '1', {})).rejects.toThrow('empty');
  });

  // Each kind as the server sends it without a caption, with a caption, and what an edit sends.
  it.each([
    ['text', { kind: 'text', text: 'было' }, 'было', 'text'],
    ['photo', { kind: 'image', file_url: '/a.jpg' }, '', 'image'],
    ['photo with a caption', { kind: 'image', file_url: '/a.jpg', text: 'закат' }, 'закат', 'image'],
    ['video', { kind: 'video', file_url: '/v.mp4' }, '', 'video'],
    ['document', { kind: 'doc', file_url: '/a.pdf', filename: 'a.pdf' }, '', 'doc'],
    ['document in capitals', { kind: 'DOC', file_url: '/a.pdf', filename: 'a.pdf', text: 'отчёт' }, 'отчёт', 'doc'],
    ['voice note', { kind: 'audio', file_url: '/v.ogg' }, '', 'audio'],
    ['GIF', { kind: 'gif', file_url: '/g.gif' }, '', 'gif'],
    ['sticker', { kind: 'sticker', file_url: '/s.tgs' }, '', 'sticker'],
    ['album', { kind: 'album', media: [{ file_url: '/1.jpg' }, { file_url: '/2.jpg' }] }, '', 'album'],
    ['album with a caption', { kind: 'album', media: [{ file_url: '/1.jpg' }], text: 'поход' }, 'поход', 'album'],
  ])('an edit of a %s starts with its caption and keeps its kind and attachment', (_name, raw, box, kind) => {
    const message = normaliseMessage({ id: 1, sender_id: 7, ...raw }, '7');
    expect(editableText(message)).toBe(box);
    const fields = editFieldsFor(message, ' новое ');
    expect(fields).toEqual({ text: 'новое', kind });
    expect(editAccepted(message, '  ')).toBe(kind !== 'text');
    // A caption taken away shows the kind label again, never an empty bubble.
    expect(editedMessageText(message, '')).toBe(kind === 'text' ? 'Сообщение' : normaliseMessage({ ...raw, text: '' }, '7').text);
  });

  it('pins and deletes with their bodies and error words', async () => {
    host.answerNext({ body: {} }, { status: 404, body: '' }, { status: 403, body: { message: 'нельзя' } });
    await pinMessage('7', '5', true);
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/messages/5/pin`);
    expect(host.requests[0].bodyText).toBe('{"user_id":7,"pin":true}');
    await expect(deleteMessage('7', '5', 'everyone')).rejects.toThrow('delete_message_http_404');
    expect(host.requests[1].method).toBe('DELETE');
    expect(host.requests[1].bodyText).toBe('{"user_id":7,"scope":"everyone"}');
    await expect(deleteMessage('7', '5', 'everyone')).rejects.toThrow('нельзя');
  });

  it('takes the highest secret index of a history as the read mark, 0 without any', () => {
    const at = (index: number | null) => ({ ...normaliseMessage({ id: index }, '7'), secretMsgIndex: index });
    expect(highestSecretIndex([at(3), at(null), at(11), at(5)])).toBe(11);
    expect(highestSecretIndex([normaliseMessage({ id: 1 }, '7')])).toBe(0);
  });

  it('marks read: groups and channels over REST with failures ignored, direct chats not at all', async () => {
    host.answerNext({ status: 500 });
    await markRegularRead('7', dialog({ id: '4', kind: 'channel' }));
    expect(host.requests[0].url).toBe(`${ORIGIN}/api/chats/4/read`);
    expect(host.requests[0].bodyText).toBe('{"user_id":7}');
    await markRegularRead('7', dialog({}));
    expect(host.requests).toHaveLength(1);
  });
});
