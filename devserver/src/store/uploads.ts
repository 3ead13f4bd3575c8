// The record of every stored upload: its public path, original name and type, and its owner.
import type Database from 'better-sqlite3';

export interface UploadRow {
  id: number;
  user_id: number;
  path: string;
  orig_name: string;
  mime: string;
  size: number;
  encrypted: number;
  created_at_ms: number;
}

export class UploadStore {
  private readonly s;

  constructor(db: Database.Database) {
    this.s = {
      insert: db.prepare(
        `INSERT INTO uploads (user_id, path, orig_name, mime, size, encrypted, created_at_ms)
         VALUES (?, ?, ?, ?, ?, ?, ?)`,
      ),
      byPath: db.prepare('SELECT * FROM uploads WHERE path = ?'),
      remove: db.prepare('DELETE FROM uploads WHERE id = ?'),
      storedBy: db.prepare('SELECT COALESCE(SUM(size), 0) AS n FROM uploads WHERE user_id = ?'),
    };
  }

  add(row: Omit<UploadRow, 'id' | 'created_at_ms'>, now = Date.now()): void {
    this.s.insert.run(row.user_id, row.path, row.orig_name, row.mime, row.size, row.encrypted, now);
  }

  byPath(publicPath: string): UploadRow | null {
    return (this.s.byPath.get(publicPath) as UploadRow | undefined) ?? null;
  }

  /** Bytes the user's stored uploads take. */
  storedBy(userId: number): number {
    return (this.s.storedBy.get(userId) as { n: number }).n;
  }

  remove(id: number): void {
    this.s.remove.run(id);
  }
}
