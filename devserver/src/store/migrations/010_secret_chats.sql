-- End-to-end encrypted secret chats: device keys, paired sessions, ciphertext messages, read marks.
CREATE TABLE secret_device_keys (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  public_key TEXT NOT NULL,
  algorithm TEXT NOT NULL,
  registered_at_ms INTEGER NOT NULL,
  PRIMARY KEY (user_id, device_id)
);
CREATE INDEX secret_device_keys_recent ON secret_device_keys(user_id, registered_at_ms);

-- One session per pair of users; user_lo < user_hi. Each side is bound to one device and its key.
CREATE TABLE secret_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_lo INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  user_hi INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_lo TEXT NOT NULL DEFAULT '',
  key_lo TEXT NOT NULL DEFAULT '',
  device_hi TEXT NOT NULL DEFAULT '',
  key_hi TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 2,
  last_index INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  UNIQUE (user_lo, user_hi),
  CHECK (user_lo < user_hi)
);

CREATE TABLE secret_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES secret_sessions(id) ON DELETE CASCADE,
  session_version INTEGER NOT NULL,
  msg_index INTEGER NOT NULL,
  sender_id INTEGER NOT NULL,
  receiver_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ciphertext TEXT NOT NULL,
  nonce TEXT NOT NULL,
  aad TEXT NOT NULL,
  blob_file_url TEXT,
  client_msg_id TEXT,
  self_destruct_sec INTEGER,
  media_opened_at_ms INTEGER,
  media_destroy_at_ms INTEGER,
  created_at_ms INTEGER NOT NULL,
  UNIQUE (session_id, msg_index)
);
CREATE UNIQUE INDEX secret_messages_client_id ON secret_messages(session_id, sender_id, client_msg_id)
  WHERE client_msg_id IS NOT NULL;

CREATE TABLE secret_read_marks (
  session_id INTEGER NOT NULL REFERENCES secret_sessions(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL,
  up_to_index INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (session_id, user_id)
);
