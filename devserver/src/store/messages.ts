// Messages of chats: storing, history, the last message and unread count of a dialog, views, edits,
// pins, deletion marks and the messages a user may forward. SQL in prepared statements.
import type Database from 'better-sqlite3';
import { onePerDatabase } from './db';
import { pageAt, type HistoryCursor } from './historyPage';
import { memberStore, type MemberStore } from './members';
import type { MessageRow, NewMessage } from './rows';

/** The fields an edit replaces, and when it was made. */
export type MessageEdit = Pick<
  MessageRow,
  'id' | 'text' | 'kind' | 'file_url' | 'filename' | 'mime' | 'size' | 'preview_url' | 'thumb_url' | 'duration_sec'
> & { updated_at: string };

/** A plain text message with nothing attached, quoted or forwarded. */
export function textMessage(chatId: number, senderId: number, text: string, at: number): NewMessage {
  return {
    chat_id: chatId,
    sender_id: senderId,
    kind: 'text',
    text,
    file_url: null,
    filename: null,
    mime: null,
    size: null,
    preview_url: null,
    thumb_url: null,
    anim_url: null,
    duration_sec: null,
    media_json: null,
    reply_to_id: null,
    reply_preview_json: null,
    forward_from_id: null,
    forward_from_name: null,
    forward_from_avatar_url: null,
    invite_json: null,
    tmp_id: null,
    encrypted: 0,
    created_at_ms: at,
  };
}

export class MessageStore {
  private readonly s;
  private readonly members: MemberStore;

  constructor(readonly db: Database.Database) {
    const p = (sql: string) => db.prepare(sql);
    this.members = memberStore(db);
    this.s = {
      insertMessage: p(
        `INSERT INTO messages (chat_id, sender_id, kind, text, file_url, filename, mime, size, preview_url, thumb_url,
           anim_url, duration_sec, media_json, reply_to_id, reply_preview_json, forward_from_id, forward_from_name,
           forward_from_avatar_url, invite_json, tmp_id, encrypted, created_at_ms)
         VALUES (@chat_id, @sender_id, @kind, @text, @file_url, @filename, @mime, @size, @preview_url, @thumb_url,
           @anim_url, @duration_sec, @media_json, @reply_to_id, @reply_preview_json, @forward_from_id, @forward_from_name,
           @forward_from_avatar_url, @invite_json, @tmp_id, @encrypted, @created_at_ms)`,
      ),
      message: p('SELECT * FROM messages WHERE id = ?'),
      // Through the index of messages not deleted: however many deleted ones a chat holds.
      lastVisible: p(
        `SELECT * FROM messages INDEXED BY messages_visible
          WHERE chat_id = ? AND id > ? AND deleted_at IS NULL ORDER BY id DESC LIMIT 1`,
      ),
      unread: p(
        `SELECT COUNT(*) AS n FROM messages INDEXED BY messages_visible
          WHERE chat_id = ? AND id > ? AND sender_id != ? AND deleted_at IS NULL`,
      ),
      history: p(`SELECT * FROM (SELECT * FROM messages WHERE chat_id = ? AND id > ? ORDER BY id DESC LIMIT ?) ORDER BY id ASC`),
      olderThan: p(
        `SELECT * FROM (SELECT * FROM messages WHERE chat_id = ? AND id > ? AND id < ? ORDER BY id DESC LIMIT ?) ORDER BY id ASC`,
      ),
      fromOn: p('SELECT * FROM messages WHERE chat_id = ? AND id > ? AND id >= ? ORDER BY id ASC LIMIT ?'),
      view: p('INSERT OR IGNORE INTO message_views (message_id, user_id) VALUES (?, ?)'),
      edit: p(
        `UPDATE messages SET text = @text, kind = @kind, file_url = @file_url, filename = @filename, mime = @mime,
           size = @size, preview_url = @preview_url, thumb_url = @thumb_url, duration_sec = @duration_sec,
           updated_at = @updated_at WHERE id = @id`,
      ),
      pinMessage: p('UPDATE messages SET pinned = ? WHERE id = ?'),
      deleteMessage: p('UPDATE messages SET deleted_at = ? WHERE id = ?'),
      // Replies of a deleted message quote it no more; the quoted sender's name stays.
      endQuotes: p(
        `UPDATE messages SET reply_preview_json = json_object('text', @text, 'senderName', json_extract(reply_preview_json, '$.senderName'))
          WHERE reply_to_id = @id`,
      ),
      // Whether a message not deleted (but `except`) carries a file, by the end of its address.
      fileInUse: p(
        `SELECT 1 FROM messages WHERE id != @except AND deleted_at IS NULL AND (
            file_url LIKE @suffix ESCAPE '\\' OR preview_url LIKE @suffix ESCAPE '\\' OR thumb_url LIKE @suffix ESCAPE '\\'
            OR anim_url LIKE @suffix ESCAPE '\\' OR media_json LIKE @inside ESCAPE '\\') LIMIT 1`,
      ),
      // A message `viewer` can read: in a chat of theirs, after what they cleared, not deleted.
      readable: p(
        `SELECT x.* FROM messages x
           JOIN chat_members v ON v.chat_id = x.chat_id AND v.user_id = ?
          WHERE x.id = ? AND x.id > v.cleared_before_id AND x.deleted_at IS NULL`,
      ),
    };
  }

