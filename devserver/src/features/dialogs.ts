// Dialogs: the list, direct chats, groups and channels, their details, statistics, recommendations,
// meta and avatars, the bulk pin, mute, block and archive actions, and deletion.
import { HttpError, parseId, type ApiRequest, type ServerContext } from '../context';
import { chatStore } from '../store/chats';
import { memberStore } from '../store/members';
import { messageStore } from '../store/messages';
import type { ChatRow } from '../store/rows';
import { BlockStore } from '../store/blocks';
import { UserStore } from '../store/users';
import { bodyObject, flag, limitParam, optText, reqId, reqName, type Json } from '../validate';
import { chatKindOf, pathChatId, requireMember, serverBase } from './access';
import { storeAvatar } from './media/avatars';
import { displayName, roomOf } from './names';
import { canEditChat, listsMember } from './roles';

export const MUTE_FOREVER_MS = 253402300799000;
/** Users a new group may start with besides its creator; more join through invite links. */
export const MAX_INITIAL_MEMBERS = 200;
/** Groups and channels one account may create per hour unless configured otherwise. */
export const DEFAULT_CHATS_PER_HOUR = 20;

/** Takes a user's connections out of a group's or channel's room. */
export function leaveRooms(ctx: ServerContext, chat: ChatRow, userId: number): void {
  if (chat.kind !== 'direct') ctx.io?.in(`user:${userId}`).socketsLeave(roomOf(chat));
}

