-- When a session was last used (ms): sessions unused for 90 days end, and the account's sessions
-- list shows it. Existing sessions count as used when they were made.
ALTER TABLE sessions ADD COLUMN last_used_at_ms INTEGER;
UPDATE sessions SET last_used_at_ms = CAST(strftime('%s', created_at) AS INTEGER) * 1000;

-- Logins of deleted accounts, held so nobody takes over a name people know at once.
CREATE TABLE held_logins (
  login TEXT PRIMARY KEY,
  released_at_ms INTEGER NOT NULL
);

-- Members removed from a group or channel who may not come back through its invite links.
CREATE TABLE chat_bans (
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  banned_at_ms INTEGER NOT NULL,
  PRIMARY KEY (chat_id, user_id)
);

-- Bans of accounts themselves (besides those of devices).
CREATE TABLE user_bans (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  reason TEXT NOT NULL,
  banned_at TEXT NOT NULL,
  until_at TEXT
);
