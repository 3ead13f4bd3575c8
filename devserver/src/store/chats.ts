// Chats: direct chats, groups and channels themselves — creation, the dialog list, details, meta,
// avatars, recommendations, statistics and deletion. SQL in prepared statements.
import type Database from 'better-sqlite3';
import { onePerDatabase } from './db';
import { memberStore, type MemberStore } from './members';
import type { ChatRow, DialogKind, MemberRow } from './rows';

/** One entry of a user's dialog list: the chat, the user's own marks, and its last activity. */
export type DialogListRow = ChatRow &
  Pick<MemberRow, 'role' | 'is_pinned' | 'mute_until_ms' | 'blocked' | 'archived' | 'last_read_message_id' | 'cleared_before_id'> & {
    activity_ms: number;
  };

export type RecommendationRow = ChatRow & { members_count: number; common: number };

export interface ChatStats {
  subscribers: number;
  posts: number;
  views: number;
  comments: number;
}

export interface ChatMeta {
  id: number;
  title: string | null;
  description: string | null;
  intro_text: string | null;
  is_public: number;
  comments_moderation_enabled: number;
  disable_copy: number;
  disable_screenshots: number;
}

export interface NewChat {
  kind: DialogKind;
  title: string | null;
  description?: string | null;
  introText?: string | null;
  avatarUrl?: string | null;
  isPublic?: boolean;
  ownerId: number | null;
  directKey?: string | null;
  now?: number;
}

/** The key of two users' direct chat, the same whichever of them comes first. */
export function directKey(a: number, b: number): string {
  return a < b ? `${a}:${b}` : `${b}:${a}`;
}

export class ChatStore {
  private readonly s;
  private readonly members: MemberStore;

  constructor(readonly db: Database.Database) {
    const p = (sql: string) => db.prepare(sql);
    this.members = memberStore(db);
    this.s = {
      chat: p('SELECT * FROM chats WHERE id = ?'),
      insertChat: p(
        `INSERT INTO chats (kind, title, description, intro_text, avatar_url, is_public, owner_id, direct_key, created_at_ms)
         VALUES (@kind, @title, @description, @intro_text, @avatar_url, @is_public, @owner_id, @direct_key, @created_at_ms)`,
      ),
      setSlug: p('UPDATE chats SET public_slug = ? WHERE id = ?'),
      directByKey: p('SELECT * FROM chats WHERE direct_key = ?'),
      // Ordered and cut in the query: only the dialogs answered are built in full.
      dialogsOf: p(
        `SELECT c.*, m.role, m.is_pinned, m.mute_until_ms, m.blocked, m.archived, m.last_read_message_id, m.cleared_before_id,
                COALESCE((SELECT x.created_at_ms FROM messages x INDEXED BY messages_visible
                           WHERE x.chat_id = c.id AND x.id > m.cleared_before_id AND x.deleted_at IS NULL
                           ORDER BY x.id DESC LIMIT 1), c.created_at_ms) AS activity_ms
           FROM chat_members m JOIN chats c ON c.id = m.chat_id
          WHERE m.user_id = ? AND m.hidden = 0
          ORDER BY m.is_pinned DESC, activity_ms DESC, c.id DESC
          LIMIT ?`,
      ),
      chatsCreatedSince: p(`SELECT COUNT(*) AS n FROM chats WHERE owner_id = ? AND kind IN ('group', 'channel') AND created_at_ms > ?`),
      updateMeta: p(
        `UPDATE chats SET title = @title, description = @description, intro_text = @intro_text, is_public = @is_public,
           comments_moderation_enabled = @comments_moderation_enabled, disable_copy = @disable_copy,
           disable_screenshots = @disable_screenshots WHERE id = @id`,
      ),
      setAvatar: p('UPDATE chats SET avatar_url = ? WHERE id = ?'),
      recommendations: p(
        `SELECT c.*, (SELECT COUNT(*) FROM chat_members x WHERE x.chat_id = c.id) AS members_count,
                (SELECT COUNT(*) FROM chat_members a JOIN chat_members b ON a.user_id = b.user_id
                  WHERE a.chat_id = c.id AND b.chat_id = ?) AS common
           FROM chats c
          WHERE c.kind = ? AND c.is_public = 1 AND c.id != ?
            AND NOT EXISTS (SELECT 1 FROM chat_members mm WHERE mm.chat_id = c.id AND mm.user_id = ?)
          ORDER BY common DESC, members_count DESC, c.id DESC LIMIT 10`,
      ),
      stats: p(
        `SELECT (SELECT COUNT(*) FROM chat_members WHERE chat_id = @id) AS subscribers,
                (SELECT COUNT(*) FROM messages WHERE chat_id = @id AND deleted_at IS NULL) AS posts,
                (SELECT COUNT(*) FROM message_views v JOIN messages m ON m.id = v.message_id WHERE m.chat_id = @id) AS views,
                (SELECT COUNT(*) FROM messages WHERE chat_id = @discussion AND deleted_at IS NULL) AS comments`,
      ),
      deleteChat: p('DELETE FROM chats WHERE id = ?'),
    };
  }

