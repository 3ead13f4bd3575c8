// Stories and their view marks. A story lives 24 hours; expired ones are never listed.
import type Database from 'better-sqlite3';

export const STORY_LIFETIME_MS = 24 * 60 * 60 * 1000;

export interface StoryRow {
  id: number;
  user_id: number;
  kind: 'image' | 'video' | 'text';
  file_url: string | null;
  preview_url: string | null;
  thumb_url: string | null;
  width: number | null;
  height: number | null;
  duration_sec: number | null;
  caption: string;
  text_content: string;
  background_start: string | null;
  background_end: string | null;
  created_at_ms: number;
  expires_at_ms: number;
}

export interface StoryWithViews extends StoryRow {
  is_viewed: number;
  viewers_count: number;
}

export type NewStory = Omit<StoryRow, 'id' | 'created_at_ms' | 'expires_at_ms'>;

export interface FeedRow {
  user_id: number;
  stories_count: number;
  unviewed_count: number;
  latest_at_ms: number;
}

export class StoryStore {
  private readonly s;

  constructor(db: Database.Database) {
    const withViews = `SELECT s.*,
        EXISTS (SELECT 1 FROM story_views v WHERE v.story_id = s.id AND v.user_id = @viewer) AS is_viewed,
        (SELECT count(*) FROM story_views v WHERE v.story_id = s.id) AS viewers_count
      FROM stories s`;
    this.s = {
      insert: db.prepare(
        `INSERT INTO stories (user_id, kind, file_url, preview_url, thumb_url, width, height, duration_sec, caption,
           text_content, background_start, background_end, created_at_ms, expires_at_ms)
         VALUES (@user_id, @kind, @file_url, @preview_url, @thumb_url, @width, @height, @duration_sec, @caption,
           @text_content, @background_start, @background_end, @created_at_ms, @expires_at_ms)`,
      ),
      ofUser: db.prepare(`${withViews} WHERE s.user_id = @user AND s.expires_at_ms > @now ORDER BY s.created_at_ms, s.id`),
      active: db.prepare('SELECT * FROM stories WHERE id = ? AND expires_at_ms > ?'),
      feed: db.prepare(
        `SELECT s.user_id, count(*) AS stories_count,
                sum(CASE WHEN s.user_id != @viewer AND NOT EXISTS
                      (SELECT 1 FROM story_views v WHERE v.story_id = s.id AND v.user_id = @viewer) THEN 1 ELSE 0 END)
                  AS unviewed_count,
                max(s.created_at_ms) AS latest_at_ms
           FROM stories s WHERE s.expires_at_ms > @now GROUP BY s.user_id`,
      ),
      view: db.prepare('INSERT OR IGNORE INTO story_views (story_id, user_id, viewed_at_ms) VALUES (?, ?, ?)'),
      activeCount: db.prepare('SELECT count(*) AS n FROM stories WHERE user_id = ? AND expires_at_ms > ?'),
      purge: db.prepare('DELETE FROM stories WHERE expires_at_ms <= ?'),
    };
  }

  add(story: NewStory, now = Date.now()): number {
    const info = this.s.insert.run({ ...story, created_at_ms: now, expires_at_ms: now + STORY_LIFETIME_MS });
    return Number(info.lastInsertRowid);
  }

  /** A user's stories that have not expired, oldest first, with the viewer's view marks. */
  ofUser(user: number, viewer: number, now = Date.now()): StoryWithViews[] {
    return this.s.ofUser.all({ user, viewer, now }) as StoryWithViews[];
  }

  active(id: number, now = Date.now()): StoryRow | null {
    return (this.s.active.get(id, now) as StoryRow | undefined) ?? null;
  }

  /** One row per user with stories that have not expired. */
  feed(viewer: number, now = Date.now()): FeedRow[] {
    return this.s.feed.all({ viewer, now }) as FeedRow[];
  }

  markViewed(storyId: number, userId: number, now = Date.now()): void {
    this.s.view.run(storyId, userId, now);
  }

  activeCount(user: number, now = Date.now()): number {
    return (this.s.activeCount.get(user, now) as { n: number }).n;
  }

  /** Drops stories that expired before `now` with their view marks. */
  purgeExpired(now = Date.now()): number {
    return this.s.purge.run(now).changes;
  }
}
