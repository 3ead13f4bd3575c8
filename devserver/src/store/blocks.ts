// Blocks between users. A block stands until its author lifts it, whatever happens to the chats
// of the two users; while it stands the blocked user cannot reach the author.
import type Database from 'better-sqlite3';

export class BlockStore {
  private readonly s;

  constructor(db: Database.Database) {
    this.s = {
      add: db.prepare('INSERT OR IGNORE INTO user_blocks (blocker_id, blocked_id, created_at_ms) VALUES (?, ?, ?)'),
      remove: db.prepare('DELETE FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?'),
      has: db.prepare('SELECT 1 FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?'),
      either: db.prepare(
        `SELECT 1 FROM user_blocks
          WHERE (blocker_id = @a AND blocked_id = @b) OR (blocker_id = @b AND blocked_id = @a) LIMIT 1`,
      ),
      blockersOf: db.prepare('SELECT blocker_id FROM user_blocks WHERE blocked_id = ?'),
    };
  }

  block(blocker: number, blocked: number, now = Date.now()): void {
    this.s.add.run(blocker, blocked, now);
  }

  unblock(blocker: number, blocked: number): void {
    this.s.remove.run(blocker, blocked);
  }

  /** Whether `blocker` has blocked `blocked`. */
  has(blocker: number, blocked: number): boolean {
    return this.s.has.get(blocker, blocked) !== undefined;
  }

  /** Whether either of the two users has blocked the other. */
  between(a: number, b: number): boolean {
    return this.s.either.get({ a, b }) !== undefined;
  }

  /** The users who have blocked `user`. */
  blockersOf(user: number): Set<number> {
    return new Set((this.s.blockersOf.all(user) as Array<{ blocker_id: number }>).map((r) => r.blocker_id));
  }
}
