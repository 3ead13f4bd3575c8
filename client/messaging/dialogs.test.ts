import { beforeEach, describe, expect, it } from 'vitest';
import { TEST_ORIGIN as ORIGIN, makeDialog, useFakeServer } from '../testing/testFixtures';
import {
  MUTE_FOREVER_MS,
  archiveDialogs,
  archiveActions,
  unarchiveDialogs,
  blockDialogs,
  canManageInviteLinks,
  canManageMembers,
  createChannel,
  createGroup,
  createInviteLink,
  deleteRegularDialog,
  deleteInviteLink,
  dialogKey,
  dialogPeerId,
  dialogPreviewText,
  loadDialogInfo,
  loadRegularDialogs,
  muteActions,
  muteDialogs,
  normaliseDialog,
  normaliseDialogMember,
  normaliseInviteLink,
  openDirectChat,
  pinActions,
  pinDialogs,
  removeMember,
  secretPeerId,
  setMemberRole,
  sortDialogs,
  updateDialogMeta,
  uploadDialogAvatar,
  type Dialog,
} from './dialogs';

const fake = useFakeServer();
let host: ReturnType<typeof fake>;

beforeEach(() => {
  host = fake();
});

const dialog = (partial: Partial<Dialog>): Dialog => makeDialog({ members: '', ...partial });

function body(index = 0): unknown {
  const text = host.requests[index].bodyText;
  return text === null ? null : JSON.parse(text);
}

function path(index = 0): string {
  return host.requests[index].url.slice(ORIGIN.length);
}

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

describe('loadDialogInfo', () => {
  it('builds direct and secret details without a request', async () => {
    const info = await loadDialogInfo('7', dialog({ id: '9', kind: 'secret', title: 'S' }));
    expect(info).toMatchObject({ id: '9', kind: 'secret', title: 'S', description: '', is_public: false, members: [] });
    expect(host.requests).toHaveLength(0);
  });

  it('loads a channel with members, stats and recommendations, tolerating their failures', async () => {
    host.onHttp((request) => {
      const p = request.url.slice(ORIGIN.length);
      if (p === '/api/channels/5?user_id=7') return { body: { title: 'Chan', is_public: 1, discussion_group_id: '12' } };
      if (p === '/api/chats/5/members_full')
        return {
          body: {
            items: [
              { user_id: 7, login: 'me', role: 'owner' },
              { id: '', name: 'dropped' },
            ],
          },
        };
      if (p === '/api/channels/5/stats?user_id=7') return { status: 500, body: {} };
      if (p === '/api/channels/5/recommendations?user_id=7') return { body: { items: [{ id: 3 }, { id: '' }] } };
      return { status: 404 };
    });
    const info = await loadDialogInfo('7', dialog({ id: '5', kind: 'channel', title: 'fallback' }));
    expect(host.requests).toHaveLength(4);
    expect(info.title).toBe('Chan');
    expect(info.is_public).toBe(true);
    expect(info.discussion_group_id).toBe(12);
    expect(info.members).toEqual([{ id: '7', name: 'me', id_new: null, role: 'owner', avatar_url: null, permissions: null }]);
    expect(info.channel_stats).toBeNull();
    expect(info.channel_recommendations).toEqual([{ id: '3', title: 'Канал 3', avatar_url: null, public_slug: null, public_url: null }]);
    expect(info.group_recommendations).toEqual([]);
  });

  it('loads a group: members outside 2xx give an empty list, stats are not asked', async () => {
    host.onHttp((request) => {
      const p = request.url.slice(ORIGIN.length);
      if (p === '/api/chats/4') return { body: 'not json' };
      if (p === '/api/chats/4/members_full') return { status: 403, body: {} };
      if (p === '/api/groups/4/recommendations?user_id=7') return { body: { items: [{ id: 8, common_members: 2 }] } };
      return { status: 404 };
    });
    const info = await loadDialogInfo('7', dialog({ id: '4', kind: 'group', title: 'G' }));
    expect(host.requests.map((r) => r.url.slice(ORIGIN.length)).sort()).toEqual(
      ['/api/chats/4', '/api/chats/4/members_full', '/api/groups/4/recommendations?user_id=7'].sort(),
    );
    expect(info.title).toBe('G');
    expect(info.members).toEqual([]);
    expect(info.group_recommendations).toEqual([{ id: '8', title: 'Группа 8', avatar_url: null, public_slug: null, common_members: 2 }]);
    expect(info.channel_stats).toBeNull();
  });

  it('fails on a main answer outside 2xx and on a transport failure of the members request', async () => {
    host.onHttp((request) => (request.url.endsWith('/api/chats/4') ? { status: 404 } : { body: {} }));
    await expect(loadDialogInfo('7', dialog({ id: '4', kind: 'group' }))).rejects.toThrow('Не удалось загрузить информацию о чате (404)');
    host.onHttp((request) => (request.url.includes('members_full') ? { sendError: 'connection refused' } : { body: {} }));
    await expect(loadDialogInfo('7', dialog({ id: '4', kind: 'group' }))).rejects.toThrow('connection refused');
  });
});

