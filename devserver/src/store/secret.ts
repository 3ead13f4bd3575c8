// Secret-chat storage: device keys, the session of each pair of users, ciphertext messages and
// read marks. The server keeps the ciphertext exactly as sent; it never holds a key to open it.
import type Database from 'better-sqlite3';
import { pageAt, type HistoryCursor } from './historyPage';

export const MIN_SESSION_VERSION = 2;

export interface SessionRow {
  id: number;
  user_lo: number;
  user_hi: number;
  device_lo: string;
  key_lo: string;
  device_hi: string;
  key_hi: string;
  version: number;
  last_index: number;
  hidden: number;
  created_at_ms: number;
  updated_at_ms: number;
}

export interface SecretMessageRow {
  id: number;
  session_id: number;
  session_version: number;
  msg_index: number;
  sender_id: number;
  receiver_id: number;
  kind: string;
  ciphertext: string;
  nonce: string;
  aad: string;
  blob_file_url: string | null;
  client_msg_id: string | null;
  self_destruct_sec: number | null;
  media_opened_at_ms: number | null;
  media_destroy_at_ms: number | null;
  created_at_ms: number;
}

export interface NewSecretMessage {
  sessionId: number;
  sessionVersion: number;
  senderId: number;
  receiverId: number;
  kind: string;
  ciphertext: string;
  nonce: string;
  aad: string;
  blobFileUrl: string | null;
  clientMsgId: string | null;
  selfDestructSec: number | null;
}

/** A blob address a message named, with the user who sent that message. */
export interface SecretBlob {
  url: string;
  senderId: number;
}

export interface SessionView {
  session: SessionRow;
  /** The acting user's side. */
  myDevice: string;
  myKey: string;
  /** The other participant's side. */
  peerDevice: string;
  peerKey: string;
}

export interface DialogRow {
  session: SessionRow;
  peerId: number;
  last: SecretMessageRow | null;
  unread: number;
}

function pair(a: number, b: number): [number, number] {
  return a < b ? [a, b] : [b, a];
}

export function viewFor(session: SessionRow, userId: number): SessionView {
  const lo = session.user_lo === userId;
  return {
    session,
    myDevice: lo ? session.device_lo : session.device_hi,
    myKey: lo ? session.key_lo : session.key_hi,
    peerDevice: lo ? session.device_hi : session.device_lo,
    peerKey: lo ? session.key_hi : session.key_lo,
  };
}

export function peerOf(session: SessionRow, userId: number): number {
  return session.user_lo === userId ? session.user_hi : session.user_lo;
}

export class SecretStore {
  private readonly s;

