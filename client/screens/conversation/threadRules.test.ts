import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DialogInfo } from '../../messaging/dialogInfo';
import type { DialogKind } from '../../messaging/dialogs';
import { message } from './testing/messages';
import { makeMediaItem as mediaItem } from '../../testing/messageFixtures';
import {
  bubbleMedia,
  destroyExpired,
  floatingDayLabel,
  followsBottomOnResize,
  isNearBottom,
  messageMenuEntries,
  nextDestruction,
  pinnedSummary,
  renderItems,
  saveName,
  searchCounterText,
  secretSessionChip,
  shouldScrollToBottom,
  statusLine,
  visibleMessages,
} from './threadRules';

const at = (month: number, day: number, hour: number, minute = 0) => new Date(2026, month, day, hour, minute).getTime();

describe('visible messages and the search counter', () => {
  const thread = [
    message({ id: 'a', text: 'Привет, Мир' }),
    message({ id: 'b', text: '📎 отчёт.pdf', kind: 'doc', fileName: 'Отчёт.PDF' }),
    message({ id: 'c', text: 'ничего', senderName: 'Мирон' }),
    message({ id: 'd', text: 'мир скрыт' }),
  ];
  const hidden = new Set(['d']);

  it.each([
    ['empty query shows all but hidden', '', ['a', 'b', 'c']],
    ['blank query counts as empty', '   ', ['a', 'b', 'c']],
    ['case-insensitive over text and sender', ' МИР ', ['a', 'c']],
    ['the file name counts', 'отчёт.pdf', ['b']],
    ['text, file name and sender joined by single spaces', 'pdf оля', ['b']],
    ['no match', 'zzz', []],
  ])('%s', (_name, query, ids) => {
    expect(visibleMessages(thread, hidden, query).map((m) => m.id)).toEqual(ids);
  });

  it.each([
    ['', 3, 'Введите текст'],
    ['  ', 0, 'Введите текст'],
    ['мир', 2, '2 совпадения'],
    ['zzz', 0, '0 совпадений'],
  ])('counter for %j with %i matches', (query, count, text) => {
    expect(searchCounterText(query, count)).toBe(text);
  });
});

describe('day separators', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  const labels = (ids: { id: string; createdAt: number }[], now: Date) =>
    renderItems(
      ids.map((m) => message(m)),
      now,
    ).map((item) => (item.type === 'message' ? item.message.id : `[${item.label}]`));

  it('puts one separator before the first message of each local day, around midnight', () => {
    const now = new Date(2026, 2, 10, 9, 0);
    const items = labels(
      [
        { id: 'old', createdAt: at(2, 7, 18) },
        { id: 'late', createdAt: at(2, 9, 23, 59) },
        { id: 'midnight', createdAt: at(2, 10, 0, 0) },
        { id: 'morning', createdAt: at(2, 10, 8, 30) },
      ],
      now,
    );
    expect(items).toEqual(['[7 марта]', 'old', '[Вчера]', 'late', '[Сегодня]', 'midnight', 'morning']);
  });

  it('an empty thread has no items', () => {
    expect(renderItems([], new Date())).toEqual([]);
  });

  it.each([
    ['clocks go forward (the day before is 23 hours long)', 2, 29, 30],
    ['clocks go back (the day before is 25 hours long)', 9, 25, 26],
  ])('yesterday stays "Вчера" on the day after %s', (_name, month, yesterday, today) => {
    process.env.TZ = 'Europe/Berlin';
    const now = new Date(2026, month, today, 0, 30);
    const items = labels(
      [
        { id: 'y-early', createdAt: new Date(2026, month, yesterday, 0, 10).getTime() },
        { id: 'y-late', createdAt: new Date(2026, month, yesterday, 23, 50).getTime() },
        { id: 't', createdAt: new Date(2026, month, today, 0, 5).getTime() },
      ],
      now,
    );
    expect(items).toEqual(['[Вчера]', 'y-early', 'y-late', '[Сегодня]', 't']);
  });
});

