import { describe, expect, it } from 'vitest';
import type { Dialog } from '../../messaging/dialogs';
import { makeDialog } from '../../testing/testFixtures';
import { infoFacts, inviteTypeName, inviteUsage, membersHeading, statusLine } from './infoLabels';
import { makeInfo, makeMember } from './testing/infoFixtures';

const dialog = (partial: Partial<Dialog> = {}): Dialog => makeDialog({ kind: 'group', title: 'Группа', ...partial });

describe('texts of the panel', () => {
  it.each([
    [dialog({ kind: 'group' }), { members: Array.from({ length: 30 }, (_, i) => makeMember(String(i))) }, 'Группа • 30 участников'],
    [
      dialog({ kind: 'channel' }),
      { members: [makeMember('1')], channel_stats: { subscribers: { total: 120 } } },
      'Канал • 120 подписчиков',
    ],
    [dialog({ kind: 'channel' }), { members: [makeMember('1'), makeMember('2')], channel_stats: null }, 'Канал • 2 подписчика'],
    [dialog({ kind: 'secret' }), {}, 'Секретный диалог'],
  ])('status line of a %#', (d, partial, expected) => {
    expect(statusLine(d, makeInfo(d, partial))).toBe(expected);
  });

  const members = (n: number) => Array.from({ length: n }, (_, i) => makeMember(String(i)));
  it.each([
    ['a group', dialog({ kind: 'group' }), { members: members(3) }, '3 участника'],
    [
      'a channel listing all of them',
      dialog({ kind: 'channel' }),
      { members: members(21), channel_stats: { subscribers: { total: 21 } } },
      '21 подписчик',
    ],
    [
      'a channel listing some',
      dialog({ kind: 'channel' }),
      { members: members(2), channel_stats: { subscribers: { total: 21 } } },
      '21 подписчик • в списке 2',
    ],
    ['a channel without statistics', dialog({ kind: 'channel' }), { members: members(5), channel_stats: null }, '5 подписчиков'],
  ])('the member heading of %s counts what the status line counts', (_name, d, partial, expected) => {
    const info = makeInfo(d, partial);
    expect(membersHeading(d, info)).toBe(expected);
    expect(statusLine(d, info)).toContain(expected.split(' • ')[0]);
  });

  it('a direct dialog reads the typing label, else "был(а) недавно"', () => {
    expect(statusLine(dialog({ kind: 'direct' }), null, 'печатает...')).toBe('печатает...');
    expect(statusLine(dialog({ kind: 'direct' }), null)).toBe('был(а) недавно');
  });

  it('a direct dialog has the private, allowing facts and no comment line', () => {
    expect(infoFacts(dialog({ kind: 'direct' }), null)).toEqual([
      ['Тип', 'Диалог'],
      ['Доступ', 'Приватный'],
      ['Копирование', 'Разрешено'],
      ['Скриншоты', 'Разрешены'],
    ]);
  });

  it('a channel adds the comment moderation fact', () => {
    const d = dialog({ kind: 'channel' });
    const facts = infoFacts(
      d,
      makeInfo(d, { is_public: true, disable_copy: true, disable_screenshots: true, comments_moderation_enabled: true }),
    );
    expect(facts).toEqual([
      ['Тип', 'Канал'],
      ['Доступ', 'Публичный'],
      ['Копирование', 'Запрещено'],
      ['Скриншоты', 'Запрещены'],
      ['Комментарии', 'С модерацией'],
    ]);
  });

  it.each([
    [{ uses_count: 2, usage_limit: 5, requires_approval: false }, '2/5'],
    [{ uses_count: 1, usage_limit: null, requires_approval: false }, '1 использ.'],
    [{ uses_count: 0, usage_limit: null, requires_approval: true }, '0 использ. • заявка'],
  ])('invite usage %#', (l, expected) => {
    expect(inviteUsage(l)).toBe(expected);
  });

  it.each([
    ['permanent', 'Постоянная'],
    ['one_time', 'Одноразовая'],
    ['limited', 'С лимитом'],
    ['approval', 'С заявкой'],
    ['', 'Постоянная'],
    ['weekly', 'Постоянная'],
  ])('invite link kind %j reads %s', (type, name) => {
    expect(inviteTypeName(type)).toBe(name);
  });
});