  constructor(private readonly db: Database.Database) {
    this.s = {
      upsertKey: db.prepare(
        `INSERT INTO secret_device_keys (user_id, device_id, public_key, algorithm, registered_at_ms)
         VALUES (?, ?, ?, ?, ?)
         ON CONFLICT (user_id, device_id) DO UPDATE SET public_key = excluded.public_key,
           algorithm = excluded.algorithm, registered_at_ms = excluded.registered_at_ms`,
      ),
      deviceKey: db.prepare('SELECT public_key FROM secret_device_keys WHERE user_id = ? AND device_id = ?'),
      latestDevice: db.prepare(
        `SELECT device_id, public_key FROM secret_device_keys WHERE user_id = ?
         ORDER BY registered_at_ms DESC, rowid DESC LIMIT 1`,
      ),
      sessionByPair: db.prepare('SELECT * FROM secret_sessions WHERE user_lo = ? AND user_hi = ?'),
      sessionById: db.prepare('SELECT * FROM secret_sessions WHERE id = ?'),
      insertSession: db.prepare(
        `INSERT INTO secret_sessions (user_lo, user_hi, device_lo, key_lo, device_hi, key_hi, version,
           created_at_ms, updated_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      ),
      updateSides: db.prepare(
        `UPDATE secret_sessions SET device_lo = ?, key_lo = ?, device_hi = ?, key_hi = ?, version = ?,
           hidden = 0, updated_at_ms = ? WHERE id = ?`,
      ),
      unhide: db.prepare('UPDATE secret_sessions SET hidden = 0 WHERE id = ?'),
      nextIndex: db.prepare(
        'UPDATE secret_sessions SET last_index = last_index + 1, hidden = 0, updated_at_ms = ? WHERE id = ? RETURNING last_index',
      ),
      insertMessage: db.prepare(
        `INSERT INTO secret_messages (session_id, session_version, msg_index, sender_id, receiver_id, kind,
           ciphertext, nonce, aad, blob_file_url, client_msg_id, self_destruct_sec, created_at_ms)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      ),
      messageByClientId: db.prepare('SELECT * FROM secret_messages WHERE session_id = ? AND sender_id = ? AND client_msg_id = ?'),
      messageById: db.prepare('SELECT * FROM secret_messages WHERE id = ?'),
      history: db.prepare(
        `SELECT * FROM (SELECT * FROM secret_messages WHERE session_id = ? ORDER BY msg_index DESC LIMIT ?)
         ORDER BY msg_index ASC`,
      ),
      olderThan: db.prepare(
        `SELECT * FROM (SELECT * FROM secret_messages WHERE session_id = ? AND id < ? ORDER BY id DESC LIMIT ?)
         ORDER BY id ASC`,
      ),
      fromOn: db.prepare('SELECT * FROM secret_messages WHERE session_id = ? AND id >= ? ORDER BY id ASC LIMIT ?'),
      lastMessage: db.prepare('SELECT * FROM secret_messages WHERE session_id = ? ORDER BY msg_index DESC LIMIT 1'),
      readMark: db.prepare('SELECT up_to_index FROM secret_read_marks WHERE session_id = ? AND user_id = ?'),
      setReadMark: db.prepare(
        `INSERT INTO secret_read_marks (session_id, user_id, up_to_index) VALUES (?, ?, ?)
         ON CONFLICT (session_id, user_id) DO UPDATE SET up_to_index = max(up_to_index, excluded.up_to_index)`,
      ),
      unread: db.prepare('SELECT count(*) AS n FROM secret_messages WHERE session_id = ? AND sender_id != ? AND msg_index > ?'),
      sessionsOf: db.prepare('SELECT * FROM secret_sessions WHERE (user_lo = ? OR user_hi = ?) AND hidden = 0 ORDER BY updated_at_ms DESC'),
      openMedia: db.prepare(
        `UPDATE secret_messages SET media_opened_at_ms = ?, media_destroy_at_ms = ?
         WHERE id = ? AND media_opened_at_ms IS NULL`,
      ),
      blobsOf: db.prepare('SELECT blob_file_url, sender_id FROM secret_messages WHERE session_id = ? AND blob_file_url IS NOT NULL'),
      destroyedBlobs: db.prepare(
        `SELECT id, blob_file_url, sender_id FROM secret_messages
          WHERE session_id = ? AND blob_file_url IS NOT NULL AND media_destroy_at_ms <= ?`,
      ),
      dropBlob: db.prepare('UPDATE secret_messages SET blob_file_url = NULL WHERE id = ?'),
      deleteMessages: db.prepare('DELETE FROM secret_messages WHERE session_id = ?'),
      deleteMarks: db.prepare('DELETE FROM secret_read_marks WHERE session_id = ?'),
      hide: db.prepare('UPDATE secret_sessions SET hidden = 1, updated_at_ms = ? WHERE id = ?'),
    };
  }

  registerDeviceKey(userId: number, deviceId: string, publicKey: string, algorithm: string, now = Date.now()): void {
    this.s.upsertKey.run(userId, deviceId, publicKey, algorithm, now);
  }

  deviceKey(userId: number, deviceId: string): string | null {
    const row = this.s.deviceKey.get(userId, deviceId) as { public_key: string } | undefined;
    return row ? row.public_key : null;
  }