describe('pinned bar', () => {
  it.each([
    ['nothing pinned', [message({ id: 'a' })], null],
    ['a deleted pin does not count', [message({ id: 'a', pinned: true, deletedAt: '2026-03-10T10:00:00Z' })], null],
    [
      'the last pinned in thread order, with the count',
      [message({ id: 'a', pinned: true, text: 'первый' }), message({ id: 'b', pinned: true, text: 'второй' }), message({ id: 'c' })],
      { id: 'b', text: 'второй', count: 2 },
    ],
    [
      'falls back to the file name',
      [message({ id: 'a', pinned: true, text: '', fileName: 'f.zip' })],
      { id: 'a', text: 'f.zip', count: 1 },
    ],
    ['then to "Сообщение"', [message({ id: 'a', pinned: true, text: '' })], { id: 'a', text: 'Сообщение', count: 1 }],
  ])('%s', (_name, thread, expected) => {
    expect(pinnedSummary(thread)).toEqual(expected);
  });
});

describe('header status line', () => {
  const info = (fields: Partial<DialogInfo>): DialogInfo =>
    ({ id: '5', kind: 'group', members: [], channel_stats: null, ...fields }) as DialogInfo;
  const members = (n: number) => Array.from({ length: n }, (_, i) => ({ id: String(i) })) as unknown as DialogInfo['members'];

  it.each<[string, DialogKind, DialogInfo | null, boolean, string]>([
    ['direct, typing', 'direct', null, true, 'печатает...'],
    ['direct, idle', 'direct', null, false, 'был(а) недавно'],
    ['group without info', 'group', null, false, 'Группа • 0 участников'],
    ['group with its info', 'group', info({ members: members(3) }), false, 'Группа • 3 участника'],
    ["group with another dialog's info", 'group', info({ id: '6', members: members(3) }), false, 'Группа • 0 участников'],
    ["group with a channel's info of the same id", 'group', info({ kind: 'channel', members: members(3) }), false, 'Группа • 0 участников'],
    [
      'channel: subscriber total first',
      'channel',
      info({ kind: 'channel', members: members(2), channel_stats: { subscribers: { total: 40 } } }),
      false,
      'Канал • 40 подписчиков',
    ],
    ['channel: else its members', 'channel', info({ kind: 'channel', members: members(2) }), false, 'Канал • 2 подписчика'],
    ['secret', 'secret', null, true, 'Секретный диалог'],
  ])('%s', (_name, kind, dialogInfo, typing, expected) => {
    expect(statusLine({ id: '5', kind }, dialogInfo, typing)).toBe(expected);
  });
});

describe('media in a bubble', () => {
  const five = ['1', '2', '3', '4', '5'].map((n) => mediaItem({ file_url: `https://srv.test/uploads/${n}.jpg` }));

  it.each([
    ['a picture', message({ id: 'm', kind: 'image', fileUrl: 'https://s/a.jpg' }), { type: 'picture', url: 'https://s/a.jpg' }],
    [
      'a gif through its animation address',
      message({ id: 'm', kind: 'gif', animUrl: 'https://s/a.gif' }),
      { type: 'picture', url: 'https://s/a.gif' },
    ],
    [
      'an animated sticker (any case)',
      message({ id: 'm', kind: 'sticker', fileUrl: 'https://s/a.TGS' }),
      { type: 'sticker', url: 'https://s/a.TGS' },
    ],
    [
      'a still sticker is a picture',
      message({ id: 'm', kind: 'sticker', fileUrl: 'https://s/a.webp' }),
      { type: 'picture', url: 'https://s/a.webp' },
    ],
    [
      'a video with its poster',
      message({ id: 'm', kind: 'video', fileUrl: 'https://s/v.mp4', previewUrl: 'https://s/p.jpg' }),
      { type: 'video', url: 'https://s/v.mp4', poster: 'https://s/p.jpg' },
    ],
    ['an audio', message({ id: 'm', kind: 'audio', fileUrl: 'https://s/a.ogg' }), { type: 'audio', url: 'https://s/a.ogg' }],
    [
      'a document without a name',
      message({ id: 'm', kind: 'doc', fileUrl: 'https://s/f' }),
      { type: 'doc', url: 'https://s/f', label: 'Файл' },
    ],
    [
      'a closed secret photo',
      message({ id: 'm', kind: 'image', secretNeedsOpen: true }),
      { type: 'secret', kind: 'image', label: 'Секретное фото' },
    ],
    [
      'a closed secret file keeps its name',
      message({ id: 'm', kind: 'doc', secretNeedsOpen: true, fileName: 'a.txt' }),
      { type: 'secret', kind: 'doc', label: 'a.txt' },
    ],
    ['a picture without an address', message({ id: 'm', kind: 'image' }), { type: 'none' }],
    ['an unknown kind', message({ id: 'm', kind: 'poll', fileUrl: 'https://s/x' }), { type: 'none' }],
    ['an album of items without files', message({ id: 'm', kind: 'album', media: [mediaItem({ file_url: '' })] }), { type: 'none' }],
  ])('%s', (_name, msg, expected) => {
    expect(bubbleMedia(msg)).toEqual(expected);
  });

  it('an album shows the first four items with files and counts the rest', () => {
    const media = [mediaItem({ file_url: '' }), ...five];
    const shown = bubbleMedia(message({ id: 'm', kind: 'album', media }));
    expect(shown.type === 'album' && shown.grid.tiles.map((t) => t.file_url)).toEqual(five.slice(0, 4).map((t) => t.file_url));
    expect(shown.type === 'album' && shown.grid.more).toBe(1);
  });
});

