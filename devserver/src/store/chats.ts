// Chats, members and messages: the queries of the dialog, membership and message routes and the demo.
// SQL lives here, all of it in prepared statements.
import type Database from 'better-sqlite3';
import { UserStore } from './users';

export type DialogKind = 'direct' | 'group' | 'channel';

export const ROLES = ['owner', 'admin', 'moderator', 'editor', 'member', 'viewer'] as const;
export type Role = (typeof ROLES)[number];
export const PERMISSION_FLAGS = ['can_manage_members', 'can_invite_users', 'can_edit_chat'] as const;
export type Permissions = Partial<Record<(typeof PERMISSION_FLAGS)[number], boolean>>;

export interface ChatRow {
  id: number;
  kind: DialogKind;
  title: string | null;
  description: string | null;
  intro_text: string | null;
  avatar_url: string | null;
  is_public: number;
  public_slug: string | null;
  disable_copy: number;
  disable_screenshots: number;
  comments_moderation_enabled: number;
  discussion_group_id: number | null;
  owner_id: number | null;
  direct_key: string | null;
  created_at_ms: number;
}

export interface MemberRow {
  chat_id: number;
  user_id: number;
  role: Role;
  permissions_json: string | null;
  last_read_message_id: number;
  cleared_before_id: number;
  is_pinned: number;
  mute_until_ms: number | null;
  blocked: number;
  archived: number;
  hidden: number;
}

export interface MessageRow {
  id: number;
  chat_id: number;
  sender_id: number;
  kind: string;
  text: string | null;
  file_url: string | null;
  filename: string | null;
  mime: string | null;
  size: number | null;
  preview_url: string | null;
  thumb_url: string | null;
  anim_url: string | null;
  duration_sec: number | null;
  media_json: string | null;
  reply_to_id: number | null;
  reply_preview_json: string | null;
  forward_from_id: string | null;
  forward_from_name: string | null;
  forward_from_avatar_url: string | null;
  invite_json: string | null;
  tmp_id: string | null;
  encrypted: number;
  created_at_ms: number;
  updated_at: string | null;
  deleted_at: string | null;
  pinned: number;
}

export interface UserCardRow {
  id: number;
  login: string;
  id_new: string;
  name: string | null;
  avatar_url: string | null;
}

export type NewMessage = Omit<MessageRow, 'id' | 'updated_at' | 'deleted_at' | 'pinned'>;

/** One entry of a user's dialog list: the chat, the user's own marks, and its last activity. */
export type DialogListRow = ChatRow &
  Pick<MemberRow, 'role' | 'is_pinned' | 'mute_until_ms' | 'blocked' | 'archived' | 'last_read_message_id' | 'cleared_before_id'> & {
    activity_ms: number;
  };

export interface MemberCardRow extends UserCardRow {
  role: Role;
  permissions_json: string | null;
}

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

/** The fields an edit replaces, and when it was made. */
export type MessageEdit = Pick<
  MessageRow,
  'id' | 'text' | 'kind' | 'file_url' | 'filename' | 'mime' | 'size' | 'preview_url' | 'thumb_url' | 'duration_sec'
> & { updated_at: string };

export function parsePermissions(json: string | null): Permissions {
  if (!json) return {};
  try {
    const p = JSON.parse(json) as Record<string, unknown>;
    const out: Permissions = {};
    for (const f of PERMISSION_FLAGS) if (p[f] === true) out[f] = true;
    return out;
  } catch {
    return {};
  }
}

export function canManageMembers(m: MemberRow): boolean {
  return m.role === 'owner' || m.role === 'admin' || parsePermissions(m.permissions_json).can_manage_members === true;
}

export function canInvite(m: MemberRow): boolean {
  const p = parsePermissions(m.permissions_json);
  return m.role === 'owner' || m.role === 'admin' || p.can_invite_users === true || p.can_edit_chat === true;
}

export function canEditChat(m: MemberRow): boolean {
  return m.role === 'owner' || m.role === 'admin' || parsePermissions(m.permissions_json).can_edit_chat === true;
}

/** Who may write: everyone in direct chats and groups but viewers; in channels owner, admins, editors. */
export function canPost(kind: DialogKind, role: Role): boolean {
  if (kind === 'channel') return role === 'owner' || role === 'admin' || role === 'editor';
  return role !== 'viewer';
}

