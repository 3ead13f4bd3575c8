-- Stories: short-lived posts (picture, video or text on a gradient) and who has viewed them.
CREATE TABLE stories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('image', 'video', 'text')),
  file_url TEXT,
  preview_url TEXT,
  thumb_url TEXT,
  width INTEGER,
  height INTEGER,
  duration_sec REAL,
  caption TEXT NOT NULL DEFAULT '',
  text_content TEXT NOT NULL DEFAULT '',
  background_start TEXT,
  background_end TEXT,
  created_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL
);
CREATE INDEX stories_user ON stories(user_id, expires_at_ms);

CREATE TABLE story_views (
  story_id INTEGER NOT NULL REFERENCES stories(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  viewed_at_ms INTEGER NOT NULL,
  PRIMARY KEY (story_id, user_id)
);
