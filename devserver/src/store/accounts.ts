// Accounts: users by login, sessions, the devices accounts were registered on or signed in from,
// device bans, and what happens to an account's groups, channels and files when it is deleted.
import type Database from 'better-sqlite3';

export interface AccountRow {
  id: number;
  login: string;
  key_hash: string;
  id_new: string;
}

export interface SessionRow {
  id: number;
  user_id: number;
  device_fingerprint: string | null;
  ended_at: string | null;
  last_used_at_ms: number | null;
}

/** One live session of an account, as its sessions list shows it. */
export interface SessionListRow {
  id: number;
  token_hash: string;
  device_model: string | null;
  last_used_at_ms: number | null;
}

/** A session unused this long ends. */
export const SESSION_IDLE_MS = 90 * 24 * 3600_000;

export interface BanRow {
  reason: string;
  banned_at: string;
  until_at: string | null;
}

export interface DeviceRecord {
  fingerprint: string;
  user_id: number;
  device_id: string | null;
  model: string | null;
  brend: string | null;
  vos: string | null;
  registered: 0 | 1;
  now: string;
}

function likeEscaped(text: string): string {
  return text.replace(/[\\%_]/g, (c) => `\\${c}`);
}

export class AccountStore {
  private readonly s;

  constructor(readonly db: Database.Database) {
    const p = (sql: string) => db.prepare(sql);
    this.s = {
      byLogin: p('SELECT id, login, key_hash, id_new FROM users WHERE login = ?'),
      idNewTaken: p('SELECT 1 FROM users WHERE id_new = ?'),
      insertUser: p('INSERT INTO users (login, key_hash, id_new, accepted_eula_version, created_at) VALUES (?, ?, ?, ?, ?)'),
      acceptEula: p('UPDATE users SET accepted_eula_version = ? WHERE id = ?'),
      deleteUser: p('DELETE FROM users WHERE id = ?'),
      insertSession: p(
        'INSERT INTO sessions (token_hash, user_id, device_fingerprint, created_at, last_used_at_ms) VALUES (?, ?, ?, ?, ?)',
      ),
      session: p('SELECT rowid AS id, user_id, device_fingerprint, ended_at, last_used_at_ms FROM sessions WHERE token_hash = ?'),
      // A live session: not ended, and used since `liveSince` (ms).
      sessionUser: p(
        `SELECT u.id, u.login, u.key_hash, u.id_new FROM sessions s JOIN users u ON u.id = s.user_id
          WHERE s.token_hash = ? AND s.ended_at IS NULL AND COALESCE(s.last_used_at_ms, 0) > ?`,
      ),
      touchSession: p('UPDATE sessions SET last_used_at_ms = ? WHERE token_hash = ?'),
      endSession: p('UPDATE sessions SET ended_at = ? WHERE token_hash = ? AND ended_at IS NULL'),
      liveSessions: p(
        `SELECT s.rowid AS id, s.token_hash, d.model AS device_model, s.last_used_at_ms
           FROM sessions s LEFT JOIN device_accounts d ON d.fingerprint = s.device_fingerprint AND d.user_id = s.user_id
          WHERE s.user_id = ? AND s.ended_at IS NULL AND COALESCE(s.last_used_at_ms, 0) > ?
          ORDER BY s.last_used_at_ms DESC, s.rowid DESC`,
      ),
      endOtherSessions: p('UPDATE sessions SET ended_at = ? WHERE user_id = ? AND token_hash != ? AND ended_at IS NULL'),
      endUserSessions: p('UPDATE sessions SET ended_at = ? WHERE user_id = ? AND ended_at IS NULL'),
      holdLogin: p('INSERT OR REPLACE INTO held_logins (login, released_at_ms) VALUES (?, ?)'),
      loginHeld: p('SELECT 1 FROM held_logins WHERE login = ? AND released_at_ms > ?'),
      userBan: p('SELECT reason, banned_at, until_at FROM user_bans WHERE user_id = ?'),
      putUserBan: p(
        `INSERT INTO user_bans (user_id, reason, banned_at, until_at) VALUES (?, ?, ?, ?)
         ON CONFLICT(user_id) DO UPDATE SET reason = excluded.reason, banned_at = excluded.banned_at, until_at = excluded.until_at`,
      ),
      removeUserBan: p('DELETE FROM user_bans WHERE user_id = ?'),
      endDeviceSessions: p('UPDATE sessions SET ended_at = ? WHERE device_fingerprint = ? AND ended_at IS NULL'),
      accountsOnDevice: p('SELECT COUNT(*) AS n FROM device_accounts WHERE fingerprint = ? AND registered = 1'),
      recordDevice: p(
        `INSERT INTO device_accounts (fingerprint, user_id, device_id, model, brend, vos, registered, first_seen_at, last_seen_at)
         VALUES (@fingerprint, @user_id, @device_id, @model, @brend, @vos, @registered, @now, @now)
         ON CONFLICT(fingerprint, user_id) DO UPDATE SET device_id = excluded.device_id, model = excluded.model,
           brend = excluded.brend, vos = excluded.vos, last_seen_at = excluded.last_seen_at,
           registered = MAX(registered, excluded.registered)`,
      ),
      ban: p('SELECT reason, banned_at, until_at FROM device_bans WHERE fingerprint = ?'),
      putBan: p(
        `INSERT INTO device_bans (fingerprint, reason, banned_at, until_at) VALUES (?, ?, ?, ?)
         ON CONFLICT(fingerprint) DO UPDATE SET reason = excluded.reason, banned_at = excluded.banned_at,
           until_at = excluded.until_at`,
      ),
      removeBan: p('DELETE FROM device_bans WHERE fingerprint = ?'),
      ownedChats: p(
        `SELECT c.id FROM chat_members m JOIN chats c ON c.id = m.chat_id
          WHERE m.user_id = ? AND m.role = 'owner' AND c.kind IN ('group', 'channel')`,
      ),
      // The longest-standing administrator; never a plain member, who was never trusted with the chat.
      successor: p(
        `SELECT user_id FROM chat_members WHERE chat_id = ? AND user_id != ? AND role = 'admin'
          ORDER BY joined_at_ms, user_id LIMIT 1`,
      ),
      othersLeft: p('SELECT 1 FROM chat_members WHERE chat_id = ? AND user_id != ? LIMIT 1'),
      makeOwnerMember: p(`UPDATE chat_members SET role = 'owner', permissions_json = NULL WHERE chat_id = ? AND user_id = ?`),
      setOwner: p('UPDATE chats SET owner_id = ? WHERE id = ?'),
      deleteChat: p('DELETE FROM chats WHERE id = ?'),
      uploadsOf: p('SELECT id, path FROM uploads WHERE user_id = ?'),
      referencedByOthers: p(
        `SELECT 1 FROM messages WHERE sender_id != @user AND (
            file_url LIKE @suffix ESCAPE '\\' OR preview_url LIKE @suffix ESCAPE '\\'
            OR thumb_url LIKE @suffix ESCAPE '\\' OR anim_url LIKE @suffix ESCAPE '\\'
            OR media_json LIKE @inside ESCAPE '\\') LIMIT 1`,
      ),
    };
  }