  sessionBetween(a: number, b: number): SessionRow | null {
    const [lo, hi] = pair(a, b);
    return (this.s.sessionByPair.get(lo, hi) as SessionRow | undefined) ?? null;
  }

  sessionById(id: number): SessionRow | null {
    return (this.s.sessionById.get(id) as SessionRow | undefined) ?? null;
  }

  /**
   * Pairs the acting user's device (just registered with its key) with the peer's device. A new
   * session binds the peer's most recently registered device. An existing one keeps the peer's
   * bound device, taking up a key the peer registered for it since, or the peer's latest device
   * when none was bound yet. Whenever a bound device or key changes the version goes up, so keys
   * derived for different device pairs never coincide.
   */
  openSession(me: number, peer: number, deviceId: string, publicKey: string, now = Date.now()): SessionView {
    return this.db.transaction((): SessionView => {
      const [lo, hi] = pair(me, peer);
      const iAmLo = lo === me;
      const existing = this.sessionBetween(me, peer);
      if (!existing) {
        const latest = this.s.latestDevice.get(peer) as { device_id: string; public_key: string } | undefined;
        const peerDevice = latest?.device_id ?? '';
        const peerKey = latest?.public_key ?? '';
        const sides = iAmLo ? [deviceId, publicKey, peerDevice, peerKey] : [peerDevice, peerKey, deviceId, publicKey];
        const info = this.s.insertSession.run(lo, hi, ...sides, MIN_SESSION_VERSION, now, now);
        return viewFor(this.sessionById(Number(info.lastInsertRowid))!, me);
      }
      const current = viewFor(existing, me);
      let peerDevice = current.peerDevice;
      let peerKey = current.peerKey;
      if (peerDevice) {
        peerKey = this.deviceKey(peer, peerDevice) ?? peerKey;
      } else {
        const latest = this.s.latestDevice.get(peer) as { device_id: string; public_key: string } | undefined;
        if (latest) [peerDevice, peerKey] = [latest.device_id, latest.public_key];
      }
      const changed =
        current.myDevice !== deviceId || current.myKey !== publicKey || current.peerDevice !== peerDevice || current.peerKey !== peerKey;
      // A side bound for the first time completes the pairing; only a replacement needs a new version.
      const replaced =
        (current.myKey !== '' && (current.myDevice !== deviceId || current.myKey !== publicKey)) ||
        (current.peerKey !== '' && (current.peerDevice !== peerDevice || current.peerKey !== peerKey));
      if (!changed) {
        if (existing.hidden) this.s.unhide.run(existing.id);
        return viewFor(this.sessionById(existing.id)!, me);
      }
      const version = replaced ? existing.version + 1 : existing.version;
      const sides = iAmLo ? [deviceId, publicKey, peerDevice, peerKey] : [peerDevice, peerKey, deviceId, publicKey];
      this.s.updateSides.run(...sides, version, now, existing.id);
      return viewFor(this.sessionById(existing.id)!, me);
    })();
  }

  /** Stores a message under the next index of its session; a repeated client id returns the first copy. */
  addMessage(m: NewSecretMessage, now = Date.now()): { message: SecretMessageRow; created: boolean } {
    return this.db.transaction(() => {
      if (m.clientMsgId) {
        const dup = this.s.messageByClientId.get(m.sessionId, m.senderId, m.clientMsgId) as SecretMessageRow | undefined;
        if (dup) return { message: dup, created: false };
      }
      const { last_index: index } = this.s.nextIndex.get(now, m.sessionId) as { last_index: number };
      const info = this.s.insertMessage.run(
        m.sessionId,
        m.sessionVersion,
        index,
        m.senderId,
        m.receiverId,
        m.kind,
        m.ciphertext,
        m.nonce,
        m.aad,
        m.blobFileUrl,
        m.clientMsgId,
        m.selfDestructSec,
        now,
      );
      return { message: this.s.messageById.get(Number(info.lastInsertRowid)) as SecretMessageRow, created: true };
    })();
  }

