-- The first acknowledgement of each realtime send that carried a client id, so a repeat of the same
-- send (a retry after a lost acknowledgement, a queue replayed after a restart) is answered with it
-- instead of being stored and relayed again. Entries older than a day are pruned as new ones arrive.
CREATE TABLE send_receipts (
  sender_id INTEGER NOT NULL,
  client_id TEXT NOT NULL,
  target TEXT NOT NULL,
  message_id INTEGER NOT NULL,
  ack_json TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (sender_id, client_id)
);
CREATE INDEX send_receipts_age ON send_receipts(created_at_ms);

-- Secret history pages by message id within a session.
CREATE INDEX secret_messages_session_id ON secret_messages(session_id, id);
