// User cards, profile fields, directory search and the chats a user belongs to, read from the
// accounts tables.
import type Database from 'better-sqlite3';
import type { UserCardRow } from './rows';

export type { UserCardRow };

export interface ProfileRow extends UserCardRow {
  otchestvo: string | null;
  familia: string | null;
  about: string | null;
  birthday: string | null;
}

export interface ProfileChatRow {
  id: number;
  kind: 'group' | 'channel';
  title: string | null;
  avatar_url: string | null;
  role: string;
  owner_id: number | null;
  users: number;
}

export interface SearchRow extends UserCardRow {
  has_private_chat: number;
  has_secret_session: number;
}

/** Profile columns by their wire names. */
export const PROFILE_FIELDS = ['name', 'otchestvo', 'familia', 'about', 'birthday'] as const;
export type ProfileField = (typeof PROFILE_FIELDS)[number];

function likePattern(q: string): string {
  return `%${q.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}

export class UserStore {
  private readonly s;

  constructor(db: Database.Database) {
    this.s = {
      exists: db.prepare('SELECT 1 FROM users WHERE id = ?'),
      card: db.prepare('SELECT id, login, id_new, name, avatar_url FROM users WHERE id = ?'),
      profile: db.prepare('SELECT id, login, id_new, name, otchestvo, familia, about, birthday, avatar_url FROM users WHERE id = ?'),
      update: Object.fromEntries(PROFILE_FIELDS.map((f) => [f, db.prepare(`UPDATE users SET ${f} = ? WHERE id = ?`)])) as Record<
        ProfileField,
        Database.Statement
      >,
      setAvatar: db.prepare('UPDATE users SET avatar_url = ? WHERE id = ?'),
      chats: db.prepare(
        `SELECT c.id, c.kind, c.title, c.avatar_url, m.role, c.owner_id,
                (SELECT count(*) FROM chat_members x WHERE x.chat_id = c.id) AS users
           FROM chat_members m JOIN chats c ON c.id = m.chat_id
          WHERE m.user_id = ? AND c.kind IN ('group', 'channel')
          ORDER BY c.id`,
      ),
      search: db.prepare(
        `SELECT u.id, u.login, u.id_new, u.name, u.avatar_url,
                EXISTS (SELECT 1 FROM chats c
                          JOIN chat_members a ON a.chat_id = c.id AND a.user_id = @viewer
                          JOIN chat_members b ON b.chat_id = c.id AND b.user_id = u.id
                         WHERE c.kind = 'direct') AS has_private_chat,
                EXISTS (SELECT 1 FROM secret_sessions s
                         WHERE s.hidden = 0
                           AND s.user_lo = min(u.id, @viewer) AND s.user_hi = max(u.id, @viewer)) AS has_secret_session
           FROM users u
          WHERE u.id != @viewer
            AND (u.login LIKE @pattern ESCAPE '\\' OR u.id_new LIKE @pattern ESCAPE '\\'
                 OR u.name LIKE @pattern ESCAPE '\\' OR u.familia LIKE @pattern ESCAPE '\\'
                 OR CAST(u.id AS TEXT) = @exact)
          ORDER BY (lower(u.login) = lower(@exact)) DESC, (u.id_new = @exact) DESC, length(u.login), u.id
          LIMIT @limit`,
      ),
      /**
       * The viewer's contacts, the viewer included: users of a direct chat in which both have
       * written. A shared group does not count: anyone can make a group with anyone in it.
       */
      contacts: db.prepare(
        `SELECT @viewer AS id
         UNION
         SELECT b.user_id FROM chat_members a
           JOIN chats c ON c.id = a.chat_id AND c.kind = 'direct'
           JOIN chat_members b ON b.chat_id = a.chat_id AND b.user_id != a.user_id
          WHERE a.user_id = @viewer
            AND EXISTS (SELECT 1 FROM messages x WHERE x.chat_id = c.id AND x.sender_id = @viewer)
            AND EXISTS (SELECT 1 FROM messages y WHERE y.chat_id = c.id AND y.sender_id = b.user_id)`,
      ),
    };
  }

  exists(id: number): boolean {
    return this.s.exists.get(id) !== undefined;
  }

  card(id: number): UserCardRow | null {
    return (this.s.card.get(id) as UserCardRow | undefined) ?? null;
  }

  profile(id: number): ProfileRow | null {
    return (this.s.profile.get(id) as ProfileRow | undefined) ?? null;
  }

  updateField(id: number, field: ProfileField, value: string | null): void {
    this.s.update[field].run(value, id);
  }

  setAvatar(id: number, url: string | null): void {
    this.s.setAvatar.run(url, id);
  }

  chats(id: number): ProfileChatRow[] {
    return this.s.chats.all(id) as ProfileChatRow[];
  }

  search(viewer: number, query: string, limit = 30): SearchRow[] {
    return this.s.search.all({ viewer, pattern: likePattern(query), exact: query, limit }) as SearchRow[];
  }

  contacts(viewer: number): Set<number> {
    return new Set((this.s.contacts.all({ viewer }) as Array<{ id: number }>).map((r) => r.id));
  }
}