/** Who may pin or delete other people's messages. */
export function canModerate(kind: DialogKind, role: Role): boolean {
  if (kind === 'direct') return false;
  if (kind === 'channel') return role === 'owner' || role === 'admin' || role === 'editor';
  return role === 'owner' || role === 'admin' || role === 'moderator';
}

export function directKey(a: number, b: number): string {
  return a < b ? `${a}:${b}` : `${b}:${a}`;
}

/** The room a dialog's messages carry in `chanel`, for a given recipient of a direct message. */
export function roomOf(chat: ChatRow, directRecipient?: number): string {
  if (chat.kind === 'group') return `chat:${chat.id}`;
  if (chat.kind === 'channel') return `channel:${chat.id}`;
  return `user:${directRecipient ?? ''}`;
}

export function displayName(u: { login: string; name: string | null }): string {
  return u.name && u.name.trim() !== '' ? u.name : u.login;
}

function parseJson(text: string | null): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export class ChatStore {
  private readonly s;
  private readonly users: UserStore;

  constructor(readonly db: Database.Database) {
    const p = (sql: string) => db.prepare(sql);
    this.users = new UserStore(db);
    this.s = {
      chat: p('SELECT * FROM chats WHERE id = ?'),
      member: p('SELECT * FROM chat_members WHERE chat_id = ? AND user_id = ?'),
      memberIds: p('SELECT user_id FROM chat_members WHERE chat_id = ? ORDER BY joined_at_ms, user_id'),
      memberCount: p('SELECT COUNT(*) AS n FROM chat_members WHERE chat_id = ?'),
      insertChat: p(
        `INSERT INTO chats (kind, title, description, intro_text, avatar_url, is_public, owner_id, direct_key, created_at_ms)
         VALUES (@kind, @title, @description, @intro_text, @avatar_url, @is_public, @owner_id, @direct_key, @created_at_ms)`,
      ),
      setSlug: p('UPDATE chats SET public_slug = ? WHERE id = ?'),
      // A new member starts with everything before the join read.
      insertMember: p(
        `INSERT INTO chat_members (chat_id, user_id, role, joined_at_ms, last_read_message_id)
         VALUES (@chat, @user, @role, @now, COALESCE((SELECT MAX(id) FROM messages WHERE chat_id = @chat), 0))
         ON CONFLICT(chat_id, user_id) DO UPDATE SET archived = 0, hidden = 0`,
      ),
      removeMember: p('DELETE FROM chat_members WHERE chat_id = ? AND user_id = ?'),
      directByKey: p('SELECT * FROM chats WHERE direct_key = ?'),
      insertMessage: p(
        `INSERT INTO messages (chat_id, sender_id, kind, text, file_url, filename, mime, size, preview_url, thumb_url,
           anim_url, duration_sec, media_json, reply_to_id, reply_preview_json, forward_from_id, forward_from_name,
           forward_from_avatar_url, invite_json, tmp_id, encrypted, created_at_ms)
         VALUES (@chat_id, @sender_id, @kind, @text, @file_url, @filename, @mime, @size, @preview_url, @thumb_url,
           @anim_url, @duration_sec, @media_json, @reply_to_id, @reply_preview_json, @forward_from_id, @forward_from_name,
           @forward_from_avatar_url, @invite_json, @tmp_id, @encrypted, @created_at_ms)`,
      ),
      message: p('SELECT * FROM messages WHERE id = ?'),
      memberRole: p(
        `SELECT m.role FROM chat_members m JOIN chats c ON c.id = m.chat_id
          WHERE m.user_id = ? AND c.id = ? AND c.kind = ?`,
      ),
      // Ordered and cut in the query: only the dialogs answered are built in full.
      dialogsOf: p(
        `SELECT c.*, m.role, m.is_pinned, m.mute_until_ms, m.blocked, m.archived, m.last_read_message_id, m.cleared_before_id,
                COALESCE((SELECT x.created_at_ms FROM messages x
                           WHERE x.chat_id = c.id AND x.id > m.cleared_before_id AND x.deleted_at IS NULL
                           ORDER BY x.id DESC LIMIT 1), c.created_at_ms) AS activity_ms
           FROM chat_members m JOIN chats c ON c.id = m.chat_id
          WHERE m.user_id = ? AND m.hidden = 0
          ORDER BY m.is_pinned DESC, activity_ms DESC, c.id DESC
          LIMIT ?`,
      ),
      chatsCreatedSince: p(`SELECT COUNT(*) AS n FROM chats WHERE owner_id = ? AND kind IN ('group', 'channel') AND created_at_ms > ?`),
      lastVisible: p(`SELECT * FROM messages WHERE chat_id = ? AND id > ? AND deleted_at IS NULL ORDER BY id DESC LIMIT 1`),
      unread: p(
        `SELECT COUNT(*) AS n FROM messages
          WHERE chat_id = ? AND id > ? AND sender_id != ? AND deleted_at IS NULL`,
      ),
      memberCards: p(
        `SELECT u.id, u.login, u.id_new, u.name, u.avatar_url, m.role, m.permissions_json
           FROM chat_members m JOIN users u ON u.id = m.user_id
          WHERE m.chat_id = ? ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 ELSE 2 END, m.joined_at_ms, u.id`,
      ),
      updateMeta: p(
        `UPDATE chats SET title = @title, description = @description, intro_text = @intro_text, is_public = @is_public,
           comments_moderation_enabled = @comments_moderation_enabled, disable_copy = @disable_copy,
           disable_screenshots = @disable_screenshots WHERE id = @id`,
      ),
      setAvatar: p('UPDATE chats SET avatar_url = ? WHERE id = ?'),
      setRole: p('UPDATE chat_members SET role = ?, permissions_json = ? WHERE chat_id = ? AND user_id = ?'),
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
      deleteChat: p('DELETE FROM chats WHERE id = ?'),
      history: p(`SELECT * FROM (SELECT * FROM messages WHERE chat_id = ? AND id > ? ORDER BY id DESC LIMIT ?) ORDER BY id ASC`),
      view: p('INSERT OR IGNORE INTO message_views (message_id, user_id) VALUES (?, ?)'),
      markRead: p(
        `UPDATE chat_members SET last_read_message_id = MAX(last_read_message_id,
           COALESCE((SELECT MAX(id) FROM messages WHERE chat_id = ?), 0)) WHERE chat_id = ? AND user_id = ?`,
      ),
      edit: p(
        `UPDATE messages SET text = @text, kind = @kind, file_url = @file_url, filename = @filename, mime = @mime,
           size = @size, preview_url = @preview_url, thumb_url = @thumb_url, duration_sec = @duration_sec,
           updated_at = @updated_at WHERE id = @id`,
      ),
      pinMessage: p('UPDATE messages SET pinned = ? WHERE id = ?'),
      deleteMessage: p('UPDATE messages SET deleted_at = ? WHERE id = ?'),
      // The newest message `viewer` can see that came from `author` (or forwards theirs) and
      // carries the same file (by its path) or, without a file, the same text.
      forwardSource: p(
        `SELECT x.* FROM messages x
           JOIN chat_members v ON v.chat_id = x.chat_id AND v.user_id = @viewer
          WHERE x.id > v.cleared_before_id AND x.deleted_at IS NULL
            AND (x.sender_id = @authorId OR x.forward_from_id = @author)
            AND (CASE WHEN @file IS NULL THEN x.text = @text
                 ELSE (x.file_url LIKE @fileLike ESCAPE '\\' OR x.anim_url LIKE @fileLike ESCAPE '\\'
                       OR x.media_json LIKE @mediaLike ESCAPE '\\') END)
          ORDER BY x.id DESC LIMIT 1`,
      ),
      unhide: p('UPDATE chat_members SET hidden = 0 WHERE chat_id = ?'),
    };
  }

  chat(id: number): ChatRow | null {
    return (this.s.chat.get(id) as ChatRow | undefined) ?? null;
  }

  member(chatId: number, userId: number): MemberRow | null {
    return (this.s.member.get(chatId, userId) as MemberRow | undefined) ?? null;
  }

  memberIds(chatId: number): number[] {
    return (this.s.memberIds.all(chatId) as Array<{ user_id: number }>).map((r) => r.user_id);
  }

  memberCount(chatId: number): number {
    return (this.s.memberCount.get(chatId) as { n: number }).n;
  }

  user(id: number): UserCardRow | null {
    return this.users.card(id);
  }

  /** The user's role in the chat of that kind, null when not a member (or no such chat). */
  memberRole(userId: number, chatId: number, kind: string): Role | null {
    const row = this.s.memberRole.get(userId, chatId, kind) as { role: Role } | undefined;
    return row ? row.role : null;
  }

  /** The first `limit` dialogs of the user's list: pinned first, then by last activity. */
  dialogsOf(userId: number, limit: number): DialogListRow[] {
    return this.s.dialogsOf.all(userId, limit) as DialogListRow[];
  }

  /** Groups and channels the user made (and still owns) since `since` (ms). */
  chatsCreatedSince(ownerId: number, since: number): number {
    return (this.s.chatsCreatedSince.get(ownerId, since) as { n: number }).n;
  }

  /** The last message after `floor` that is not deleted. */
  lastVisibleMessage(chatId: number, floor: number): MessageRow | null {
    return (this.s.lastVisible.get(chatId, floor) as MessageRow | undefined) ?? null;
  }

  /** Messages of others after `after` that are not deleted. */
  unreadCount(chatId: number, after: number, userId: number): number {
    return (this.s.unread.get(chatId, after, userId) as { n: number }).n;
  }

  /** Members with their user cards: owner, administrators, then the rest, each by joining time. */
  memberCards(chatId: number): MemberCardRow[] {
    return this.s.memberCards.all(chatId) as MemberCardRow[];
  }

  updateMeta(meta: ChatMeta): void {
    this.s.updateMeta.run(meta);
  }

  setAvatar(chatId: number, url: string | null): void {
    this.s.setAvatar.run(url, chatId);
  }

  setRole(chatId: number, userId: number, role: Role, permissionsJson: string | null): void {
    this.s.setRole.run(role, permissionsJson, chatId, userId);
  }

  /** Public chats of the kind the viewer is not in, by members shared with `chatId`. */
  recommendations(chatId: number, kind: 'group' | 'channel', viewer: number): RecommendationRow[] {
    return this.s.recommendations.all(chatId, kind, chatId, viewer) as RecommendationRow[];
  }

  stats(chatId: number, discussionId: number | null): ChatStats {
    return this.s.stats.get({ id: chatId, discussion: discussionId ?? -1 }) as ChatStats;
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

  deleteChat(chatId: number): void {
    this.s.deleteChat.run(chatId);
  }

  /** The last `limit` messages after `after`, oldest first. */
  history(chatId: number, after: number, limit: number): MessageRow[] {
    return this.s.history.all(chatId, after, limit) as MessageRow[];
  }

  markViewed(messageIds: number[], userId: number): void {
    this.db.transaction(() => messageIds.forEach((id) => this.s.view.run(id, userId)))();
  }

  /** Marks everything in the chat read for the user. */
  markRead(chatId: number, userId: number): void {
    this.s.markRead.run(chatId, chatId, userId);
  }

  editMessage(edit: MessageEdit): void {
    this.s.edit.run(edit);
  }

  setMessagePinned(messageId: number, pinned: boolean): void {
    this.s.pinMessage.run(pinned ? 1 : 0, messageId);
  }

  markMessageDeleted(messageId: number, deletedAt: string): void {
    this.s.deleteMessage.run(deletedAt, messageId);
  }

  createChat(input: {
    kind: DialogKind;
    title: string | null;
    description?: string | null;
    introText?: string | null;
    avatarUrl?: string | null;
    isPublic?: boolean;
    ownerId: number | null;
    directKey?: string | null;
    now?: number;
  }): number {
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

  addMember(chatId: number, userId: number, role: Role, now = Date.now()): void {
    this.s.insertMember.run({ chat: chatId, user: userId, role, now });
  }

  removeMember(chatId: number, userId: number): boolean {
    return this.s.removeMember.run(chatId, userId).changes > 0;
  }

  /** The direct chat of two users, made on first use when `create`. */
  directChat(a: number, b: number, create: boolean): ChatRow | null {
    const key = directKey(a, b);
    const found = this.s.directByKey.get(key) as ChatRow | undefined;
    if (found || !create) return found ?? null;
    return this.db.transaction(() => {
      const id = this.createChat({ kind: 'direct', title: null, ownerId: null, directKey: key });
      this.addMember(id, a, 'member');
      this.addMember(id, b, 'member');
      return this.chat(id)!;
    })();
  }

  /** The other member of a direct chat. */
  directPeer(chat: ChatRow, me: number): number | null {
    if (!chat.direct_key) return null;
    const [a, b] = chat.direct_key.split(':').map(Number);
    return a === me ? b : b === me ? a : null;
  }

  insertMessage(m: NewMessage): MessageRow {
    const id = Number(this.s.insertMessage.run(m).lastInsertRowid);
    this.s.unhide.run(m.chat_id);
    return this.message(id)!;
  }

  message(id: number): MessageRow | null {
    return (this.s.message.get(id) as MessageRow | undefined) ?? null;
  }

  /** The message a forward claims to copy, among those `viewer` can see; null when there is none. */
  forwardSource(viewer: number, author: string, file: string | null, text: string | null): MessageRow | null {
    if (file == null && text == null) return null;
    const like = file == null ? null : file.replace(/[\\%_]/g, (c) => `\\${c}`);
    const row = this.s.forwardSource.get({
      viewer,
      author,
      authorId: /^[0-9]{1,15}$/.test(author) ? Number(author) : -1,
      file,
      text,
      fileLike: like == null ? null : `%${like}`,
      mediaLike: like == null ? null : `%${like}%`,
    }) as MessageRow | undefined;
    return row ?? null;
  }

  /** The message object as clients receive it, in history and in realtime events. */
  messageObject(m: MessageRow, chat: ChatRow): Record<string, unknown> {
    const sender = this.user(m.sender_id);
    const to = chat.kind === 'direct' ? this.directPeer(chat, m.sender_id) : chat.id;
    const deleted = m.deleted_at != null;
    return {
      id: String(m.id),
      message_id: String(m.id),
      chat_id: String(chat.id),
      dialog_kind: chat.kind,
      chanel: roomOf(chat, to ?? undefined),
      from: String(m.sender_id),
      sender_id: String(m.sender_id),
      to: to == null ? null : String(to),
      sender_login: sender?.login ?? null,
      sender_name: sender ? displayName(sender) : null,
      sender_avatar_url: sender?.avatar_url ?? null,
      kind: m.kind,
      text: deleted ? null : m.text,
      file_url: deleted ? null : m.file_url,
      filename: deleted ? null : m.filename,
      mime: m.mime,
      size: m.size,
      preview_url: deleted ? null : m.preview_url,
      thumb_url: deleted ? null : m.thumb_url,
      anim_url: deleted ? null : m.anim_url,
      duration_sec: m.duration_sec,
      media: deleted ? null : parseJson(m.media_json),
      reply_to_id: m.reply_to_id == null ? null : String(m.reply_to_id),
      reply_preview: parseJson(m.reply_preview_json),
      forward_from_id: m.forward_from_id,
      forward_from_name: m.forward_from_name,
      forward_from_avatar_url: m.forward_from_avatar_url,
      invite_json: parseJson(m.invite_json),
      tmpId: m.tmp_id,
      created_at_ms: m.created_at_ms,
      created_at: new Date(m.created_at_ms).toISOString(),
      updated_at: m.updated_at,
      edited: m.updated_at != null,
      deleted_at: m.deleted_at,
      pinned: m.pinned === 1,
    };
  }

  /** Rooms a message event of this chat goes to: members' user rooms, plus the dialog room. */
  deliveryRooms(chat: ChatRow): string[] {
    const rooms = this.memberIds(chat.id).map((id) => `user:${id}`);
    if (chat.kind !== 'direct') rooms.push(roomOf(chat));
    return rooms;
  }
}

const stores = new WeakMap<Database.Database, ChatStore>();

/** One store per database, its statements prepared once. */
export function chatStore(db: Database.Database): ChatStore {
  let s = stores.get(db);
  if (!s) {
    s = new ChatStore(db);
    stores.set(db, s);
  }
  return s;
}