describe('secret session chip', () => {
  it.each([
    ['sess-12345', 'SC-345'],
    ['a7b', 'SC-007'],
    ['no digits', 'SC-000'],
    ['', 'SC-000'],
    [undefined, 'SC-000'],
  ])('%j gives %s', (id, chip) => {
    expect(secretSessionChip(id)).toBe(chip);
  });
});

describe('message menu', () => {
  const labels = (msg: ReturnType<typeof message>, kind: DialogKind = 'group') => messageMenuEntries(msg, kind).map((e) => e.label);

  it.each<[string, ReturnType<typeof message>, DialogKind, string[]]>([
    [
      "someone else's text",
      message({ id: 'm' }),
      'group',
      ['Ответить', 'Скопировать', 'Переслать', 'Закрепить', 'Скрыть у себя', 'Удалить у всех'],
    ],
    [
      'own pinned picture',
      message({ id: 'm', mine: true, pinned: true, kind: 'image', fileUrl: 'https://s/a.jpg' }),
      'direct',
      ['Ответить', 'Изменить', 'Скопировать', 'Переслать', 'Снять закреп', 'Открыть медиа', 'Сохранить', 'Скрыть у себя', 'Удалить у всех'],
    ],
    ['own deleted message', message({ id: 'm', mine: true, deletedAt: '2026-03-10T10:00:00Z' }), 'direct', ['Ответить', 'Скопировать']],
    [
      'in a secret dialog there is no edit, no forward, no pin and no delete for everyone',
      message({ id: 'm', mine: true }),
      'secret',
      ['Ответить', 'Скопировать', 'Скрыть у себя'],
    ],
    [
      'a secret picture can be opened and saved but not forwarded',
      message({ id: 'm', kind: 'image', fileUrl: 'blob:qir/1' }),
      'secret',
      ['Ответить', 'Скопировать', 'Открыть медиа', 'Сохранить', 'Скрыть у себя'],
    ],
    [
      'an own forward cannot be edited',
      message({ id: 'm', mine: true, forwardFromId: '5', forwardFromName: 'Оля' }),
      'group',
      ['Ответить', 'Скопировать', 'Переслать', 'Закрепить', 'Скрыть у себя', 'Удалить у всех'],
    ],
  ])('%s', (_name, msg, kind, expected) => {
    expect(labels(msg, kind)).toEqual(expected);
  });

  it('marks only the delete entry as dangerous', () => {
    expect(
      messageMenuEntries(message({ id: 'm' }), 'group')
        .filter((e) => e.danger)
        .map((e) => e.action),
    ).toEqual(['delete']);
  });

  it.each([
    [message({ id: '9', fileName: 'a.png', kind: 'image' }), 'a.png'],
    [message({ id: '9', kind: 'video' }), 'video_9'],
    [message({ id: '9', kind: '' }), 'media_9'],
  ])('saves under %#', (msg, name) => {
    expect(saveName(msg)).toBe(name);
  });
});

