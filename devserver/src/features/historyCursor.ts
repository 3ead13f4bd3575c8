// The cursor of a history request: `before_id`, `after_id` or `around_id`, at most one of them.
import { HttpError, parseId } from '../context';
import type { HistoryCursor } from '../store/historyPage';

const CURSOR_PARAMS = [
  ['before_id', 'before'],
  ['after_id', 'after'],
  ['around_id', 'around'],
] as const;

/** The cursor the query names; null for the newest page. Two cursors or a value that is no id: 400 bad_cursor. */
export function cursorParam(query: Record<string, string | undefined>): HistoryCursor | null {
  const given = CURSOR_PARAMS.filter(([param]) => query[param] !== undefined && query[param] !== '');
  if (given.length === 0) return null;
  if (given.length > 1) throw new HttpError(400, 'bad_cursor');
  const [param, key] = given[0];
  const id = parseId(query[param]);
  if (id == null) throw new HttpError(400, 'bad_cursor');
  return { [key]: id } as HistoryCursor;
}
