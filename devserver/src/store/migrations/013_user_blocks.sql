-- A block is a relation between two users: it outlives the direct chat it was set in.
CREATE TABLE user_blocks (
  blocker_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  blocked_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (blocker_id, blocked_id)
);
CREATE INDEX user_blocks_blocked ON user_blocks(blocked_id);

-- Blocks set so far as a flag on a direct chat membership become relations.
INSERT OR IGNORE INTO user_blocks (blocker_id, blocked_id, created_at_ms)
SELECT m.user_id, p.user_id, CAST(strftime('%s', 'now') AS INTEGER) * 1000
  FROM chat_members m
  JOIN chats c ON c.id = m.chat_id AND c.kind = 'direct'
  JOIN chat_members p ON p.chat_id = m.chat_id AND p.user_id != m.user_id
 WHERE m.blocked = 1;
