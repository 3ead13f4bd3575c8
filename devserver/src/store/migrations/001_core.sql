-- Accounts, sessions, devices and bans.
CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  login TEXT NOT NULL UNIQUE,
  key_hash TEXT NOT NULL,
  id_new TEXT NOT NULL UNIQUE,
  name TEXT,
  otchestvo TEXT,
  familia TEXT,
  about TEXT,
  birthday TEXT,
  avatar_url TEXT,
  accepted_eula_version TEXT,
  is_demo INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_fingerprint TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);

-- Every device an account was registered on or signed in from.
CREATE TABLE device_accounts (
  fingerprint TEXT NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT,
  model TEXT,
  brend TEXT,
  vos TEXT,
  registered INTEGER NOT NULL DEFAULT 0,
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  PRIMARY KEY (fingerprint, user_id)
);

CREATE TABLE device_bans (
  fingerprint TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  banned_at TEXT NOT NULL,
  until_at TEXT
);

-- Direct chats, groups and channels.
CREATE TABLE chats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('direct', 'group', 'channel')),
  title TEXT,
  description TEXT,
  intro_text TEXT,
  avatar_url TEXT,
  is_public INTEGER NOT NULL DEFAULT 0,
  public_slug TEXT UNIQUE,
  disable_copy INTEGER NOT NULL DEFAULT 0,
  disable_screenshots INTEGER NOT NULL DEFAULT 0,
  comments_moderation_enabled INTEGER NOT NULL DEFAULT 0,
  discussion_group_id INTEGER,
  owner_id INTEGER,
  direct_key TEXT UNIQUE,
  created_at_ms INTEGER NOT NULL
);

CREATE TABLE chat_members (
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  permissions_json TEXT,
  joined_at_ms INTEGER NOT NULL,
  last_read_message_id INTEGER NOT NULL DEFAULT 0,
  cleared_before_id INTEGER NOT NULL DEFAULT 0,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  mute_until_ms INTEGER,
  blocked INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (chat_id, user_id)
);
CREATE INDEX chat_members_user ON chat_members(user_id);

CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  sender_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  text TEXT,
  file_url TEXT,
  filename TEXT,
  mime TEXT,
  size INTEGER,
  preview_url TEXT,
  thumb_url TEXT,
  anim_url TEXT,
  duration_sec REAL,
  media_json TEXT,
  reply_to_id INTEGER,
  reply_preview_json TEXT,
  forward_from_id TEXT,
  forward_from_name TEXT,
  forward_from_avatar_url TEXT,
  invite_json TEXT,
  tmp_id TEXT,
  encrypted INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  updated_at TEXT,
  deleted_at TEXT,
  pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX messages_chat ON messages(chat_id, id);

CREATE TABLE message_views (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL,
  PRIMARY KEY (message_id, user_id)
);

CREATE TABLE invite_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  token TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL CHECK (type IN ('permanent', 'one_time', 'limited', 'approval')),
  usage_limit INTEGER,
  uses_count INTEGER NOT NULL DEFAULT 0,
  requires_approval INTEGER NOT NULL DEFAULT 0,
  discussion_ttl_sec INTEGER,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  revoked_at TEXT
);
CREATE INDEX invite_links_chat ON invite_links(chat_id);

CREATE TABLE join_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  link_id INTEGER,
  status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'rejected')),
  discussion_ttl_sec INTEGER,
  created_at TEXT NOT NULL,
  decided_at TEXT,
  decided_by INTEGER
);
CREATE UNIQUE INDEX join_requests_pending ON join_requests(chat_id, user_id) WHERE status = 'pending';
