-- The messages of a chat that are not deleted. The dialog list reads each chat's last visible
-- message, its activity time and the unread count from this index alone, so its cost does not grow
-- with the deleted messages a chat holds.
CREATE INDEX messages_visible ON messages(chat_id, id) WHERE deleted_at IS NULL;
-- The replies of a message: their quotes end when it is deleted.
CREATE INDEX messages_replies ON messages(reply_to_id) WHERE reply_to_id IS NOT NULL;
