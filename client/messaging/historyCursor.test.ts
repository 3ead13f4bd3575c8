import { describe, expect, it } from 'vitest';
import { cursorQuery, type HistoryCursor } from './records';
import { secretServerId } from './secret';

describe('history cursors on the wire', () => {
  it.each<[string, HistoryCursor | undefined, Record<string, string>]>([
    ['no cursor: the newest page', undefined, {}],
    ['older than a message', { beforeId: '41', limit: 100 }, { before_id: '41', limit: '100' }],
    ['newer than a message', { afterId: '41' }, { after_id: '41' }],
    ['around a message', { aroundId: '41', limit: 60 }, { around_id: '41', limit: '60' }],
    ['only one cursor goes out', { beforeId: '1', afterId: '2', aroundId: '3' }, { before_id: '1' }],
  ])('%s', (_name, cursor, query) => {
    expect(cursorQuery(cursor)).toEqual(query);
  });

  it('secret records page by the server id behind their "secret:" prefix', () => {
    expect(cursorQuery({ beforeId: 'secret:17', limit: 200 }, secretServerId)).toEqual({ before_id: '17', limit: '200' });
    expect(secretServerId('17')).toBe('17');
  });
});
