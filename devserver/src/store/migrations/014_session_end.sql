-- A session ended by a device ban stays on record, so its next request can be told why.
ALTER TABLE sessions ADD COLUMN ended_at TEXT;
CREATE INDEX sessions_device ON sessions(device_fingerprint);