  chat(id: number): ChatRow | null {
    return (this.s.chat.get(id) as ChatRow | undefined) ?? null;
  }

  /** Makes a chat; groups and channels get their public slug ("g12", "c7") at once. */
  createChat(input: NewChat): number {
    const now = input.now ?? Date.now();
    const id = Number(
      this.s.insertChat.run({
        kind: input.kind,
        title: input.title,
        description: input.description ?? null,
        intro_text: input.introText ?? null,
        avatar_url: input.avatarUrl ?? null,
        is_public: input.isPublic ? 1 : 0,
        owner_id: input.ownerId,
        direct_key: input.directKey ?? null,
        created_at_ms: now,
      }).lastInsertRowid,
    );
    if (input.kind !== 'direct') this.s.setSlug.run(`${input.kind === 'channel' ? 'c' : 'g'}${id}`, id);
    return id;
  }

  /** The direct chat of two users, made on first use when `create`. */
  directChat(a: number, b: number, create: boolean): ChatRow | null {
    const key = directKey(a, b);
    const found = this.s.directByKey.get(key) as ChatRow | undefined;
    if (found || !create) return found ?? null;
    return this.db.transaction(() => {
      const id = this.createChat({ kind: 'direct', title: null, ownerId: null, directKey: key });
      this.members.addMember(id, a, 'member');
      this.members.addMember(id, b, 'member');
      return this.chat(id)!;
    })();
  }

  /** The other member of a direct chat. */
  directPeer(chat: ChatRow, me: number): number | null {
    if (!chat.direct_key) return null;
    const [a, b] = chat.direct_key.split(':').map(Number);
    return a === me ? b : b === me ? a : null;
  }

  /** The first `limit` dialogs of the user's list: pinned first, then by last activity. */
  dialogsOf(userId: number, limit: number): DialogListRow[] {
    return this.s.dialogsOf.all(userId, limit) as DialogListRow[];
  }

  /** Groups and channels the user made (and still owns) since `since` (ms). */
  chatsCreatedSince(ownerId: number, since: number): number {
    return (this.s.chatsCreatedSince.get(ownerId, since) as { n: number }).n;
  }

  updateMeta(meta: ChatMeta): void {
    this.s.updateMeta.run(meta);
  }

  setAvatar(chatId: number, url: string | null): void {
    this.s.setAvatar.run(url, chatId);
  }

  /** Public chats of the kind the viewer is not in, by members shared with `chatId`. */
  recommendations(chatId: number, kind: 'group' | 'channel', viewer: number): RecommendationRow[] {
    return this.s.recommendations.all(chatId, kind, chatId, viewer) as RecommendationRow[];
  }

  stats(chatId: number, discussionId: number | null): ChatStats {
    return this.s.stats.get({ id: chatId, discussion: discussionId ?? -1 }) as ChatStats;
  }

  deleteChat(chatId: number): void {
    this.s.deleteChat.run(chatId);
  }
}

/** One chat store per database. */
export const chatStore = onePerDatabase((db) => new ChatStore(db));
