import { afterEach, describe, expect, it } from 'vitest';
import { dayKey, dayLabel, formatListTime, formatMessageTime, formatShortTime } from './time';

// Local times: the functions work on the local calendar, whatever the machine's time zone.
const now = new Date(2026, 2, 10, 15, 30);
const at = (month: number, day: number, hour: number, minute: number) => new Date(2026, month, day, hour, minute).getTime();

describe('formatListTime and formatShortTime', () => {
  it.each([
    ['today, early', at(2, 10, 9, 5), '09:05', '09:05'],
    ['today, midnight', at(2, 10, 0, 0), '00:00', '00:00'],
    ['yesterday, last minute', at(2, 9, 23, 59), 'Вчера', '09.03'],
    ['yesterday, first minute', at(2, 9, 0, 0), 'Вчера', '09.03'],
    ['two days ago', at(2, 8, 23, 59), '08.03', '08.03'],
    ['last year', new Date(2025, 2, 10, 9, 5).getTime(), '10.03', '10.03'],
    ['a date text', new Date(2026, 2, 7, 10, 0).toISOString(), '07.03', '07.03'],
    ['zero', 0, '', ''],
    ['empty text', '', '', ''],
    ['invalid text', 'вчера', '', ''],
    ['null', null, '', ''],
  ])('%s', (_name, value, list, short) => {
    expect(formatListTime(value, now)).toBe(list);
    expect(formatShortTime(value, now)).toBe(short);
  });

  it('says "Вчера" across a month boundary', () => {
    expect(formatListTime(new Date(2026, 1, 28, 20, 0), new Date(2026, 2, 1, 8, 0))).toBe('Вчера');
    expect(formatListTime(new Date(2025, 11, 31, 20, 0), new Date(2026, 0, 1, 0, 1))).toBe('Вчера');
  });
});

describe('formatMessageTime', () => {
  it('gives hour and minute, two digits each', () => {
    expect(formatMessageTime(at(2, 1, 7, 3))).toBe('07:03');
    expect(formatMessageTime(at(2, 1, 14, 5))).toBe('14:05');
    expect(formatMessageTime('nonsense')).toBe('');
  });
});

describe('day separators', () => {
  it('label today, yesterday and older days', () => {
    expect(dayLabel(at(2, 10, 0, 1), now)).toBe('Сегодня');
    expect(dayLabel(at(2, 9, 23, 0), now)).toBe('Вчера');
    expect(dayLabel(at(2, 7, 12, 0), now)).toBe('7 марта');
    expect(dayKey(at(2, 7, 12, 0))).toBe('2026-3-7');
  });
});

describe('calendar days across a daylight-saving change', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ['the day after clocks go forward (23 hours long)', new Date(2026, 2, 30, 10, 0), new Date(2026, 2, 29, 12, 0)],
    ['the day after clocks go back (25 hours long)', new Date(2026, 9, 26, 10, 0), new Date(2026, 9, 25, 12, 0)],
  ])('yesterday is "Вчера" on %s', (_name, nowAt, yesterdayAt) => {
    process.env.TZ = 'Europe/Berlin';
    const today = new Date(nowAt.getFullYear(), nowAt.getMonth(), nowAt.getDate(), 10, 0);
    const yesterday = new Date(yesterdayAt.getFullYear(), yesterdayAt.getMonth(), yesterdayAt.getDate(), 0, 30);
    expect(dayLabel(yesterday, today)).toBe('Вчера');
    expect(formatListTime(yesterday, today)).toBe('Вчера');
    expect(dayLabel(today, today)).toBe('Сегодня');
  });
});
