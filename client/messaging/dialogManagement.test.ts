import { beforeEach, describe, expect, it } from 'vitest';
import { TEST_ORIGIN as ORIGIN, makeDialog, requestJson, requestPath, useFakeServer } from '../testing/testFixtures';
import {
  createInviteLink,
  deleteInviteLink,
  loadDialogInfo,
  removeMember,
  setMemberRole,
  updateDialogMeta,
  uploadDialogAvatar,
} from './dialogManagement';
import type { Dialog } from './records';

const fake = useFakeServer();
let host: ReturnType<typeof fake>;

beforeEach(() => {
  host = fake();
});

const dialog = (partial: Partial<Dialog>): Dialog => makeDialog({ members: '', ...partial });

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

describe('requests and their bodies', () => {
  it('updateDialogMeta sends user_id as a number and refuses direct dialogs before any request', async () => {
    await expect(updateDialogMeta('7', dialog({ kind: 'direct' }), { title: 'x' })).rejects.toThrow(
      'Редактирование доступно только для групп и каналов.',
    );
    expect(host.requests).toHaveLength(0);
    host.answerNext({ body: { description: 'd', avatar_url: 'uploads/a.png' } });
    const info = await updateDialogMeta('7', dialog({ id: '4', kind: 'group' }), { title: 'New', is_public: true });
    expect(requestPath(host.requests[0])).toBe('/api/chats/4/meta');
    expect(host.requests[0].bodyText).toBe(
      '{"user_id":7,"title":"New","description":"","intro_text":"","is_public":true,"comments_moderation_enabled":false,"disable_copy":false,"disable_screenshots":false}',
    );
    expect(info).toMatchObject({ title: 'New', description: 'd', avatar_url: `${ORIGIN}/uploads/a.png`, members: [] });
  });

  it('removeMember and setMemberRole send numbers; a refused role change raises the message', async () => {
    host.answerNext({ body: {} }, { status: 403, body: { error: 'forbidden' } }, { status: 500, body: 'x' });
    await removeMember('7', '4', '12');
    expect(requestJson(host.requests[0])).toEqual({ user_id: 12, actor_id: 7, ban_from_links: true });
    await expect(setMemberRole('7', '4', '12', 'admin')).rejects.toThrow('forbidden');
    expect(host.requests[1].method).toBe('PATCH');
    expect(requestPath(host.requests[1])).toBe('/api/chats/4/members/12');
    expect(host.requests[1].bodyText).toBe('{"actor_id":7,"role":"admin","permissions":{}}');
    await expect(setMemberRole('7', '4', '12', 'admin')).rejects.toThrow('http_500');
  });

  it('a removal may leave the links open to the member', async () => {
    host.answerNext({ body: {} });
    await removeMember('7', '4', '12', false);
    expect(requestJson(host.requests[0])).toEqual({ user_id: 12, actor_id: 7, ban_from_links: false });
  });

  it('createInviteLink asks a ttl for approval links and falls back to the requested type', async () => {
    host.answerNext({ body: { item: { id: 1, url: 'https://x/j/abc' } } }, { body: { item: { id: 2, url: 'u' } } });
    expect(await createInviteLink('7', '4', 'approval')).toMatchObject({ id: '1', type: 'approval', uses_count: 0 });
    expect(requestJson(host.requests[0])).toEqual({ user_id: 7, type: 'approval', discussion_ttl_sec: 3600 });
    await createInviteLink('7', '4', 'one_time');
    expect(requestJson(host.requests[1])).toEqual({ user_id: 7, type: 'one_time', discussion_ttl_sec: null });
  });

  it('deleteInviteLink raises message, else error, else http_<status>', async () => {
    host.answerNext({ status: 404, body: { message: 'нет', error: 'no' } }, { status: 410, body: '' });
    await expect(deleteInviteLink('7', '4', 'L1')).rejects.toThrow('нет');
    expect(host.requests[0].method).toBe('DELETE');
    expect(requestPath(host.requests[0])).toBe('/api/chats/4/invite-links/L1?user_id=7');
    await expect(deleteInviteLink('7', '4', 'L1')).rejects.toThrow('http_410');
  });

  it('keeps outside ids inside their path segment', async () => {
    host.answerNext({ body: {} });
    await deleteInviteLink('7', '4', '../../admin?x=1');
    expect(requestPath(host.requests[0])).toBe('/api/chats/4/invite-links/..%2F..%2Fadmin%3Fx%3D1?user_id=7');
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