describe('self-destructing secret media', () => {
  const now = 1_000_000;
  const gone = (kind: string, destroyAt: number, extra = {}) =>
    message({
      id: `${kind}-${destroyAt}`,
      kind,
      fileUrl: 'blob:qir/1',
      previewUrl: 'https://s/p.jpg',
      secretNeedsOpen: true,
      secretDestroyAtTs: destroyAt,
      ...extra,
    });

  it('finds the earliest destruction still to come', () => {
    expect(nextDestruction([gone('image', now - 5), gone('image', now + 900), gone('doc', now + 300), message({ id: 'x' })], now)).toBe(
      now + 300,
    );
    expect(nextDestruction([gone('image', now - 5)], now)).toBeNull();
  });

  it('destroys what has passed, releases local addresses once, and leaves the rest', () => {
    const release = vi.fn();
    const thread = [gone('doc', now), gone('image', now - 1), gone('video', now + 1)];
    const next = destroyExpired(thread, now, release);
    expect(next.map((m) => [m.text, m.fileUrl, m.previewUrl, m.secretNeedsOpen])).toEqual([
      ['Секретный файл уничтожен', null, null, false],
      ['Секретное медиа уничтожено', null, null, false],
      [thread[2].text, 'blob:qir/1', 'https://s/p.jpg', true],
    ]);
    expect(release).toHaveBeenCalledTimes(2);
    expect(release).toHaveBeenCalledWith('blob:qir/1');
    expect(destroyExpired(next, now + 0, release)).toBe(next);
  });
});

describe('scrolling', () => {
  it.each([
    [{ scrollHeight: 1000, scrollTop: 500, clientHeight: 445 }, true],
    [{ scrollHeight: 1000, scrollTop: 500, clientHeight: 444 }, false],
    [{ scrollHeight: 300, scrollTop: 0, clientHeight: 400 }, true],
  ])('near the bottom: %j → %s', (metrics, near) => {
    expect(isNearBottom(metrics)).toBe(near);
  });

  it.each([
    ['another dialog always starts at the bottom', { dialogKey: 'group:1', count: 50 }, { dialogKey: 'direct:1', count: 3 }, false, true],
    ['a new message while following the bottom', { dialogKey: 'group:1', count: 5 }, { dialogKey: 'group:1', count: 6 }, true, true],
    ['a new message while scrolled up', { dialogKey: 'group:1', count: 5 }, { dialogKey: 'group:1', count: 6 }, false, false],
    ['fewer messages (a hide) never jumps', { dialogKey: 'group:1', count: 5 }, { dialogKey: 'group:1', count: 4 }, true, false],
  ])('%s', (_name, last, current, stick, toBottom) => {
    expect(shouldScrollToBottom(last, current, stick)).toBe(toBottom);
  });

  const seen = { scrollHeight: 5000, scrollTop: 4600, clientHeight: 400 };
  it.each([
    ['content grew under a view at the bottom', true, seen, { scrollHeight: 5300, scrollTop: 4600, clientHeight: 400 }, true],
    [
      'a view at the bottom that the user left by 120 px before its scroll event came',
      true,
      seen,
      { scrollHeight: 5300, scrollTop: 4480, clientHeight: 400 },
      false,
    ],
    ['a small move that stays within 56 px', true, seen, { scrollHeight: 5000, scrollTop: 4560, clientHeight: 400 }, true],
    [
      'the area grew by 150 px (an attachment preview gone after a send) and the browser pulled the offset back',
      true,
      seen,
      { scrollHeight: 5000, scrollTop: 4450, clientHeight: 550 },
      true,
    ],
    [
      'the area grew and the user also scrolled up before the event came',
      true,
      seen,
      { scrollHeight: 5000, scrollTop: 4300, clientHeight: 550 },
      false,
    ],
    ['a view that was not following', false, seen, { scrollHeight: 5000, scrollTop: 4600, clientHeight: 400 }, false],
  ])('after a size change: %s', (_name, stick, before, now, follows) => {
    expect(followsBottomOnResize(stick, before, now)).toBe(follows);
  });

  it.each([
    ['no separators', [], ''],
    ['the first separator names the label even below the reach', [{ label: 'A', top: 300 }], 'A'],
    [
      'later separators within 72 px take over',
      [
        { label: 'A', top: -400 },
        { label: 'B', top: -10 },
        { label: 'C', top: 72 },
        { label: 'D', top: 200 },
      ],
      'C',
    ],
    [
      'stops at the first one lower than 72 px',
      [
        { label: 'A', top: -400 },
        { label: 'B', top: 73 },
        { label: 'C', top: 500 },
      ],
      'A',
    ],
  ])('floating day label: %s', (_name, separators, label) => {
    expect(floatingDayLabel(separators)).toBe(label);
  });
});