  /** The sender's stored message with this client id in the session, if any. */
  messageByClientId(sessionId: number, senderId: number, clientMsgId: string): SecretMessageRow | null {
    return (this.s.messageByClientId.get(sessionId, senderId, clientMsgId) as SecretMessageRow | undefined) ?? null;
  }

  message(id: number): SecretMessageRow | null {
    return (this.s.messageById.get(id) as SecretMessageRow | undefined) ?? null;
  }

  /** The newest `limit` messages of a session, oldest first. */
  history(sessionId: number, limit: number): SecretMessageRow[] {
    return this.s.history.all(sessionId, limit) as SecretMessageRow[];
  }

  /** The page a cursor names in a session, oldest first (ids rise with the message index). */
  historyPage(sessionId: number, cursor: HistoryCursor, limit: number): SecretMessageRow[] {
    return pageAt(
      {
        olderThan: (id, n) => this.s.olderThan.all(sessionId, id, n) as SecretMessageRow[],
        fromOn: (id, n) => this.s.fromOn.all(sessionId, id, n) as SecretMessageRow[],
      },
      cursor,
      limit,
    );
  }

  readMark(sessionId: number, userId: number): number {
    const row = this.s.readMark.get(sessionId, userId) as { up_to_index: number } | undefined;
    return row ? row.up_to_index : 0;
  }

  /** Raises the user's read mark (never lowers it), capped at the session's last index. */
  markRead(session: SessionRow, userId: number, upToIndex: number): number {
    const capped = Math.max(0, Math.min(upToIndex, session.last_index));
    this.s.setReadMark.run(session.id, userId, capped);
    return this.readMark(session.id, userId);
  }

  dialogs(userId: number): DialogRow[] {
    const sessions = this.s.sessionsOf.all(userId, userId) as SessionRow[];
    return sessions.map((session) => {
      const last = (this.s.lastMessage.get(session.id) as SecretMessageRow | undefined) ?? null;
      const mark = this.readMark(session.id, userId);
      const { n } = this.s.unread.get(session.id, userId, mark) as { n: number };
      return { session, peerId: peerOf(session, userId), last, unread: n };
    });
  }

  /**
   * Records the first opening of a message's media: the destroy time follows from its
   * self-destruct seconds (none without them). Later openings keep the first times.
   */
  openMedia(id: number, now = Date.now()): SecretMessageRow | null {
    const row = this.message(id);
    if (!row) return null;
    if (row.media_opened_at_ms == null) {
      const destroy = row.self_destruct_sec && row.self_destruct_sec > 0 ? now + row.self_destruct_sec * 1000 : null;
      this.s.openMedia.run(now, destroy, id);
    }
    return this.message(id);
  }

  /** Blobs of opened self-destructing media whose time is up; the messages forget them. */
  takeDestroyedBlobs(sessionId: number, now = Date.now()): SecretBlob[] {
    return this.db.transaction(() => {
      const rows = this.s.destroyedBlobs.all(sessionId, now) as Array<{ id: number; blob_file_url: string; sender_id: number }>;
      for (const r of rows) this.s.dropBlob.run(r.id);
      return rows.map((r) => ({ url: r.blob_file_url, senderId: r.sender_id }));
    })();
  }

  /** Deletes a session's messages and read marks and hides it for both; returns the blobs it held. */
  deleteChat(sessionId: number, now = Date.now()): SecretBlob[] {
    return this.db.transaction(() => {
      const blobs = (this.s.blobsOf.all(sessionId) as Array<{ blob_file_url: string; sender_id: number }>).map((r) => ({
        url: r.blob_file_url,
        senderId: r.sender_id,
      }));
      this.s.deleteMessages.run(sessionId);
      this.s.deleteMarks.run(sessionId);
      this.s.hide.run(now, sessionId);
      return blobs;
    })();
  }
}