describe('member rights', () => {
  const members = [
    normaliseDialogMember({ id: 1, role: 'owner' })!,
    normaliseDialogMember({ id: 2, role: 'member', permissions: { can_manage_members: true } })!,
    normaliseDialogMember({ id: 3, role: 'member', permissions: { can_edit_chat: true } })!,
    normaliseDialogMember({ id: 4, role: 'moderator' })!,
    normaliseDialogMember({ id: 5, role: 'member', permissions: { can_manage_members: 1 } })!,
    normaliseDialogMember({ id: 6, role: 'member', permissions: { can_invite_users: 1, can_manage_members: 0 } })!,
  ];
  it.each([
    ['1', true, true],
    ['2', true, false],
    ['3', false, true],
    ['4', false, false],
    ['5', true, false],
    ['6', false, true],
    ['99', false, false],
  ])('user %s', (me, manage, invite) => {
    expect(canManageMembers(members, me)).toBe(manage);
    expect(canManageInviteLinks(members, me)).toBe(invite);
  });

  it('names a member without name or login by id', () => {
    expect(normaliseDialogMember({ user_id: 5 })?.name).toBe('ID 5');
    expect(normaliseDialogMember({ id: 6, name: ' ', login: 'eve' })?.name).toBe('eve');
  });
});

