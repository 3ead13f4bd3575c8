// Pages of a history by message id: the newest page, the page older than a message, the page newer
// than one, and the page centred on one. A cursor is a position in the order of ids, not a lookup:
// an id of no message, or of a message elsewhere, gives the same page as any id between the same
// neighbours, so a page never tells anything about messages outside its own history.

export type HistoryCursor = { before: number } | { after: number } | { around: number };

/** The two queries every page is built from; both answer oldest first. */
export interface PageQueries<T> {
  /** The newest `limit` messages with an id below `id`. */
  olderThan(id: number, limit: number): T[];
  /** The oldest `limit` messages with an id of at least `id`. */
  fromOn(id: number, limit: number): T[];
}

/**
 * The page a cursor names, oldest first: up to `limit` messages. A page around a message holds up to
 * half the limit (rounded down) older than it, and the rest from it on.
 */
export function pageAt<T>(queries: PageQueries<T>, cursor: HistoryCursor, limit: number): T[] {
  if ('before' in cursor) return queries.olderThan(cursor.before, limit);
  if ('after' in cursor) return queries.fromOn(cursor.after + 1, limit);
  const older = Math.floor(limit / 2);
  return [...queries.olderThan(cursor.around, older), ...queries.fromOn(cursor.around, limit - older)];
}