export function register(ctx: ServerContext): void {
  const chats = chatStore(ctx.db);
  const members = memberStore(ctx.db);
  const messages = messageStore(ctx.db);
  const users = new UserStore(ctx.db);
  const blocks = new BlockStore(ctx.db);

  /** A chat's details as the info panel and the meta answer read them. */
  function chatObject(req: ApiRequest, chat: ChatRow, me: number | null): Json {
    const member = me == null ? null : members.member(chat.id, me);
    const discussion = chat.discussion_group_id ? chats.chat(chat.discussion_group_id) : null;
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
      members_count: members.memberCount(chat.id),
      role: member?.role ?? null,
    };
  }

  // ---- dialog list -------------------------------------------------------------------------

  ctx.route('GET', '/api/dialogs/all', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const limit = limitParam(req.query.limit, 300, 1000);
    const rows = chats.dialogsOf(me, limit);
    const dialogs = rows.map((row) => {
      const floor = row.cleared_before_id;
      const last = messages.lastVisibleMessage(row.id, floor);
      const unread = messages.unreadCount(row.id, Math.max(floor, row.last_read_message_id), me);
      const viewer = { id: me, role: row.role };
      const memberIds = members
        .memberRoles(row.id)
        .filter((m) => listsMember(row.kind, viewer, { id: m.user_id, role: m.role }))
        .map((m) => m.user_id);
      let name = row.title;
      let avatar = row.avatar_url;
      let blocked = row.blocked === 1;
      if (row.kind === 'direct') {
        const peer = chats.directPeer(row, me);
        const peerUser = peer == null ? null : users.card(peer);
        name = peerUser ? displayName(peerUser) : 'Удалённый аккаунт';
        avatar = peerUser?.avatar_url ?? null;
        blocked = peer != null && blocks.has(me, peer);
      }
      const lastTs = row.activity_ms;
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
    const made = chats.chatsCreatedSince(me, Date.now() - 3600_000);
    if (made >= (ctx.config.chatsPerHour ?? DEFAULT_CHATS_PER_HOUR)) throw new HttpError(429, 'rate_limited');
  }

  ctx.route('POST', '/api/chats/open', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    ctx.limiter.account('chat-opens', me);
    const peer = reqId(body.peer_id, 'peer_id');
    if (peer === me) throw new HttpError(400, 'peer_is_self');
    if (!users.card(peer)) throw new HttpError(404, 'user_not_found');
    // A blocked user cannot bring back the chat the blocker deleted or hid.
    if (blocks.has(peer, me)) throw new HttpError(403, 'blocked');
    const chat = chats.directChat(me, peer, true)!;
    members.reopen(chat.id, me);
    return { json: { ok: true, chat_id: String(chat.id), id: String(chat.id) } };
  });

  ctx.route('POST', '/api/groups/create', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.creator_id, 'creator_id');
    const name = reqName(body.name, 'name', 128);
    const description = optText(body.description, 'description', 2000);
    if (body.member_ids !== undefined && body.member_ids !== null && !Array.isArray(body.member_ids)) {
      throw new HttpError(400, 'bad_member_ids');
    }
    const raw = (body.member_ids as unknown[] | undefined) ?? [];
    if (raw.length > MAX_INITIAL_MEMBERS + 1) throw new HttpError(400, 'too_many_members');
    const invited = new Set<number>();
    const blockers = blocks.blockersOf(me);
    for (const v of raw) {
      const id = parseId(v);
      if (id == null) throw new HttpError(400, 'bad_member_ids');
      if (!users.card(id)) throw new HttpError(404, 'user_not_found');
      // Nobody is put into a group by someone they have blocked.
      if (blockers.has(id)) throw new HttpError(403, 'blocked');
      if (id !== me) invited.add(id);
    }
    refuseCreationBurst(me);
    const id = ctx.db.transaction(() => {
      const chatId = chats.createChat({ kind: 'group', title: name, description, isPublic: flag(body.is_public), ownerId: me });
      members.addMember(chatId, me, 'owner');
      for (const m of invited) members.addMember(chatId, m, 'member');
      return chatId;
    })();
    return { json: { ok: true, chat_id: String(id), id: String(id), name } };
  });

  ctx.route('POST', '/api/channels', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.owner_id, 'owner_id');
    const title = reqName(body.title, 'title', 128);
    const description = optText(body.description, 'description', 2000);
    refuseCreationBurst(me);
    const id = ctx.db.transaction(() => {
      const chatId = chats.createChat({ kind: 'channel', title, description, isPublic: flag(body.is_public), ownerId: me });
      members.addMember(chatId, me, 'owner');
      return chatId;
    })();
    return { json: { ok: true, channel_id: String(id), id: String(id), title } };
  });

  ctx.route('GET', '/api/chats/:id', (req) => {
    const me = ctx.requireUser(req);
    if (req.query.user_id !== undefined) ctx.requireActor(req, req.query.user_id);
    const { chat } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    return { json: chatObject(req, chat, me) };
  });

  ctx.route('GET', '/api/channels/:id', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat } = requireMember(ctx.db, pathChatId(req), me, ['channel']);
    return { json: chatObject(req, chat, me) };
  });

  ctx.route('GET', '/api/channels/:id/stats', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat } = requireMember(ctx.db, pathChatId(req), me, 'channel');
    const s = chats.stats(chat.id, chat.discussion_group_id);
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
    const { chat } = requireMember(ctx.db, pathChatId(req), me, [kind]);
    const rows = chats.recommendations(chat.id, kind, me);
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
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (!canEditChat(member)) throw new HttpError(403, 'forbidden');
    const title = body.title === undefined ? chat.title : reqName(body.title, 'title', 128);
    const pick = (field: string, current: number) => (body[field] === undefined ? current : flag(body[field]) ? 1 : 0);
    chats.updateMeta({
      id: chat.id,
      title,
      description: body.description === undefined ? chat.description : optText(body.description, 'description', 2000),
      intro_text: body.intro_text === undefined ? chat.intro_text : optText(body.intro_text, 'intro_text', 2000),
      is_public: pick('is_public', chat.is_public),
      comments_moderation_enabled: pick('comments_moderation_enabled', chat.comments_moderation_enabled),
      disable_copy: pick('disable_copy', chat.disable_copy),
      disable_screenshots: pick('disable_screenshots', chat.disable_screenshots),
    });
    return { json: { ok: true, ...chatObject(req, chats.chat(chat.id)!, me) } };
  });

  ctx.route('POST', '/api/chats/:id/avatar', async (req) => {
    const form = await req.form();
    const me = ctx.requireActor(req, form.get('user_id'));
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (!canEditChat(member)) throw new HttpError(403, 'forbidden');
    const url = await storeAvatar(ctx, form.get('file'));
    chats.setAvatar(chat.id, url);
    return { json: { ok: true, avatar_url: url } };
  });

  // ---- bulk actions and deletion -----------------------------------------------------------

  function bulk(pathName: string, apply: (chat: ChatRow, me: number, action: Json) => void): void {
    ctx.route('POST', `/api/dialogs/${pathName}`, (req) => {
      const body = bodyObject(req.body);
      const me = ctx.requireActor(req, body.user_id);
      if (!Array.isArray(body.actions)) throw new HttpError(400, 'actions_required');
      if (body.actions.length > 1000) throw new HttpError(400, 'too_many_actions');
      ctx.db.transaction(() => {
        for (const raw of body.actions as unknown[]) {
          if (!raw || typeof raw !== 'object' || Array.isArray(raw)) throw new HttpError(400, 'bad_action');
          const action = raw as Json;
          const id = reqId(action.id, 'id');
          const { chat } = requireMember(ctx.db, id, me, chatKindOf(action.kind));
          apply(chat, me, action);
        }
      })();
      return { json: { ok: true } };
    });
  }

  bulk('bulk', (chat, me, a) => {
    if (typeof a.pin !== 'boolean') throw new HttpError(400, 'bad_pin');
    members.setPinned(chat.id, me, a.pin);
  });
  bulk('mute_bulk', (chat, me, a) => {
    if (
      a.mute_until_ms !== null &&
      (typeof a.mute_until_ms !== 'number' ||
        !Number.isSafeInteger(a.mute_until_ms) ||
        a.mute_until_ms < 0 ||
        a.mute_until_ms > MUTE_FOREVER_MS)
    ) {
      throw new HttpError(400, 'bad_mute_until_ms');
    }
    members.setMute(chat.id, me, (a.mute_until_ms as number | null) ?? null);
  });
  bulk('block_bulk', (chat, me, a) => {
    if (typeof a.block !== 'boolean') throw new HttpError(400, 'bad_block');
    members.setBlocked(chat.id, me, a.block);
    // Blocking a direct chat blocks its other user, beyond this chat.
    const peer = chat.kind === 'direct' ? chats.directPeer(chat, me) : null;
    if (peer != null && users.card(peer)) {
      if (a.block) blocks.block(me, peer);
      else blocks.unblock(me, peer);
    }
  });
  bulk('archive', (chat, me) => {
    members.setArchived(chat.id, me, true);
  });
  bulk('unarchive', (chat, me) => {
    members.setArchived(chat.id, me, false);
  });

  ctx.route('DELETE', '/api/dialogs/:id', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id ?? req.query.user_id);
    const kind = chatKindOf(body.kind ?? req.query.kind);
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, kind);
    const everyone = chat.kind === 'direct' ? flag(body.delete_for_peer) : member.role === 'owner';
    const peer = chat.kind === 'direct' ? chats.directPeer(chat, me) : null;
    // The history is also the blocker's: a blocked user cannot wipe it (and the block with it).
    if (everyone && peer != null && blocks.has(peer, me)) throw new HttpError(403, 'blocked');
    if (everyone) {
      for (const uid of members.memberIds(chat.id)) leaveRooms(ctx, chat, uid);
      chats.deleteChat(chat.id);
    } else if (chat.kind === 'direct') {
      members.hideDirect(chat.id, me);
    } else {
      members.removeMember(chat.id, me);
      leaveRooms(ctx, chat, me);
    }
    return { json: { ok: true, deleted_for_all: everyone } };
  });
}