  userByLogin(login: string): AccountRow | null {
    return (this.s.byLogin.get(login) as AccountRow | undefined) ?? null;
  }

  publicNumberTaken(idNew: string): boolean {
    return this.s.idNewTaken.get(idNew) !== undefined;
  }

  insertUser(login: string, keyHash: string, idNew: string, acceptedEula: string | null, now: string): number {
    return Number(this.s.insertUser.run(login, keyHash, idNew, acceptedEula, now).lastInsertRowid);
  }

  acceptEula(userId: number, version: string): void {
    this.s.acceptEula.run(version, userId);
  }

  insertSession(tokenHash: string, userId: number, fingerprint: string | null, now: string): void {
    this.s.insertSession.run(tokenHash, userId, fingerprint, now, Date.parse(now));
  }

  /** A session, live or ended, by its token's hash. */
  session(tokenHash: string): SessionRow | null {
    return (this.s.session.get(tokenHash) as SessionRow | undefined) ?? null;
  }

  /** The user of a live session (not ended, used within SESSION_IDLE_MS of `now`). */
  sessionUser(tokenHash: string, now = Date.now()): AccountRow | null {
    return (this.s.sessionUser.get(tokenHash, now - SESSION_IDLE_MS) as AccountRow | undefined) ?? null;
  }

