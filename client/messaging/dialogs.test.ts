import { beforeEach, describe, expect, it } from 'vitest';
import { TEST_ORIGIN as ORIGIN, makeDialog, requestJson, requestPath, useFakeServer } from '../testing/testFixtures';
import {
  MUTE_FOREVER_MS,
  archiveDialogs,
  archiveActions,
  unarchiveDialogs,
  blockDialogs,
  createChannel,
  createGroup,
  deleteRegularDialog,
  dialogPeerId,
  dialogPreviewText,
  loadRegularDialogs,
  muteActions,
  muteDialogs,
  normaliseDialog,
  openDirectChat,
  pinActions,
  pinDialogs,
  secretPeerId,
  sortDialogs,
  type Dialog,
} from './dialogs';

const fake = useFakeServer();
let host: ReturnType<typeof fake>;

beforeEach(() => {
  host = fake();
});

const dialog = (partial: Partial<Dialog>): Dialog => makeDialog({ members: '', ...partial });

describe('normaliseDialog', () => {
  it.each([
    ['chat_id 0 is kept', { chat_id: 0, id: 5 }, { id: '0' }],
    ['id when chat_id is absent', { id: 12 }, { id: '12' }],
    ['kind in capitals', { id: 1, kind: 'GROUP' }, { kind: 'group' }],
    ['unknown kind', { id: 1, kind: 'bot' }, { kind: 'direct' }],
    ['absent kind', { id: 1 }, { kind: 'direct' }],
    ['is_pinned 1', { id: 1, is_pinned: 1 }, { isPinned: true }],
    ['is_pinned "1"', { id: 1, is_pinned: '1' }, { isPinned: true }],
    ['is_pinned true', { id: 1, is_pinned: true }, { isPinned: true }],
    ['is_pinned 2', { id: 1, is_pinned: 2 }, { isPinned: false }],
    ['title from name', { id: 1, name: 'N', title: 'T' }, { title: 'N' }],
    ['title default', { id: 1 }, { title: 'Без названия' }],
    ['unread default', { id: 1 }, { unread: 0 }],
    ['members absent', { id: 1 }, { members: '' }],
    ['last_ts_ms wins', { id: 1, last_ts_ms: 1700000000000, last_ts: '2001-01-01T00:00:00Z' }, { lastTs: 1700000000000 }],
    ['last_ts parsed', { id: 1, last_ts: '2024-04-05T10:00:00Z' }, { lastTs: Date.parse('2024-04-05T10:00:00Z') }],
    ['bad time', { id: 1, last_ts_ms: 'soon' }, { lastTs: 0, time: '' }],
    ['last kind lower-cased', { id: 1, last_kind: 'IMAGE' }, { subtitleKind: 'image' }],
    ['avatar skips empty', { id: 1, avatar_url: '', avatar_file: 'a.png' }, { avatarUrl: `${ORIGIN}/avatars/a.png` }],
    ['media url prefers anim', { id: 1, last_anim_url: '/m/a.json', last_file_url: '/f.jpg' }, { subtitleMediaUrl: `${ORIGIN}/m/a.json` }],
    ['preview url from thumb', { id: 1, last_thumb_url: 'uploads/t.jpg' }, { subtitlePreviewUrl: `${ORIGIN}/uploads/t.jpg` }],
    ['server mute end', { id: 1, mute_until_ms: 253402300799000 }, { muteUntilMs: 253402300799000 }],
    ['server mute cleared', { id: 1, mute_until_ms: null }, { muteUntilMs: null }],
    ['server block flag', { id: 1, blocked: true }, { blocked: true }],
    ['server block off', { id: 1, blocked: 0 }, { blocked: false }],
    ['archived flag', { id: 1, archived: true }, { archived: true }],
  ])('%s', (_name, raw, expected) => {
    expect(normaliseDialog(raw)).toMatchObject(expected);
  });

  it('leaves the server marks out when the answer does not carry them', () => {
    const dialog = normaliseDialog({ id: 1 })!;
    expect('muteUntilMs' in dialog || 'blocked' in dialog || 'archived' in dialog).toBe(false);
  });

  it('drops entries without an id', () => {
    expect(normaliseDialog({ name: 'x' })).toBeNull();
    expect(normaliseDialog({ chat_id: null, id: '' })).toBeNull();
    expect(normaliseDialog('junk')).toBeNull();
  });
});

describe('dialogPreviewText', () => {
  it.each([
    [{ last_preview: '  hi ', last_text: 'other' }, 'hi'],
    [{ last_text: 'text' }, 'text'],
    [{ last_kind: 'image' }, '📷 Фото'],
    [{ last_kind: 'video' }, '📹 Видео'],
    [{ last_kind: 'audio' }, '🎙️ Голосовое'],
    [{ last_kind: 'doc', last_filename: 'a.pdf' }, '📎 a.pdf'],
    [{ last_kind: 'doc' }, '📎 Файл'],
    [{ last_kind: 'IMAGE' }, 'Сообщение'],
    [{}, 'Сообщение'],
  ])('%j gives %s', (entry, text) => {
    expect(dialogPreviewText(entry)).toBe(text);
  });
});

describe('peer ids', () => {
  it.each([
    ['7, 9', '9', '9'],
    ['7', '', '33'],
    ['', '', '33'],
    [' ,7,,12', '12', '12'],
  ])('members %j with me 7', (members, direct, secret) => {
    const entry = dialog({ id: '33', members });
    expect(dialogPeerId(entry, '7')).toBe(direct);
    expect(secretPeerId(entry, '7')).toBe(secret);
  });
});

