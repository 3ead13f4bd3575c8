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
  user_id: number;
  device_fingerprint: string | null;
  ended_at: string | null;
}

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
      insertSession: p('INSERT INTO sessions (token_hash, user_id, device_fingerprint, created_at) VALUES (?, ?, ?, ?)'),
      session: p('SELECT user_id, device_fingerprint, ended_at FROM sessions WHERE token_hash = ?'),
      sessionUser: p(
        `SELECT u.id, u.login, u.key_hash, u.id_new FROM sessions s JOIN users u ON u.id = s.user_id
          WHERE s.token_hash = ? AND s.ended_at IS NULL`,
      ),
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
    this.s.insertSession.run(tokenHash, userId, fingerprint, now);
  }

  /** A session, live or ended, by its token's hash. */
  session(tokenHash: string): SessionRow | null {
    return (this.s.session.get(tokenHash) as SessionRow | undefined) ?? null;
  }

  /** The user of a live session. */
  sessionUser(tokenHash: string): AccountRow | null {
    return (this.s.sessionUser.get(tokenHash) as AccountRow | undefined) ?? null;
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
