// A stored message as clients receive it, in history and in realtime events, and the rooms its
// events go to.
import type Database from 'better-sqlite3';
import { chatStore } from '../store/chats';
import { memberStore } from '../store/members';
import type { ChatRow, MessageRow } from '../store/rows';
import { UserStore } from '../store/users';
import { displayName, roomOf } from './names';

function parseJson(text: string | null): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Builds message objects and delivery rooms from one database's stores. */
export function messageWire(db: Database.Database) {
  const chats = chatStore(db);
  const members = memberStore(db);
  const users = new UserStore(db);

  /** The message object as clients receive it; a deleted message keeps no text, file or media. */
  function messageObject(m: MessageRow, chat: ChatRow): Record<string, unknown> {
    const sender = users.card(m.sender_id);
    const to = chat.kind === 'direct' ? chats.directPeer(chat, m.sender_id) : chat.id;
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
  function deliveryRooms(chat: ChatRow): string[] {
    const rooms = members.memberIds(chat.id).map((id) => `user:${id}`);
    if (chat.kind !== 'direct') rooms.push(roomOf(chat));
    return rooms;
  }

  return { messageObject, deliveryRooms };
}
