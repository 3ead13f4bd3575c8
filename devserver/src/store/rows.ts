// The row shapes the user, chat, member and message stores share, as SQLite returns them.
// Types only (and the role names a member column takes): no store imports another's rows through it.

export type DialogKind = 'direct' | 'group' | 'channel';

export const ROLES = ['owner', 'admin', 'moderator', 'editor', 'member', 'viewer'] as const;
export type Role = (typeof ROLES)[number];

export interface UserCardRow {
  id: number;
  login: string;
  id_new: string;
  name: string | null;
  avatar_url: string | null;
}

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

export type NewMessage = Omit<MessageRow, 'id' | 'updated_at' | 'deleted_at' | 'pinned'>;
