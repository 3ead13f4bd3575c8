// Chat members: who belongs to a chat with which role and rights, and each member's own marks
// (read position, cleared history, pin, mute, block, archive, hidden). SQL in prepared statements.
import type Database from 'better-sqlite3';
import { onePerDatabase } from './db';
import type { MemberRow, Role, UserCardRow } from './rows';

export interface MemberCardRow extends UserCardRow {
  role: Role;
  permissions_json: string | null;
}

export class MemberStore {
  private readonly s;

  constructor(db: Database.Database) {
    const p = (sql: string) => db.prepare(sql);
    this.s = {
      member: p('SELECT * FROM chat_members WHERE chat_id = ? AND user_id = ?'),
      memberIds: p('SELECT user_id, role FROM chat_members WHERE chat_id = ? ORDER BY joined_at_ms, user_id'),
      memberCount: p('SELECT COUNT(*) AS n FROM chat_members WHERE chat_id = ?'),
      memberRole: p(
        `SELECT m.role FROM chat_members m JOIN chats c ON c.id = m.chat_id
          WHERE m.user_id = ? AND c.id = ? AND c.kind = ?`,
      ),
      memberCards: p(
        `SELECT u.id, u.login, u.id_new, u.name, u.avatar_url, m.role, m.permissions_json
           FROM chat_members m JOIN users u ON u.id = m.user_id
          WHERE m.chat_id = ? ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 ELSE 2 END, m.joined_at_ms, u.id`,
      ),
      // A new member starts with everything before the join read.
      insertMember: p(
        `INSERT INTO chat_members (chat_id, user_id, role, joined_at_ms, last_read_message_id)
         VALUES (@chat, @user, @role, @now, COALESCE((SELECT MAX(id) FROM messages WHERE chat_id = @chat), 0))
         ON CONFLICT(chat_id, user_id) DO UPDATE SET archived = 0, hidden = 0`,
      ),
      removeMember: p('DELETE FROM chat_members WHERE chat_id = ? AND user_id = ?'),
      setRole: p('UPDATE chat_members SET role = ?, permissions_json = ? WHERE chat_id = ? AND user_id = ?'),
      setPinned: p('UPDATE chat_members SET is_pinned = ? WHERE chat_id = ? AND user_id = ?'),
      setMute: p('UPDATE chat_members SET mute_until_ms = ? WHERE chat_id = ? AND user_id = ?'),
      setBlocked: p('UPDATE chat_members SET blocked = ? WHERE chat_id = ? AND user_id = ?'),
      setArchived: p('UPDATE chat_members SET archived = ? WHERE chat_id = ? AND user_id = ?'),
      reopen: p('UPDATE chat_members SET hidden = 0, archived = 0 WHERE chat_id = ? AND user_id = ?'),
      hideDirect: p(
        `UPDATE chat_members SET hidden = 1,
           cleared_before_id = COALESCE((SELECT MAX(id) FROM messages WHERE chat_id = ?), 0)
         WHERE chat_id = ? AND user_id = ?`,
      ),
      markRead: p(
        `UPDATE chat_members SET last_read_message_id = MAX(last_read_message_id,
           COALESCE((SELECT MAX(id) FROM messages WHERE chat_id = ?), 0)) WHERE chat_id = ? AND user_id = ?`,
      ),
      unhideAll: p('UPDATE chat_members SET hidden = 0 WHERE chat_id = ?'),
    };
  }

  member(chatId: number, userId: number): MemberRow | null {
    return (this.s.member.get(chatId, userId) as MemberRow | undefined) ?? null;
  }

  memberIds(chatId: number): number[] {
    return (this.s.memberIds.all(chatId) as Array<{ user_id: number }>).map((r) => r.user_id);
  }

  /** Members' ids with their roles, by joining time. */
  memberRoles(chatId: number): Array<{ user_id: number; role: Role }> {
    return this.s.memberIds.all(chatId) as Array<{ user_id: number; role: Role }>;
  }

  memberCount(chatId: number): number {
    return (this.s.memberCount.get(chatId) as { n: number }).n;
  }

  /** The user's role in the chat of that kind, null when not a member (or no such chat). */
  memberRole(userId: number, chatId: number, kind: string): Role | null {
    const row = this.s.memberRole.get(userId, chatId, kind) as { role: Role } | undefined;
    return row ? row.role : null;
  }

  /** Members with their user cards: owner, administrators, then the rest, each by joining time. */
  memberCards(chatId: number): MemberCardRow[] {
    return this.s.memberCards.all(chatId) as MemberCardRow[];
  }

  /** Adds a member; one already there keeps their role and is shown the chat again. */
  addMember(chatId: number, userId: number, role: Role, now = Date.now()): void {
    this.s.insertMember.run({ chat: chatId, user: userId, role, now });
  }

  removeMember(chatId: number, userId: number): boolean {
    return this.s.removeMember.run(chatId, userId).changes > 0;
  }

  setRole(chatId: number, userId: number, role: Role, permissionsJson: string | null): void {
    this.s.setRole.run(role, permissionsJson, chatId, userId);
  }

  setPinned(chatId: number, userId: number, pinned: boolean): void {
    this.s.setPinned.run(pinned ? 1 : 0, chatId, userId);
  }

  setMute(chatId: number, userId: number, until: number | null): void {
    this.s.setMute.run(until, chatId, userId);
  }

  setBlocked(chatId: number, userId: number, blocked: boolean): void {
    this.s.setBlocked.run(blocked ? 1 : 0, chatId, userId);
  }

  setArchived(chatId: number, userId: number, archived: boolean): void {
    this.s.setArchived.run(archived ? 1 : 0, chatId, userId);
  }

  /** Shows a chat the user had hidden or archived again. */
  reopen(chatId: number, userId: number): void {
    this.s.reopen.run(chatId, userId);
  }

  /** Hides a direct chat for one user and clears the history before now for them. */
  hideDirect(chatId: number, userId: number): void {
    this.s.hideDirect.run(chatId, chatId, userId);
  }

  /** Shows the chat again to every member who had hidden it. */
  unhideAll(chatId: number): void {
    this.s.unhideAll.run(chatId);
  }

  /** Marks everything in the chat read for the user; answers the read position, null for a non-member. */
  markRead(chatId: number, userId: number): number | null {
    this.s.markRead.run(chatId, chatId, userId);
    return this.member(chatId, userId)?.last_read_message_id ?? null;
  }
}

/** One member store per database. */
export const memberStore = onePerDatabase((db) => new MemberStore(db));
