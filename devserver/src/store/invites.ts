// Invite links of groups and channels and the join requests that approval links make.
import type Database from 'better-sqlite3';

export type InviteType = 'permanent' | 'one_time' | 'limited' | 'approval';

export interface InviteLinkRow {
  id: number;
  chat_id: number;
  token: string;
  type: InviteType;
  usage_limit: number | null;
  uses_count: number;
  requires_approval: number;
  discussion_ttl_sec: number | null;
  created_by: number;
  created_at: string;
  revoked_at: string | null;
}

export interface JoinRequestRow {
  id: number;
  chat_id: number;
  user_id: number;
  link_id: number | null;
  status: 'pending' | 'approved' | 'rejected';
  discussion_ttl_sec: number | null;
  created_at: string;
  decided_at: string | null;
  decided_by: number | null;
}

/** A pending request with its applicant's card and the link it came through. */
export interface PendingRequestRow extends JoinRequestRow {
  login: string;
  name: string | null;
  avatar_url: string | null;
  id_new: string;
  token: string | null;
  type: InviteType | null;
}

export interface NewInviteLink {
  chatId: number;
  token: string;
  type: InviteType;
  usageLimit: number | null;
  requiresApproval: boolean;
  discussionTtlSec: number | null;
  createdBy: number;
  createdAt: string;
}

export class InviteStore {
  private readonly s;

  constructor(db: Database.Database) {
    const p = (sql: string) => db.prepare(sql);
    this.s = {
      banFromLinks: db.prepare('INSERT OR REPLACE INTO chat_bans (chat_id, user_id, banned_at_ms) VALUES (?, ?, ?)'),
      bannedFromLinks: db.prepare('SELECT 1 FROM chat_bans WHERE chat_id = ? AND user_id = ?'),
      links: p('SELECT * FROM invite_links WHERE chat_id = ? AND revoked_at IS NULL ORDER BY id'),
      link: p('SELECT * FROM invite_links WHERE id = ? AND chat_id = ?'),
      byToken: p('SELECT * FROM invite_links WHERE token = ? AND revoked_at IS NULL'),
      insertLink: p(
        `INSERT INTO invite_links (chat_id, token, type, usage_limit, requires_approval, discussion_ttl_sec, created_by, created_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
      ),
      revoke: p('UPDATE invite_links SET revoked_at = ? WHERE id = ?'),
      use: p('UPDATE invite_links SET uses_count = uses_count + 1 WHERE id = ?'),
      pending: p(
        `SELECT r.*, u.login, u.name, u.avatar_url, u.id_new, l.token, l.type
           FROM join_requests r JOIN users u ON u.id = r.user_id LEFT JOIN invite_links l ON l.id = r.link_id
          WHERE r.chat_id = ? AND r.status = 'pending' ORDER BY r.id`,
      ),
      request: p('SELECT * FROM join_requests WHERE id = ? AND chat_id = ?'),
      pendingOf: p(`SELECT id FROM join_requests WHERE chat_id = ? AND user_id = ? AND status = 'pending'`),
      insertRequest: p(
        `INSERT INTO join_requests (chat_id, user_id, link_id, status, discussion_ttl_sec, created_at)
         VALUES (?, ?, ?, 'pending', ?, ?)`,
      ),
      decide: p('UPDATE join_requests SET status = ?, decided_at = ?, decided_by = ? WHERE id = ?'),
    };
  }

  /** The chat's links that are not revoked, oldest first. */
  links(chatId: number): InviteLinkRow[] {
    return this.s.links.all(chatId) as InviteLinkRow[];
  }

  link(id: number, chatId: number): InviteLinkRow | null {
    return (this.s.link.get(id, chatId) as InviteLinkRow | undefined) ?? null;
  }

  /** A link that is not revoked, by its token. */
  linkByToken(token: string): InviteLinkRow | null {
    return (this.s.byToken.get(token) as InviteLinkRow | undefined) ?? null;
  }

  addLink(l: NewInviteLink): number {
    const info = this.s.insertLink.run(
      l.chatId,
      l.token,
      l.type,
      l.usageLimit,
      l.requiresApproval ? 1 : 0,
      l.discussionTtlSec,
      l.createdBy,
      l.createdAt,
    );
    return Number(info.lastInsertRowid);
  }

  revoke(id: number, at: string): void {
    this.s.revoke.run(at, id);
  }

  countUse(id: number): void {
    this.s.use.run(id);
  }

  pendingRequests(chatId: number): PendingRequestRow[] {
    return this.s.pending.all(chatId) as PendingRequestRow[];
  }

  request(id: number, chatId: number): JoinRequestRow | null {
    return (this.s.request.get(id, chatId) as JoinRequestRow | undefined) ?? null;
  }

  hasPendingRequest(chatId: number, userId: number): boolean {
    return this.s.pendingOf.get(chatId, userId) !== undefined;
  }

  addRequest(chatId: number, userId: number, linkId: number | null, discussionTtlSec: number | null, at: string): void {
    this.s.insertRequest.run(chatId, userId, linkId, discussionTtlSec, at);
  }

  decide(id: number, status: 'approved' | 'rejected', at: string, by: number): void {
    this.s.decide.run(status, at, by, id);
  }

  /** Keeps a removed member from joining the chat again through its links. */
  banFromLinks(chatId: number, userId: number, now = Date.now()): void {
    this.s.banFromLinks.run(chatId, userId, now);
  }

  bannedFromLinks(chatId: number, userId: number): boolean {
    return this.s.bannedFromLinks.get(chatId, userId) !== undefined;
  }
}
