// Dialogs: the list, direct chats, groups and channels, their details, meta and avatars,
// invite links, join requests, member roles and removal, recommendations, stats and bulk actions.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { HttpError, parseId, type ApiRequest, type DialogKind, type ServerContext } from '../context';
import {
  PERMISSION_FLAGS,
  ROLES,
  canEditChat,
  canInvite,
  canManageMembers,
  chatStore,
  displayName,
  parsePermissions,
  roomOf,
  type ChatRow,
  type MemberRow,
  type Permissions,
  type Role,
} from '../store/chats';
import { bodyObject, flag, limitParam, optInt, optText, reqId, reqText, type Json } from '../validate';
import { randomFileStem } from '../secrets';
import { BlockStore } from '../store/blocks';

export const MUTE_FOREVER_MS = 253402300799000;
const INVITE_TYPES = ['permanent', 'one_time', 'limited', 'approval'] as const;
const DEFAULT_LIMITED_USES = 10;
/** Users a new group may start with besides its creator; more join through invite links. */
export const MAX_INITIAL_MEMBERS = 200;
/** Groups and channels one account may create per hour unless configured otherwise. */
export const DEFAULT_CHATS_PER_HOUR = 20;

function serverBase(req: ApiRequest): string {
  const host = String(req.headers.host ?? '');
  return /^[A-Za-z0-9.\-:[\]]{1,100}$/.test(host) ? `https://${host}` : 'https://localhost:3010';
}