describe('requests and their bodies', () => {
  it('updateDialogMeta sends user_id as a number and refuses direct dialogs before any request', async () => {
    await expect(updateDialogMeta('7', dialog({ kind: 'direct' }), { title: 'x' })).rejects.toThrow(
      'Редактирование доступно только для групп и каналов.',
    );
    expect(host.requests).toHaveLength(0);
    host.answerNext({ body: { description: 'd', avatar_url: 'uploads/a.png' } });
    const info = await updateDialogMeta('7', dialog({ id: '4', kind: 'group' }), { title: 'New', is_public: true });
    expect(path()).toBe('/api/chats/4/meta');
    expect(host.requests[0].bodyText).toBe(
      '{"user_id":7,"title":"New","description":"","intro_text":"","is_public":true,"comments_moderation_enabled":false,"disable_copy":false,"disable_screenshots":false}',
    );
    expect(info).toMatchObject({ title: 'New', description: 'd', avatar_url: `${ORIGIN}/uploads/a.png`, members: [] });
  });

  it('openDirectChat sends ids as strings and fails on an empty chat id', async () => {
    host.answerNext({ body: { chat_id: ' 15 ' } }, { body: { ok: true } });
    expect(await openDirectChat('7', '9')).toBe('15');
    expect(body(0)).toEqual({ user_id: '7', peer_id: '9' });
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

  it('removeMember and setMemberRole send numbers; a refused role change raises the message', async () => {
    host.answerNext({ body: {} }, { status: 403, body: { error: 'forbidden' } }, { status: 500, body: 'x' });
    await removeMember('7', '4', '12');
    expect(body(0)).toEqual({ user_id: 12, actor_id: 7 });
    await expect(setMemberRole('7', '4', '12', 'admin')).rejects.toThrow('forbidden');
    expect(host.requests[1].method).toBe('PATCH');
    expect(path(1)).toBe('/api/chats/4/members/12');
    expect(host.requests[1].bodyText).toBe('{"actor_id":7,"role":"admin","permissions":{}}');
    await expect(setMemberRole('7', '4', '12', 'admin')).rejects.toThrow('http_500');
  });

  it('createInviteLink asks a ttl for approval links and falls back to the requested type', async () => {
    host.answerNext({ body: { item: { id: 1, url: 'https://x/j/abc' } } }, { body: { item: { id: 2, url: 'u' } } });
    expect(await createInviteLink('7', '4', 'approval')).toMatchObject({ id: '1', type: 'approval', uses_count: 0 });
    expect(body(0)).toEqual({ user_id: 7, type: 'approval', discussion_ttl_sec: 3600 });
    await createInviteLink('7', '4', 'one_time');
    expect(body(1)).toEqual({ user_id: 7, type: 'one_time', discussion_ttl_sec: null });
  });

  it('deleteInviteLink raises message, else error, else http_<status>', async () => {
    host.answerNext({ status: 404, body: { message: 'нет', error: 'no' } }, { status: 410, body: '' });
    await expect(deleteInviteLink('7', '4', 'L1')).rejects.toThrow('нет');
    expect(host.requests[0].method).toBe('DELETE');
    expect(path(0)).toBe('/api/chats/4/invite-links/L1?user_id=7');
    await expect(deleteInviteLink('7', '4', 'L1')).rejects.toThrow('http_410');
  });

  it('keeps outside ids inside their path segment', async () => {
    host.answerNext({ body: {} });
    await deleteInviteLink('7', '4', '../../admin?x=1');
    expect(path()).toBe('/api/chats/4/invite-links/..%2F..%2Fadmin%3Fx%3D1?user_id=7');
  });

  it('lists drop invite links without id or url', () => {
    expect(normaliseInviteLink({ id: 1 })).toBeNull();
    expect(normaliseInviteLink({ url: 'x' })).toBeNull();
    expect(normaliseInviteLink({ id: 1, url: 'x', usage_limit: 5 })).toMatchObject({ type: 'permanent', usage_limit: 5 });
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
    expect(path()).toBe('/api/dialogs/mute_bulk');
    expect(host.requests[0].bodyText).toBe('{"user_id":7,"actions":[{"id":"3","kind":"group","mute_until_ms":253402300799000}]}');
    expect(new Date(MUTE_FOREVER_MS).toISOString()).toBe('9999-12-31T23:59:59.000Z');
  });

  it('archive entries carry id and kind only; secret dialogs are left out', async () => {
    host.answerNext({ body: {} });
    await archiveDialogs('7', [
      { id: '1', kind: 'direct' },
      { id: '2', kind: 'secret' },
    ]);
    expect(body()).toEqual({ user_id: 7, actions: [{ id: '1', kind: 'direct' }] });
  });

  it('unarchive posts the same body form to its own endpoint', async () => {
    host.answerNext({ body: {} });
    await unarchiveDialogs('7', archiveActions([dialog({ id: '4', kind: 'channel' })]));
    expect(path()).toBe('/api/dialogs/unarchive');
    expect(body()).toEqual({ user_id: 7, actions: [{ id: '4', kind: 'channel' }] });
  });
});

describe('deleteRegularDialog', () => {
  it('sends a DELETE with an encoded id and raises delete_http_<status>', async () => {
    host.answerNext({ body: {} }, { status: 500, body: 'boom' });
    await deleteRegularDialog('7', dialog({ id: 'a/b', kind: 'group' }));
    expect(host.requests[0].method).toBe('DELETE');
    expect(path()).toBe('/api/dialogs/a%2Fb');
    expect(host.requests[0].bodyText).toBe('{"user_id":7,"kind":"group","delete_for_peer":false}');
    await expect(deleteRegularDialog('7', dialog({ id: '1' }))).rejects.toThrow('delete_http_500');
  });
});

describe('uploadDialogAvatar', () => {
  it('posts a multipart form and returns the resolved address', async () => {
    host.answerNext({ body: { avatar_url: '/avatars/g.png' } });
    const url = await uploadDialogAvatar('7', '4', new Blob(['img'], { type: 'image/png' }));
    expect(url).toBe(`${ORIGIN}/avatars/g.png`);
    const request = host.requests[0];
    expect(request.headerMap['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(request.bodyText).toMatch(/name="user_id"\r\n\r\n7\r\n/);
    expect(request.bodyText).toMatch(/name="file"; filename="chat_avatar_\d+\.jpg"/);
  });

  it.each([
    [{ status: 413, body: { error: 'too_big' } }, 'too_big'],
    [{ status: 500, body: 'x' }, 'dialog_avatar_http_500'],
    [{ status: 200, body: { ok: true } }, 'dialog_avatar_http_200'],
  ])('fails on %j', async (answer, text) => {
    host.answerNext(answer);
    await expect(uploadDialogAvatar('7', '4', new Blob(['x']))).rejects.toThrow(text);
  });
});
