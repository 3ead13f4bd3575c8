import { describe, expect, it } from 'vitest';
import type { SessionMarks } from './paneContext';
import {
  archiveCount,
  fallbackDialog,
  kindLine,
  rowStickerUrl,
  selectionSummary,
  storyEntryView,
  storyStatus,
  visibleRows,
  type ListFilters,
} from './listRules';
import { dialog, NOW } from './testing/fakeWorkspace';

const noMarks: SessionMarks = { pin: {}, mute: {}, block: {} };
const base: ListFilters = { archive: false, kind: 'all', unreadOnly: false, pinnedOnly: false, search: '' };

const list = [
  dialog({ id: '1', title: 'Анна', lastTs: 100 }),
  dialog({ id: '2', kind: 'group', title: 'Команда', members: '1,7,42', lastTs: 300, unread: 3 }),
  dialog({ id: '3', kind: 'channel', title: 'Новости', lastTs: 200, isPinned: true }),
  dialog({ id: '4', kind: 'secret', title: 'ID 4', lastTs: 400 }),
  dialog({ id: '5', title: 'Борис', subtitle: 'Привет, как дела', lastTs: 50, muteUntilMs: NOW + 1000 }),
  dialog({ id: '6', title: 'Старый', lastTs: 500, archived: true }),
  dialog({ id: '7', title: 'Был в муте', lastTs: 10, muteUntilMs: NOW - 1 }),
];
const ids = (rows: { id: string }[]) => rows.map((r) => r.id).join(',');

describe('visible rows', () => {
  it.each<[string, Partial<ListFilters>, SessionMarks, string]>([
    ['main list: pinned first, then newest; muted and archived left out', {}, noMarks, '3,4,2,1,7'],
    ['archive layer: muted (server) and archived', { archive: true }, noMarks, '6,5'],
    ['kind filter', { kind: 'group' }, noMarks, '2'],
    ['unread only', { unreadOnly: true }, noMarks, '2'],
    ['pinned only', { pinnedOnly: true }, noMarks, '3'],
    ['search by member id', { search: ' 42 ' }, noMarks, '2'],
    ['search in subtitle, any case, inside the archive', { archive: true, search: 'КАК' }, noMarks, '5'],
    ['session pin mark pins', {}, { ...noMarks, pin: { 'direct:1': true } }, '3,1,4,2,7'],
    ['session pin mark unpins a server pin', {}, { ...noMarks, pin: { 'channel:3': false } }, '4,2,3,1,7'],
    ['session mute mark moves into the archive', { archive: true }, { ...noMarks, mute: { 'direct:1': true } }, '6,1,5'],
    ['session unmute overrides the server mute', {}, { ...noMarks, mute: { 'direct:5': false } }, '3,4,2,1,5,7'],
    ['a mark of a same-id dialog of another kind does not count', {}, { ...noMarks, pin: { 'group:1': true } }, '3,4,2,1,7'],
    ['nothing passes', { kind: 'channel', unreadOnly: true }, noMarks, ''],
  ])('%s', (_name, filters, marks, expected) => {
    expect(ids(visibleRows(list, { ...base, ...filters }, marks, NOW))).toBe(expected);
  });

  it('keeps list order for equal keys', () => {
    const twins = [dialog({ id: 'b', lastTs: 5 }), dialog({ id: 'a', lastTs: 5 })];
    expect(ids(visibleRows(twins, base, noMarks, NOW))).toBe('b,a');
  });

  it('counts muted and archived dialogs for the archive shortcut', () => {
    expect(archiveCount(list, noMarks, NOW)).toBe(2);
    expect(archiveCount(list, { ...noMarks, mute: { 'direct:1': true, 'direct:5': false } }, NOW)).toBe(2);
  });

  it('falls back to the first dialog outside the archive', () => {
    expect(fallbackDialog([list[5], list[0]])?.id).toBe('1');
    expect(fallbackDialog([])).toBeNull();
  });
});