/** Image type by its first bytes; anything else is refused as an avatar. */
export function imageExtension(bytes: Uint8Array): string | null {
  const b = Buffer.from(bytes.buffer, bytes.byteOffset, Math.min(bytes.byteLength, 12));
  if (b.length >= 8 && b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return '.png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return '.jpg';
  if (b.length >= 6 && (b.toString('latin1', 0, 6) === 'GIF87a' || b.toString('latin1', 0, 6) === 'GIF89a')) return '.gif';
  if (b.length >= 12 && b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WEBP') return '.webp';
  return null;
}

/** Writes an avatar picture under the data directory's avatars/ and returns its address. */
export async function storeAvatar(ctx: ServerContext, file: FormDataEntryValue | null): Promise<string> {
  if (!file || typeof file === 'string') throw new HttpError(400, 'file_required');
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.byteLength === 0) throw new HttpError(400, 'file_required');
  const ext = imageExtension(bytes);
  if (!ext) throw new HttpError(400, 'bad_image');
  const name = `${randomFileStem()}${ext}`;
  fs.writeFileSync(path.join(ctx.dirs.avatars, name), bytes, { flag: 'wx' });
  return `/avatars/${name}`;
}

function chatKindOf(value: unknown): DialogKind {
  if (value === 'direct' || value === 'group' || value === 'channel') return value;
  throw new HttpError(400, 'bad_kind');
}

export function register(ctx: ServerContext): void {
  const db = ctx.db;
  const store = chatStore(db);
  const blocks = new BlockStore(db);
  const p = (sql: string) => db.prepare(sql);
  const q = {
    // Ordered and cut in the query: only the dialogs answered are built in full.
    myDialogs: p(
      `SELECT c.*, m.role, m.is_pinned, m.mute_until_ms, m.blocked, m.archived, m.last_read_message_id, m.cleared_before_id,
              COALESCE((SELECT x.created_at_ms FROM messages x
                         WHERE x.chat_id = c.id AND x.id > m.cleared_before_id AND x.deleted_at IS NULL
                         ORDER BY x.id DESC LIMIT 1), c.created_at_ms) AS activity_ms
         FROM chat_members m JOIN chats c ON c.id = m.chat_id
        WHERE m.user_id = ? AND m.hidden = 0
        ORDER BY m.is_pinned DESC, activity_ms DESC, c.id DESC
        LIMIT ?`,
    ),
    chatsCreatedSince: p(
      `SELECT COUNT(*) AS n FROM chats WHERE owner_id = ? AND kind IN ('group', 'channel') AND created_at_ms > ?`,
    ),
    lastMessage: p(
      `SELECT * FROM messages WHERE chat_id = ? AND id > ? AND deleted_at IS NULL ORDER BY id DESC LIMIT 1`,
    ),
    unread: p(
      `SELECT COUNT(*) AS n FROM messages
        WHERE chat_id = ? AND id > ? AND sender_id != ? AND deleted_at IS NULL`,
    ),
    membersFull: p(
      `SELECT u.id, u.login, u.id_new, u.name, u.avatar_url, m.role, m.permissions_json
         FROM chat_members m JOIN users u ON u.id = m.user_id
        WHERE m.chat_id = ? ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 ELSE 2 END, m.joined_at_ms, u.id`,
    ),
    userExists: p('SELECT 1 FROM users WHERE id = ?'),
    updateMeta: p(
      `UPDATE chats SET title = @title, description = @description, intro_text = @intro_text, is_public = @is_public,
         comments_moderation_enabled = @comments_moderation_enabled, disable_copy = @disable_copy,
         disable_screenshots = @disable_screenshots WHERE id = @id`,
    ),
    setAvatar: p('UPDATE chats SET avatar_url = ? WHERE id = ?'),
    links: p('SELECT * FROM invite_links WHERE chat_id = ? AND revoked_at IS NULL ORDER BY id'),
    link: p('SELECT * FROM invite_links WHERE id = ? AND chat_id = ?'),
    linkByToken: p('SELECT * FROM invite_links WHERE token = ? AND revoked_at IS NULL'),
    insertLink: p(
      `INSERT INTO invite_links (chat_id, token, type, usage_limit, requires_approval, discussion_ttl_sec, created_by, created_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
    ),
    revokeLink: p('UPDATE invite_links SET revoked_at = ? WHERE id = ?'),
    useLink: p('UPDATE invite_links SET uses_count = uses_count + 1 WHERE id = ?'),
    requests: p(
      `SELECT r.*, u.login, u.name, u.avatar_url, u.id_new, l.token, l.type
         FROM join_requests r JOIN users u ON u.id = r.user_id LEFT JOIN invite_links l ON l.id = r.link_id
        WHERE r.chat_id = ? AND r.status = 'pending' ORDER BY r.id`,
    ),
    request: p(`SELECT * FROM join_requests WHERE id = ? AND chat_id = ?`),
    pendingRequest: p(`SELECT id FROM join_requests WHERE chat_id = ? AND user_id = ? AND status = 'pending'`),
    insertRequest: p(
      `INSERT INTO join_requests (chat_id, user_id, link_id, status, discussion_ttl_sec, created_at)
       VALUES (?, ?, ?, 'pending', ?, ?)`,
    ),
    decideRequest: p(`UPDATE join_requests SET status = ?, decided_at = ?, decided_by = ? WHERE id = ?`),
    setRole: p('UPDATE chat_members SET role = ?, permissions_json = ? WHERE chat_id = ? AND user_id = ?'),
    recommendations: p(
      `SELECT c.*, (SELECT COUNT(*) FROM chat_members x WHERE x.chat_id = c.id) AS members_count,
              (SELECT COUNT(*) FROM chat_members a JOIN chat_members b ON a.user_id = b.user_id
                WHERE a.chat_id = c.id AND b.chat_id = ?) AS common
         FROM chats c
        WHERE c.kind = ? AND c.is_public = 1 AND c.id != ?
          AND NOT EXISTS (SELECT 1 FROM chat_members mm WHERE mm.chat_id = c.id AND mm.user_id = ?)
        ORDER BY common DESC, members_count DESC, c.id DESC LIMIT 10`,
    ),
    stats: p(
      `SELECT (SELECT COUNT(*) FROM chat_members WHERE chat_id = @id) AS subscribers,
              (SELECT COUNT(*) FROM messages WHERE chat_id = @id AND deleted_at IS NULL) AS posts,
              (SELECT COUNT(*) FROM message_views v JOIN messages m ON m.id = v.message_id WHERE m.chat_id = @id) AS views,
              (SELECT COUNT(*) FROM messages WHERE chat_id = @discussion AND deleted_at IS NULL) AS comments`,
    ),
    setPin: p('UPDATE chat_members SET is_pinned = ? WHERE chat_id = ? AND user_id = ?'),
    setMute: p('UPDATE chat_members SET mute_until_ms = ? WHERE chat_id = ? AND user_id = ?'),
    setBlock: p('UPDATE chat_members SET blocked = ? WHERE chat_id = ? AND user_id = ?'),
    setArchive: p('UPDATE chat_members SET archived = ? WHERE chat_id = ? AND user_id = ?'),
    hideDirect: p(
      `UPDATE chat_members SET hidden = 1,
         cleared_before_id = COALESCE((SELECT MAX(id) FROM messages WHERE chat_id = ?), 0)
       WHERE chat_id = ? AND user_id = ?`,
    ),
    deleteChat: p('DELETE FROM chats WHERE id = ?'),
  };

  /** A chat's details as the info panel and the meta answer read them. */
  function chatObject(req: ApiRequest, chat: ChatRow, me: number | null): Json {
    const member = me == null ? null : store.member(chat.id, me);
    const discussion = chat.discussion_group_id ? store.chat(chat.discussion_group_id) : null;
    return {
      id: String(chat.id),
      chat_id: String(chat.id),
      kind: chat.kind,
      name: chat.title,
      title: chat.title,
      description: chat.description ?? '',
      intro_text: chat.intro_text ?? '',
      avatar_url: chat.avatar_url,
      is_public: chat.is_public === 1,
      public_slug: chat.is_public ? chat.public_slug : null,
      public_url: chat.is_public && chat.public_slug ? `${serverBase(req)}/${chat.public_slug}` : null,
      disable_copy: chat.disable_copy === 1,
      disable_screenshots: chat.disable_screenshots === 1,
      comments_moderation_enabled: chat.comments_moderation_enabled === 1,
      discussion_group_id: chat.discussion_group_id,
      discussion_group_title: discussion?.title ?? null,
      owner_id: chat.owner_id == null ? null : String(chat.owner_id),
      members_count: store.memberCount(chat.id),
      role: member?.role ?? null,
    };
  }

  function linkObject(req: ApiRequest, l: Record<string, unknown>): Json {
    return {
      id: String(l.id),
      url: `${serverBase(req)}/invite/${l.token}`,
      token: l.token,
      type: l.type,
      uses_count: l.uses_count,
      usage_limit: l.usage_limit,
      requires_approval: l.requires_approval === 1,
      discussion_ttl_sec: l.discussion_ttl_sec,
      created_at: l.created_at,
    };
  }

  /** Viewing a group or channel's details: members only, public or not. */
  function requireReader(chatId: number, me: number, kind: DialogKind[]): { chat: ChatRow; member: MemberRow } {
    return store.requireMember(chatId, me, kind);
  }

  function pathChatId(req: ApiRequest): number {
    const id = parseId(req.params.id);
    if (id == null) throw new HttpError(400, 'bad_chat_id');
    return id;
  }

  function leaveRooms(chat: ChatRow, userId: number): void {
    if (chat.kind !== 'direct') ctx.io?.in(`user:${userId}`).socketsLeave(roomOf(chat));
  }

  // ---- dialog list -------------------------------------------------------------------------

  ctx.route('GET', '/api/dialogs/all', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const limit = limitParam(req.query.limit, 300, 1000);
    const rows = q.myDialogs.all(me, limit) as Array<ChatRow & MemberRow>;
    const dialogs = rows.map((row) => {
      const floor = row.cleared_before_id;
      const last = q.lastMessage.get(row.id, floor) as Record<string, unknown> | undefined;
      const unread = (q.unread.get(row.id, Math.max(floor, row.last_read_message_id), me) as { n: number }).n;
      const memberIds = store.memberIds(row.id);
      let name = row.title;
      let avatar = row.avatar_url;
      let blocked = row.blocked === 1;
      if (row.kind === 'direct') {
        const peer = store.directPeer(row, me);
        const peerUser = peer == null ? null : store.user(peer);
        name = peerUser ? displayName(peerUser) : 'Удалённый аккаунт';
        avatar = peerUser?.avatar_url ?? null;
        blocked = peer != null && blocks.has(me, peer);
      }
      const lastTs = last ? (last.created_at_ms as number) : row.created_at_ms;
      return {
        chat_id: String(row.id),
        id: String(row.id),
        kind: row.kind,
        name,
        avatar_url: avatar,
        role: row.role,
        last_text: last ? last.text : null,
        last_kind: last ? last.kind : null,
        last_file_url: last ? last.file_url : null,
        last_anim_url: last ? last.anim_url : null,
        last_preview_url: last ? last.preview_url : null,
        last_thumb_url: last ? last.thumb_url : null,
        last_filename: last ? last.filename : null,
        last_sender_id: last ? String(last.sender_id) : null,
        last_ts: new Date(lastTs).toISOString(),
        last_ts_ms: lastTs,
        unread_count: unread,
        is_pinned: row.is_pinned,
        mute_until_ms: row.mute_until_ms,
        blocked,
        archived: row.archived === 1,
        members: memberIds.join(','),
      };
    });
    return { json: { dialogs } };
  });

  // ---- direct chats, groups, channels ------------------------------------------------------

  function refuseCreationBurst(me: number): void {
    if (ctx.config.rateLimits === false) return;
    const made = (q.chatsCreatedSince.get(me, Date.now() - 3600_000) as { n: number }).n;
    if (made >= (ctx.config.chatsPerHour ?? DEFAULT_CHATS_PER_HOUR)) throw new HttpError(429, 'rate_limited');
  }

  ctx.route('POST', '/api/chats/open', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const peer = reqId(body.peer_id, 'peer_id');
    if (peer === me) throw new HttpError(400, 'peer_is_self');
    if (!q.userExists.get(peer)) throw new HttpError(404, 'user_not_found');
    const chat = store.directChat(me, peer, true)!;
    db.prepare('UPDATE chat_members SET hidden = 0, archived = 0 WHERE chat_id = ? AND user_id = ?').run(chat.id, me);
    return { json: { ok: true, chat_id: String(chat.id), id: String(chat.id) } };
  });

  ctx.route('POST', '/api/groups/create', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.creator_id, 'creator_id');
    const name = reqText(body.name, 'name', 128);
    const description = optText(body.description, 'description', 2000);
    if (body.member_ids !== undefined && body.member_ids !== null && !Array.isArray(body.member_ids)) {
      throw new HttpError(400, 'bad_member_ids');
    }
    const raw = (body.member_ids as unknown[] | undefined) ?? [];
    if (raw.length > MAX_INITIAL_MEMBERS + 1) throw new HttpError(400, 'too_many_members');
    const members = new Set<number>();
    const blockers = blocks.blockersOf(me);
    for (const v of raw) {
      const id = parseId(v);
      if (id == null) throw new HttpError(400, 'bad_member_ids');
      if (!q.userExists.get(id)) throw new HttpError(404, 'user_not_found');
      // Nobody is put into a group by someone they have blocked.
      if (blockers.has(id)) throw new HttpError(403, 'blocked');
      if (id !== me) members.add(id);
    }
    refuseCreationBurst(me);
    const id = db.transaction(() => {
      const chatId = store.createChat({ kind: 'group', title: name, description, isPublic: flag(body.is_public), ownerId: me });
      store.addMember(chatId, me, 'owner');
      for (const m of members) store.addMember(chatId, m, 'member');
      return chatId;
    })();
    return { json: { ok: true, chat_id: String(id), id: String(id), name } };
  });

  ctx.route('POST', '/api/channels', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.owner_id, 'owner_id');
    const title = reqText(body.title, 'title', 128);
    const description = optText(body.description, 'description', 2000);
    refuseCreationBurst(me);
    const id = db.transaction(() => {
      const chatId = store.createChat({ kind: 'channel', title, description, isPublic: flag(body.is_public), ownerId: me });
      store.addMember(chatId, me, 'owner');
      return chatId;
    })();
    return { json: { ok: true, channel_id: String(id), id: String(id), title } };
  });

  ctx.route('GET', '/api/chats/:id', (req) => {
    const me = ctx.requireUser(req);
    if (req.query.user_id !== undefined) ctx.requireActor(req, req.query.user_id);
    const { chat } = requireReader(pathChatId(req), me, ['group', 'channel']);
    return { json: chatObject(req, chat, me) };
  });

  ctx.route('GET', '/api/channels/:id', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat } = requireReader(pathChatId(req), me, ['channel']);
    return { json: chatObject(req, chat, me) };
  });

  ctx.route('GET', '/api/chats/:id/members_full', (req) => {
    const me = ctx.requireUser(req);
    if (req.query.user_id !== undefined) ctx.requireActor(req, req.query.user_id);
    const { chat, member } = requireReader(pathChatId(req), me, ['group', 'channel']);
    let rows = q.membersFull.all(chat.id) as Array<{
      id: number; login: string; id_new: string; name: string | null; avatar_url: string | null; role: Role; permissions_json: string | null;
    }>;
    // A channel's subscribers are shown to its owner and administrators; others see them and themselves.
    if (chat.kind === 'channel' && member.role !== 'owner' && member.role !== 'admin') {
      rows = rows.filter((r) => r.role === 'owner' || r.role === 'admin' || r.id === me);
    }
    const members = rows.map((r) => ({
      id: String(r.id),
      user_id: String(r.id),
      name: displayName(r),
      login: r.login,
      id_new: r.id_new,
      role: r.role,
      avatar_url: r.avatar_url,
      permissions: parsePermissions(r.permissions_json),
    }));
    return { json: { members } };
  });

  ctx.route('GET', '/api/channels/:id/stats', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat } = store.requireMember(pathChatId(req), me, 'channel');
    const s = q.stats.get({ id: chat.id, discussion: chat.discussion_group_id ?? -1 }) as Record<string, number>;
    return {
      json: {
        stats: {
          subscribers: { total: s.subscribers },
          posts: { total: s.posts },
          views: { total: s.views },
          comments: { total: s.comments },
        },
      },
    };
  });

  function recommendations(req: ApiRequest, kind: 'group' | 'channel'): Json[] {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat } = requireReader(pathChatId(req), me, [kind]);
    const rows = q.recommendations.all(chat.id, kind, chat.id, me) as Array<ChatRow & { members_count: number; common: number }>;
    return rows.map((r) => ({
      id: String(r.id),
      title: r.title,
      avatar_url: r.avatar_url,
      public_slug: r.public_slug,
      ...(kind === 'channel'
        ? { public_url: r.public_slug ? `${serverBase(req)}/${r.public_slug}` : null, common_subscribers: r.common }
        : { common_members: r.common }),
      members_count: r.members_count,
    }));
  }

  ctx.route('GET', '/api/channels/:id/recommendations', (req) => ({ json: { items: recommendations(req, 'channel') } }));
  ctx.route('GET', '/api/groups/:id/recommendations', (req) => ({ json: { items: recommendations(req, 'group') } }));

  // ---- meta and avatar ---------------------------------------------------------------------

  ctx.route('POST', '/api/chats/:id/meta', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const { chat, member } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (!canEditChat(member)) throw new HttpError(403, 'forbidden');
    const title = body.title === undefined ? chat.title : reqText(body.title, 'title', 128);
    const pick = (field: string, current: number) => (body[field] === undefined ? current : flag(body[field]) ? 1 : 0);
    q.updateMeta.run({
      id: chat.id,
      title,
      description: body.description === undefined ? chat.description : optText(body.description, 'description', 2000),
      intro_text: body.intro_text === undefined ? chat.intro_text : optText(body.intro_text, 'intro_text', 2000),
      is_public: pick('is_public', chat.is_public),
      comments_moderation_enabled: pick('comments_moderation_enabled', chat.comments_moderation_enabled),
      disable_copy: pick('disable_copy', chat.disable_copy),
      disable_screenshots: pick('disable_screenshots', chat.disable_screenshots),
    });
    return { json: { ok: true, ...chatObject(req, store.chat(chat.id)!, me) } };
  });

  ctx.route('POST', '/api/chats/:id/avatar', async (req) => {
    const form = await req.form();
    const me = ctx.requireActor(req, form.get('user_id'));
    const { chat, member } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (!canEditChat(member)) throw new HttpError(403, 'forbidden');
    const url = await storeAvatar(ctx, form.get('file'));
    q.setAvatar.run(url, chat.id);
    return { json: { ok: true, avatar_url: url } };
  });

  // ---- invite links and join requests ------------------------------------------------------

  ctx.route('GET', '/api/chats/:id/invite-links', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat, member } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (!canInvite(member)) throw new HttpError(403, 'forbidden');
    const items = (q.links.all(chat.id) as Array<Record<string, unknown>>).map((l) => linkObject(req, l));
    return { json: { items } };
  });

  ctx.route('POST', '/api/chats/:id/invite-links', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const { chat, member } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (!canInvite(member)) throw new HttpError(403, 'forbidden');
    const type = body.type ?? 'permanent';
    if (!INVITE_TYPES.includes(type as (typeof INVITE_TYPES)[number])) throw new HttpError(400, 'bad_type');
    const ttl = optInt(body.discussion_ttl_sec, 'discussion_ttl_sec', 1, 365 * 24 * 3600);
    let limit: number | null = null;
    if (type === 'one_time') limit = 1;
    if (type === 'limited') limit = optInt(body.usage_limit, 'usage_limit', 1, 100000) ?? DEFAULT_LIMITED_USES;
    const token = crypto.randomBytes(16).toString('base64url');
    const id = Number(
      q.insertLink.run(chat.id, token, type, limit, type === 'approval' ? 1 : 0, ttl, me, new Date().toISOString()).lastInsertRowid,
    );
    return { json: { ok: true, item: linkObject(req, q.link.get(id, chat.id) as Record<string, unknown>) } };
  });

  ctx.route('DELETE', '/api/chats/:id/invite-links/:linkId', (req) => {
    const me = ctx.requireActor(req, req.query.user_id ?? bodyObject(req.body).user_id);
    const { chat, member } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (!canInvite(member)) throw new HttpError(403, 'forbidden');
    const linkId = parseId(req.params.linkId);
    const link = linkId == null ? undefined : (q.link.get(linkId, chat.id) as { id: number; revoked_at: string | null } | undefined);
    if (!link || link.revoked_at) throw new HttpError(404, 'link_not_found');
    q.revokeLink.run(new Date().toISOString(), link.id);
    return { json: { ok: true } };
  });

  /** Joining through a link: a member at once, or a join request for approval links. */
  ctx.route('POST', '/api/invite/:token/join', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const token = String(req.params.token);
    const result = db.transaction(() => {
      const link = q.linkByToken.get(token) as
        | { id: number; chat_id: number; type: string; usage_limit: number | null; uses_count: number; discussion_ttl_sec: number | null }
        | undefined;
      if (!link) throw new HttpError(404, 'link_not_found');
      const chat = store.chat(link.chat_id)!;
      if (store.member(chat.id, me)) return { status: 'member', chat };
      if (link.usage_limit != null && link.uses_count >= link.usage_limit) throw new HttpError(410, 'link_expired');
      if (link.type === 'approval') {
        if (!q.pendingRequest.get(chat.id, me)) {
          q.insertRequest.run(chat.id, me, link.id, link.discussion_ttl_sec, new Date().toISOString());
        }
        return { status: 'requested', chat };
      }
      q.useLink.run(link.id);
      store.addMember(chat.id, me, chat.kind === 'channel' ? 'viewer' : 'member');
      return { status: 'joined', chat };
    })();
    return { json: { ok: true, status: result.status, chat_id: String(result.chat.id), kind: result.chat.kind } };
  });

  ctx.route('GET', '/api/chats/:id/join-requests', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat, member } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (!canManageMembers(member) && !canInvite(member)) throw new HttpError(403, 'forbidden');
    const items = (q.requests.all(chat.id) as Array<Record<string, unknown>>).map((r) => ({
      id: String(r.id),
      user_id: String(r.user_id),
      user_name: displayName(r as { login: string; name: string | null }),
      avatar_url: r.avatar_url,
      id_new: r.id_new,
      token: r.token ?? null,
      type: r.type ?? null,
      created_at: r.created_at,
      discussion_ttl_sec: r.discussion_ttl_sec,
    }));
    return { json: { items } };
  });

  ctx.route('POST', '/api/chats/:id/join-requests/:requestId', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const { chat, member } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (!canManageMembers(member) && !canInvite(member)) throw new HttpError(403, 'forbidden');
    const action = body.action;
    if (action !== 'approve' && action !== 'reject') throw new HttpError(400, 'bad_action');
    const requestId = parseId(req.params.requestId);
    db.transaction(() => {
      const request = requestId == null ? undefined : (q.request.get(requestId, chat.id) as { id: number; user_id: number; link_id: number | null; status: string } | undefined);
      if (!request || request.status !== 'pending') throw new HttpError(404, 'request_not_found');
      q.decideRequest.run(action === 'approve' ? 'approved' : 'rejected', new Date().toISOString(), me, request.id);
      if (action === 'approve') {
        store.addMember(chat.id, request.user_id, chat.kind === 'channel' ? 'viewer' : 'member');
        if (request.link_id != null) q.useLink.run(request.link_id);
      }
    })();
    return { json: { ok: true } };
  });

  // ---- roles and removal -------------------------------------------------------------------

  ctx.route('PATCH', '/api/chats/:id/members/:memberId', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.actor_id, 'actor_id');
    const { chat, member: actor } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    // Roles and rights are granted by the owner and administrators only, and never to oneself.
    if (actor.role !== 'owner' && actor.role !== 'admin') throw new HttpError(403, 'forbidden');
    const targetId = reqId(req.params.memberId, 'member_id');
    if (targetId === me) throw new HttpError(403, 'cannot_change_own_role');
    const target = store.member(chat.id, targetId);
    if (!target) throw new HttpError(404, 'member_not_found');
    const role = body.role;
    if (typeof role !== 'string' || !ROLES.includes(role as Role) || role === 'owner') throw new HttpError(400, 'bad_role');
    if (target.role === 'owner') throw new HttpError(403, 'cannot_change_owner');
    // Administrators are made and unmade by the owner only.
    if ((role === 'admin' || target.role === 'admin') && actor.role !== 'owner') throw new HttpError(403, 'forbidden');
    let permissions: Permissions = parsePermissions(target.permissions_json);
    if (body.permissions !== undefined && body.permissions !== null) {
      if (typeof body.permissions !== 'object' || Array.isArray(body.permissions)) throw new HttpError(400, 'bad_permissions');
      const given = body.permissions as Record<string, unknown>;
      const next: Permissions = {};
      for (const f of PERMISSION_FLAGS) if (given[f] === true) next[f] = true;
      if (Object.keys(next).length > 0 && actor.role !== 'owner' && actor.role !== 'admin') throw new HttpError(403, 'forbidden');
      permissions = Object.keys(given).length === 0 ? permissions : next;
    }
    q.setRole.run(role, Object.keys(permissions).length ? JSON.stringify(permissions) : null, chat.id, targetId);
    return { json: { ok: true, role, permissions } };
  });

  ctx.route('POST', '/api/chats/:id/leave', (req) => {
    const body = bodyObject(req.body);
    const actorField = body.actor_id === undefined || body.actor_id === null ? 'user_id' : 'actor_id';
    const me = ctx.requireActor(req, body[actorField], actorField);
    const targetId = reqId(body.user_id, 'user_id');
    const { chat, member: actor } = store.requireMember(pathChatId(req), me, ['group', 'channel']);
    if (targetId === me) {
      if (actor.role === 'owner') throw new HttpError(403, 'owner_cannot_leave');
    } else {
      if (!canManageMembers(actor)) throw new HttpError(403, 'forbidden');
      const target = store.member(chat.id, targetId);
      if (!target) throw new HttpError(404, 'member_not_found');
      if (target.role === 'owner') throw new HttpError(403, 'cannot_remove_owner');
      if (target.role === 'admin' && actor.role !== 'owner') throw new HttpError(403, 'forbidden');
      // Member rights reach plain members only: nobody with a role or a right of their own.
      const plain = (target.role === 'member' || target.role === 'viewer') && Object.keys(parsePermissions(target.permissions_json)).length === 0;
      if (actor.role !== 'owner' && actor.role !== 'admin' && !plain) throw new HttpError(403, 'forbidden');
    }
    store.removeMember(chat.id, targetId);
    leaveRooms(chat, targetId);
    return { json: { ok: true } };
  });

  // ---- bulk actions and deletion -----------------------------------------------------------

  function bulk(pathName: string, apply: (chat: ChatRow, me: number, action: Json) => void): void {
    ctx.route('POST', `/api/dialogs/${pathName}`, (req) => {
      const body = bodyObject(req.body);
      const me = ctx.requireActor(req, body.user_id);
      if (!Array.isArray(body.actions)) throw new HttpError(400, 'actions_required');
      if (body.actions.length > 1000) throw new HttpError(400, 'too_many_actions');
      db.transaction(() => {
        for (const raw of body.actions as unknown[]) {
          if (!raw || typeof raw !== 'object' || Array.isArray(raw)) throw new HttpError(400, 'bad_action');
          const action = raw as Json;
          const id = reqId(action.id, 'id');
          const { chat } = store.requireMember(id, me, chatKindOf(action.kind));
          apply(chat, me, action);
        }
      })();
      return { json: { ok: true } };
    });
  }

  bulk('bulk', (chat, me, a) => {
    if (typeof a.pin !== 'boolean') throw new HttpError(400, 'bad_pin');
    q.setPin.run(a.pin ? 1 : 0, chat.id, me);
  });
  bulk('mute_bulk', (chat, me, a) => {
    if (a.mute_until_ms !== null && (typeof a.mute_until_ms !== 'number' || !Number.isSafeInteger(a.mute_until_ms) || a.mute_until_ms < 0 || a.mute_until_ms > MUTE_FOREVER_MS)) {
      throw new HttpError(400, 'bad_mute_until_ms');
    }
    q.setMute.run(a.mute_until_ms ?? null, chat.id, me);
  });
  bulk('block_bulk', (chat, me, a) => {
    if (typeof a.block !== 'boolean') throw new HttpError(400, 'bad_block');
    q.setBlock.run(a.block ? 1 : 0, chat.id, me);
    // Blocking a direct chat blocks its other user, beyond this chat.
    const peer = chat.kind === 'direct' ? store.directPeer(chat, me) : null;
    if (peer != null && store.user(peer)) {
      if (a.block) blocks.block(me, peer);
      else blocks.unblock(me, peer);
    }
  });
  bulk('archive', (chat, me) => {
    q.setArchive.run(1, chat.id, me);
  });
  bulk('unarchive', (chat, me) => {
    q.setArchive.run(0, chat.id, me);
  });

  ctx.route('DELETE', '/api/dialogs/:id', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id ?? req.query.user_id);
    const kind = chatKindOf(body.kind ?? req.query.kind);
    const { chat, member } = store.requireMember(pathChatId(req), me, kind);
    const everyone = chat.kind === 'direct' ? flag(body.delete_for_peer) : member.role === 'owner';
    const peer = chat.kind === 'direct' ? store.directPeer(chat, me) : null;
    // The history is also the blocker's: a blocked user cannot wipe it (and the block with it).
    if (everyone && peer != null && blocks.has(peer, me)) throw new HttpError(403, 'blocked');
    if (everyone) {
      for (const uid of store.memberIds(chat.id)) leaveRooms(chat, uid);
      q.deleteChat.run(chat.id);
    } else if (chat.kind === 'direct') {
      q.hideDirect.run(chat.id, chat.id, me);
    } else {
      store.removeMember(chat.id, me);
      leaveRooms(chat, me);
    }
    return { json: { ok: true, deleted_for_all: everyone } };
  });
}