  /** Marks a session used at `now`. */
  touchSession(tokenHash: string, now: number): void {
    this.s.touchSession.run(now, tokenHash);
  }

  /** Ends one session; false when it was not live. */
  endSession(tokenHash: string, now: string): boolean {
    return this.s.endSession.run(now, tokenHash).changes > 0;
  }

  /** The account's live sessions, the most recently used first. */
  liveSessions(userId: number, now = Date.now()): SessionListRow[] {
    return this.s.liveSessions.all(userId, now - SESSION_IDLE_MS) as SessionListRow[];
  }

  /** Ends every live session of the account but the one of `keepHash`; returns how many. */
  endOtherSessions(userId: number, keepHash: string, now: string): number {
    return this.s.endOtherSessions.run(now, userId, keepHash).changes;
  }

  /** Ends every live session of the account; returns how many. */
  endUserSessions(userId: number, now: string): number {
    return this.s.endUserSessions.run(now, userId).changes;
  }

  /** Keeps a deleted account's login from being registered again until `releasedAt` (ms). */
  holdLogin(login: string, releasedAt: number): void {
    this.s.holdLogin.run(login, releasedAt);
  }

  loginHeld(login: string, now = Date.now()): boolean {
    return this.s.loginHeld.get(login, now) !== undefined;
  }

  userBan(userId: number): BanRow | null {
    return (this.s.userBan.get(userId) as BanRow | undefined) ?? null;
  }

  putUserBan(userId: number, reason: string, bannedAt: string, untilAt: string | null): void {
    this.s.putUserBan.run(userId, reason, bannedAt, untilAt);
  }

  removeUserBan(userId: number): boolean {
    return this.s.removeUserBan.run(userId).changes > 0;
  }

  /** Ends every live session signed in on the device; returns how many. */
  endDeviceSessions(fingerprint: string, now: string): number {
    return this.s.endDeviceSessions.run(now, fingerprint).changes;
  }

  accountsOnDevice(fingerprint: string): number {
    return (this.s.accountsOnDevice.get(fingerprint) as { n: number }).n;
  }

  recordDevice(record: DeviceRecord): void {
    this.s.recordDevice.run(record);
  }

  ban(fingerprint: string): BanRow | null {
    return (this.s.ban.get(fingerprint) as BanRow | undefined) ?? null;
  }

  putBan(fingerprint: string, reason: string, bannedAt: string, untilAt: string | null): void {
    this.s.putBan.run(fingerprint, reason, bannedAt, untilAt);
  }

  removeBan(fingerprint: string): boolean {
    return this.s.removeBan.run(fingerprint).changes > 0;
  }

  /**
   * Deletes an account. Each group or channel it owns passes to its longest-standing administrator;
   * without one it stays with no owner, and one with nobody left is deleted. Returns the public paths of
   * the account's uploads that no message of another user refers to: the caller removes those files.
   */
  deleteUser(userId: number): string[] {
    return this.db.transaction(() => {
      for (const { id } of this.s.ownedChats.all(userId) as Array<{ id: number }>) {
        const next = this.s.successor.get(id, userId) as { user_id: number } | undefined;
        if (next) {
          this.s.makeOwnerMember.run(id, next.user_id);
          this.s.setOwner.run(next.user_id, id);
        } else if (this.s.othersLeft.get(id, userId)) {
          this.s.setOwner.run(null, id);
        } else {
          this.s.deleteChat.run(id);
        }
      }
      const unused = (this.s.uploadsOf.all(userId) as Array<{ id: number; path: string }>)
        .filter(({ path }) => {
          const escaped = likeEscaped(path);
          return this.s.referencedByOthers.get({ user: userId, suffix: `%${escaped}`, inside: `%${escaped}%` }) === undefined;
        })
        .map((u) => u.path);
      this.s.deleteUser.run(userId);
      return unused;
    })();
  }
}