describe('selection summary', () => {
  const keys = (...k: string[]) => new Set(k);
  it('leaves secret dialogs out and reads the combined marks', () => {
    const s = selectionSummary(list, keys('secret:4', 'channel:3', 'direct:5'), { ...noMarks, block: { 'channel:3': true } }, NOW);
    expect(ids(s.dialogs)).toBe('3,5');
    expect(s.allMuted).toBe(false);
    expect(s.allBlocked).toBe(false);
    expect(s.anyUnpinned).toBe(true);
  });

  it('only secret dialogs: nothing selected, no flag set', () => {
    const s = selectionSummary(list, keys('secret:4'), noMarks, NOW);
    expect(s).toEqual({ dialogs: [], allBlocked: false, allMuted: false, anyUnpinned: false });
  });

  it('all muted and all blocked need every one', () => {
    const s = selectionSummary(
      list,
      keys('direct:5', 'direct:1'),
      { pin: {}, mute: { 'direct:1': true }, block: { 'direct:1': true, 'direct:5': true } },
      NOW,
    );
    expect(s.allMuted).toBe(true);
    expect(s.allBlocked).toBe(true);
  });
});

describe('story strip', () => {
  it.each([
    [[], true, 'обновляем...'],
    [[], false, 'пока пусто'],
    [[{ user_id: 1 }, { user_id: 2 }], true, '2 в ленте'],
  ])('status %#', (feed, loading, text) => {
    expect(storyStatus(feed, loading)).toBe(text);
  });

  it.each([
    [
      { user_id: 1, is_self: true, stories_count: 0, has_active_stories: false },
      { label: 'Моя история', badge: null, ring: false },
    ],
    [
      { user_id: 1, is_self: true, stories_count: 1, has_active_stories: true },
      { label: 'Мои истории', badge: 1, ring: false },
    ],
    [
      { user_id: 1, is_self: true, stories_count: 3, has_active_stories: true, unviewed_count: 1 },
      { label: 'Мои истории • 3', badge: 3, ring: true },
    ],
    [
      { user_id: 2, name: 'Вера', unviewed_count: 2, stories_count: 5 },
      { label: 'Вера', badge: 2, ring: true },
    ],
    [
      { user_id: 2, name: 'Вера', unviewed_count: 0 },
      { label: 'Вера', badge: null, ring: false },
    ],
  ])('entry %#', (entry, view) => {
    expect(storyEntryView(entry)).toEqual(view);
  });
});

describe('row sticker preview', () => {
  it.each([
    [{ subtitleKind: 'sticker', subtitleMediaUrl: 'https://s/a.TGS' }, 'https://s/a.TGS'],
    [{ subtitleKind: 'sticker', subtitleMediaUrl: null, subtitlePreviewUrl: 'https://s/b.json?v=1' }, 'https://s/b.json?v=1'],
    [{ subtitleKind: 'sticker', subtitleMediaUrl: 'https://s/a.webp', subtitlePreviewUrl: 'https://s/b.json' }, null],
    [{ subtitleKind: 'image', subtitleMediaUrl: 'https://s/a.json' }, null],
  ])('%#', (fields, url) => {
    expect(rowStickerUrl(dialog({ id: '1', ...fields }))).toBe(url);
  });
});

describe('kind line', () => {
  it.each<[string, Parameters<typeof kindLine>[0], string]>([
    ['a group counts its members, not their ids', { kind: 'group', members: '1,2,3,4,5,6' }, 'ГРУППА • 6 участников'],
    ['one member', { kind: 'group', members: '7' }, 'ГРУППА • 1 участник'],
    ['empty parts are no members', { kind: 'group', members: ' ,7,,9, ' }, 'ГРУППА • 2 участника'],
    [
      'a channel counts subscribers',
      { kind: 'channel', members: Array.from({ length: 21 }, (_, i) => i + 1).join(',') },
      'КАНАЛ • 21 подписчик',
    ],
    ['no members known', { kind: 'channel', members: '' }, 'КАНАЛ • 0 подписчиков'],
    ['a secret chat shows its kind alone', { kind: 'secret', members: '7,9' }, 'SECRET'],
    ['a direct chat has no kind line', { kind: 'direct', members: '7,9' }, ''],
  ])('%s', (_name, row, expected) => {
    expect(kindLine(row)).toBe(expected);
  });
});