describe('sortDialogs', () => {
  it('puts pinned first, newest first, and keeps the order of equal keys', () => {
    const list = [
      dialog({ id: 'a', lastTs: 10 }),
      dialog({ id: 'b', lastTs: 30 }),
      dialog({ id: 'c', lastTs: 5, isPinned: true }),
      dialog({ id: 'd', lastTs: 10 }),
    ];
    expect(sortDialogs(list).map((d) => d.id)).toEqual(['c', 'b', 'a', 'd']);
    expect(sortDialogs(list, (d) => d.id === 'd').map((d) => d.id)).toEqual(['d', 'b', 'a', 'c']);
  });
});

describe('loadRegularDialogs', () => {
  it('fails with the status on an answer outside 2xx', async () => {
    host.answerNext({ status: 502, body: { error: 'x' } });
    await expect(loadRegularDialogs('7')).rejects.toThrow('Не удалось загрузить чаты (502)');
  });

  it('passes a timeout of the list request on', async () => {
    host.answerNext({ sendError: 'connect timeout' });
    await expect(loadRegularDialogs('7')).rejects.toThrow('request_timeout');
  });
});

describe('opening and creating dialogs', () => {
  it('openDirectChat sends ids as strings and fails on an empty chat id', async () => {
    host.answerNext({ body: { chat_id: ' 15 ' } }, { body: { ok: true } });
    expect(await openDirectChat('7', '9')).toBe('15');
    expect(requestJson(host.requests[0])).toEqual({ user_id: '7', peer_id: '9' });
    await expect(openDirectChat('7', '9')).rejects.toThrow('Не удалось открыть личный чат.');
  });

  it('createGroup sends me first, then the chosen users, all as strings', async () => {
    host.answerNext({ body: { id: 44 } });
    expect(await createGroup('7', '  Team ', '  ', ['5', '6'])).toEqual({ id: '44', name: 'Team' });
    expect(host.requests[0].bodyText).toBe(
      '{"creator_id":"7","name":"Team","description":null,"member_ids":["7","5","6"],"avatar_url":null,"is_public":0}',
    );
    host.answerNext({ body: {} });
    await expect(createGroup('7', 'T', '', [])).rejects.toThrow('Не удалось создать группу.');
  });

  it('createChannel sends owner_id as a string and is_public true', async () => {
    host.answerNext({ body: { channel_id: 3, id: 99 } });
    expect(await createChannel('7', ' News ', ' about ')).toEqual({ id: '3', title: 'News' });
    expect(host.requests[0].bodyText).toBe('{"owner_id":"7","title":"News","description":"about","is_public":true,"avatar_url":null}');
    host.answerNext({ body: { ok: true } });
    await expect(createChannel('7', 'x', '')).rejects.toThrow('Не удалось создать канал.');
  });
});

describe('bulk requests', () => {
  it('send nothing for an empty list', async () => {
    await pinDialogs('7', []);
    await muteDialogs('7', []);
    await blockDialogs('7', []);
    await archiveDialogs('7', []);
    await pinDialogs('7', pinActions([dialog({ kind: 'secret' })], true));
    expect(host.requests).toHaveLength(0);
  });

  it('mute forever sends the far-future instant, user_id as a number', async () => {
    host.answerNext({ body: { ok: true } });
    await muteDialogs('7', muteActions([dialog({ id: '3', kind: 'group' })], MUTE_FOREVER_MS));
    expect(requestPath(host.requests[0])).toBe('/api/dialogs/mute_bulk');
    expect(host.requests[0].bodyText).toBe('{"user_id":7,"actions":[{"id":"3","kind":"group","mute_until_ms":253402300799000}]}');
    expect(new Date(MUTE_FOREVER_MS).toISOString()).toBe('9999-12-31T23:59:59.000Z');
  });

  it('archive entries carry id and kind only; secret dialogs are left out', async () => {
    host.answerNext({ body: {} });
    await archiveDialogs('7', [
      { id: '1', kind: 'direct' },
      { id: '2', kind: 'secret' },
    ]);
    expect(requestJson(host.requests[0])).toEqual({ user_id: 7, actions: [{ id: '1', kind: 'direct' }] });
  });

  it('unarchive posts the same body form to its own endpoint', async () => {
    host.answerNext({ body: {} });
    await unarchiveDialogs('7', archiveActions([dialog({ id: '4', kind: 'channel' })]));
    expect(requestPath(host.requests[0])).toBe('/api/dialogs/unarchive');
    expect(requestJson(host.requests[0])).toEqual({ user_id: 7, actions: [{ id: '4', kind: 'channel' }] });
  });
});

describe('deleteRegularDialog', () => {
  it('sends a DELETE with an encoded id and raises delete_http_<status>', async () => {
    host.answerNext({ body: {} }, { status: 500, body: 'boom' });
    await deleteRegularDialog('7', dialog({ id: 'a/b', kind: 'group' }));
    expect(host.requests[0].method).toBe('DELETE');
    expect(requestPath(host.requests[0])).toBe('/api/dialogs/a%2Fb');
    expect(host.requests[0].bodyText).toBe('{"user_id":7,"kind":"group","delete_for_peer":false}');
    await expect(deleteRegularDialog('7', dialog({ id: '1' }))).rejects.toThrow('delete_http_500');
  });
});