  /** Stores a message; the chat shows again for members who had hidden it. */
  insertMessage(m: NewMessage): MessageRow {
    const id = Number(this.s.insertMessage.run(m).lastInsertRowid);
    this.members.unhideAll(m.chat_id);
    return this.message(id)!;
  }

  message(id: number): MessageRow | null {
    return (this.s.message.get(id) as MessageRow | undefined) ?? null;
  }

  /** The last message after `floor` that is not deleted. */
  lastVisibleMessage(chatId: number, floor: number): MessageRow | null {
    return (this.s.lastVisible.get(chatId, floor) as MessageRow | undefined) ?? null;
  }

  /** Messages of others after `after` that are not deleted. */
  unreadCount(chatId: number, after: number, userId: number): number {
    return (this.s.unread.get(chatId, after, userId) as { n: number }).n;
  }

  /** The last `limit` messages after `after`, oldest first. */
  history(chatId: number, after: number, limit: number): MessageRow[] {
    return this.s.history.all(chatId, after, limit) as MessageRow[];
  }

  /** The page a cursor names among the messages after `after`, oldest first. */
  historyPage(chatId: number, after: number, cursor: HistoryCursor, limit: number): MessageRow[] {
    return pageAt(
      {
        olderThan: (id, n) => this.s.olderThan.all(chatId, after, id, n) as MessageRow[],
        fromOn: (id, n) => this.s.fromOn.all(chatId, after, id, n) as MessageRow[],
      },
      cursor,
      limit,
    );
  }

  markViewed(messageIds: number[], userId: number): void {
    this.db.transaction(() => messageIds.forEach((id) => this.s.view.run(id, userId)))();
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

  /** Makes the replies of a deleted message quote `text` instead of it. */
  endQuotes(messageId: number, text: string): void {
    this.s.endQuotes.run({ id: messageId, text });
  }

  /** Whether a message not deleted, other than `except`, carries the file of that path. */
  fileInUse(publicPath: string, except: number): boolean {
    const escaped = publicPath.replace(/[\\%_]/g, (c) => `\\${c}`);
    return this.s.fileInUse.get({ except, suffix: `%${escaped}`, inside: `%${escaped}%` }) !== undefined;
  }

  /** The message with that id when `viewer` can read it (the source of a forward), else null. */
  readableMessage(viewer: number, id: number): MessageRow | null {
    return (this.s.readable.get(viewer, id) as MessageRow | undefined) ?? null;
  }
}

/** One message store per database. */
export const messageStore = onePerDatabase((db) => new MessageStore(db));
