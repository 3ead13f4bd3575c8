// The demo world's record: which chats the seed made, and the demo accounts.
import type Database from 'better-sqlite3';

export interface DemoUserRow {
  id: number;
  login: string;
}

export interface NewDemoUser {
  login: string;
  keyHash: string;
  idNew: string;
  name: string;
  familia: string | null;
  about: string | null;
  createdAt: string;
}

export class DemoStore {
  private readonly s;

  constructor(db: Database.Database) {
    this.s = {
      entries: db.prepare('SELECT name, value FROM demo_world'),
      record: db.prepare('INSERT INTO demo_world (name, value) VALUES (?, ?)'),
      users: db.prepare('SELECT id, login FROM users WHERE is_demo = 1 ORDER BY id'),
      insertUser: db.prepare(
        `INSERT INTO users (login, key_hash, id_new, name, familia, about, is_demo, created_at)
         VALUES (?, ?, ?, ?, ?, ?, 1, ?)`,
      ),
    };
  }

  /** What the seed recorded, by name ("group", "channel", "tips"). */
  entries(): Map<string, number> {
    const rows = this.s.entries.all() as Array<{ name: string; value: number }>;
    return new Map(rows.map((r) => [r.name, r.value]));
  }

  record(name: string, value: number): void {
    this.s.record.run(name, value);
  }

  users(): DemoUserRow[] {
    return this.s.users.all() as DemoUserRow[];
  }

  addUser(u: NewDemoUser): number {
    return Number(this.s.insertUser.run(u.login, u.keyHash, u.idNew, u.name, u.familia, u.about, u.createdAt).lastInsertRowid);
  }
}
