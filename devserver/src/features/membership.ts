// Membership of groups and channels: the member list, invite links and joining through them, join
// requests, member roles and rights, leaving and removal.
import crypto from 'node:crypto';
import { HttpError, parseId, type ApiRequest, type ServerContext } from '../context';
import { chatStore } from '../store/chats';
import { memberStore } from '../store/members';
import { ROLES, type Role } from '../store/rows';
import { InviteStore, type InviteLinkRow, type InviteType } from '../store/invites';
import { bodyObject, optInt, reqId, type Json } from '../validate';
import { pathChatId, requireMember, serverBase } from './access';
import { leaveRooms } from './dialogs';
import { displayName } from './names';
import { PERMISSION_FLAGS, canInvite, canManageMembers, listsMember, parsePermissions, type Permissions } from './roles';

const INVITE_TYPES = ['permanent', 'one_time', 'limited', 'approval'] as const;
const DEFAULT_LIMITED_USES = 10;

export function register(ctx: ServerContext): void {
  const chats = chatStore(ctx.db);
  const members = memberStore(ctx.db);
  const invites = new InviteStore(ctx.db);

  function linkObject(req: ApiRequest, l: InviteLinkRow): Json {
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

  ctx.route('GET', '/api/chats/:id/members_full', (req) => {
    const me = ctx.requireUser(req);
    if (req.query.user_id !== undefined) ctx.requireActor(req, req.query.user_id);
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    const viewer = { id: me, role: member.role };
    const rows = members.memberCards(chat.id).filter((r) => listsMember(chat.kind, viewer, r));
    const list = rows.map((r) => ({
      id: String(r.id),
      user_id: String(r.id),
      name: displayName(r),
      login: r.login,
      id_new: r.id_new,
      role: r.role,
      avatar_url: r.avatar_url,
      permissions: parsePermissions(r.permissions_json),
    }));
    return { json: { members: list } };
  });

  // ---- invite links and join requests ------------------------------------------------------

  ctx.route('GET', '/api/chats/:id/invite-links', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (!canInvite(member)) throw new HttpError(403, 'forbidden');
    const items = invites.links(chat.id).map((l) => linkObject(req, l));
    return { json: { items } };
  });

  ctx.route('POST', '/api/chats/:id/invite-links', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (!canInvite(member)) throw new HttpError(403, 'forbidden');
    const type = body.type ?? 'permanent';
    if (!INVITE_TYPES.includes(type as (typeof INVITE_TYPES)[number])) throw new HttpError(400, 'bad_type');
    const ttl = optInt(body.discussion_ttl_sec, 'discussion_ttl_sec', 1, 365 * 24 * 3600);
    let limit: number | null = null;
    if (type === 'one_time') limit = 1;
    if (type === 'limited') limit = optInt(body.usage_limit, 'usage_limit', 1, 100000) ?? DEFAULT_LIMITED_USES;
    const token = crypto.randomBytes(16).toString('base64url');
    const id = invites.addLink({
      chatId: chat.id,
      token,
      type: type as InviteType,
      usageLimit: limit,
      requiresApproval: type === 'approval',
      discussionTtlSec: ttl,
      createdBy: me,
      createdAt: new Date().toISOString(),
    });
    return { json: { ok: true, item: linkObject(req, invites.link(id, chat.id)!) } };
  });

  ctx.route('DELETE', '/api/chats/:id/invite-links/:linkId', (req) => {
    const me = ctx.requireActor(req, req.query.user_id ?? bodyObject(req.body).user_id);
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (!canInvite(member)) throw new HttpError(403, 'forbidden');
    const linkId = parseId(req.params.linkId);
    const link = linkId == null ? null : invites.link(linkId, chat.id);
    if (!link || link.revoked_at) throw new HttpError(404, 'link_not_found');
    invites.revoke(link.id, new Date().toISOString());
    return { json: { ok: true } };
  });

  /** Joining through a link: a member at once, or a join request for approval links. */
  ctx.route('POST', '/api/invite/:token/join', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const token = String(req.params.token);
    const result = ctx.db.transaction(() => {
      const link = invites.linkByToken(token);
      if (!link) throw new HttpError(404, 'link_not_found');
      const chat = chats.chat(link.chat_id)!;
      if (members.member(chat.id, me)) return { status: 'member', chat };
      // A link lives only as long as its creator may invite: it dies with a removal or a demotion.
      const creator = members.member(chat.id, link.created_by);
      if (!creator || !canInvite(creator)) throw new HttpError(410, 'link_expired');
      if (invites.bannedFromLinks(chat.id, me)) throw new HttpError(403, 'banned_from_chat');
      if (link.usage_limit != null && link.uses_count >= link.usage_limit) throw new HttpError(410, 'link_expired');
      if (link.type === 'approval') {
        if (!invites.hasPendingRequest(chat.id, me)) {
          invites.addRequest(chat.id, me, link.id, link.discussion_ttl_sec, new Date().toISOString());
        }
        return { status: 'requested', chat };
      }
      invites.countUse(link.id);
      members.addMember(chat.id, me, chat.kind === 'channel' ? 'viewer' : 'member');
      return { status: 'joined', chat };
    })();
    return { json: { ok: true, status: result.status, chat_id: String(result.chat.id), kind: result.chat.kind } };
  });

  ctx.route('GET', '/api/chats/:id/join-requests', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (!canManageMembers(member) && !canInvite(member)) throw new HttpError(403, 'forbidden');
    const items = invites.pendingRequests(chat.id).map((r) => ({
      id: String(r.id),
      user_id: String(r.user_id),
      user_name: displayName(r),
      avatar_url: r.avatar_url,
      id_new: r.id_new,
      // The link a request came through is shown to those who may see the links.
      token: canInvite(member) ? (r.token ?? null) : null,
      type: r.type ?? null,
      created_at: r.created_at,
      discussion_ttl_sec: r.discussion_ttl_sec,
    }));
    return { json: { items } };
  });

  ctx.route('POST', '/api/chats/:id/join-requests/:requestId', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const { chat, member } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (!canManageMembers(member) && !canInvite(member)) throw new HttpError(403, 'forbidden');
    const action = body.action;
    if (action !== 'approve' && action !== 'reject') throw new HttpError(400, 'bad_action');
    const requestId = parseId(req.params.requestId);
    ctx.db.transaction(() => {
      const request = requestId == null ? null : invites.request(requestId, chat.id);
      if (!request || request.status !== 'pending') throw new HttpError(404, 'request_not_found');
      invites.decide(request.id, action === 'approve' ? 'approved' : 'rejected', new Date().toISOString(), me);
      if (action === 'approve') {
        members.addMember(chat.id, request.user_id, chat.kind === 'channel' ? 'viewer' : 'member');
        if (request.link_id != null) invites.countUse(request.link_id);
      }
    })();
    return { json: { ok: true } };
  });

  // ---- roles and removal -------------------------------------------------------------------

  ctx.route('PATCH', '/api/chats/:id/members/:memberId', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.actor_id, 'actor_id');
    const { chat, member: actor } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    // Roles and rights are granted by the owner and administrators only, and never to oneself.
    if (actor.role !== 'owner' && actor.role !== 'admin') throw new HttpError(403, 'forbidden');
    const targetId = reqId(req.params.memberId, 'member_id');
    if (targetId === me) throw new HttpError(403, 'cannot_change_own_role');
    const target = members.member(chat.id, targetId);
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
    members.setRole(chat.id, targetId, role as Role, Object.keys(permissions).length ? JSON.stringify(permissions) : null);
    return { json: { ok: true, role, permissions } };
  });

  ctx.route('POST', '/api/chats/:id/leave', (req) => {
    const body = bodyObject(req.body);
    const actorField = body.actor_id === undefined || body.actor_id === null ? 'user_id' : 'actor_id';
    const me = ctx.requireActor(req, body[actorField], actorField);
    const targetId = reqId(body.user_id, 'user_id');
    const { chat, member: actor } = requireMember(ctx.db, pathChatId(req), me, ['group', 'channel']);
    if (targetId === me) {
      if (actor.role === 'owner') throw new HttpError(403, 'owner_cannot_leave');
    } else {
      if (!canManageMembers(actor)) throw new HttpError(403, 'forbidden');
      const target = members.member(chat.id, targetId);
      if (!target) throw new HttpError(404, 'member_not_found');
      if (target.role === 'owner') throw new HttpError(403, 'cannot_remove_owner');
      if (target.role === 'admin' && actor.role !== 'owner') throw new HttpError(403, 'forbidden');
      // Member rights reach plain members only: nobody with a role or a right of their own.
      const plain =
        (target.role === 'member' || target.role === 'viewer') && Object.keys(parsePermissions(target.permissions_json)).length === 0;
      if (actor.role !== 'owner' && actor.role !== 'admin' && !plain) throw new HttpError(403, 'forbidden');
    }
    ctx.db.transaction(() => {
      members.removeMember(chat.id, targetId);
      // A removed member cannot come back through the links, unless the remover chose otherwise.
      if (targetId !== me && body.ban_from_links !== false) invites.banFromLinks(chat.id, targetId);
    })();
    leaveRooms(ctx, chat, targetId);
    return { json: { ok: true } };
  });
}
