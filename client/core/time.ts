// Russian display times. Every function takes `now` so tests can pin the clock.

/**
 * A Russian date formatter made on first use: making one loads the locale's data, which the start of
 * the interface (the sign-in card) never needs.
 */
export function russianDateFormat(options: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let made: Intl.DateTimeFormat | null = null;
  return () => (made ??= new Intl.DateTimeFormat('ru-RU', options));
}

const clock = russianDateFormat({ hour: '2-digit', minute: '2-digit' });
const dayMonth = russianDateFormat({ day: '2-digit', month: '2-digit' });
const dayLongMonth = russianDateFormat({ day: 'numeric', month: 'long' });

/**
 * The moment a stored time value names: a number is milliseconds since the epoch, a Date is itself,
 * anything else is parsed as a date text. Empty, zero and invalid values give null.
 */
export function toDate(value: unknown): Date | null {
  if (value === null || value === undefined || value === '' || value === 0) return null;
  let date: Date;
  if (value instanceof Date) date = new Date(value.getTime());
  else if (typeof value === 'number') date = new Date(value);
  else date = new Date(String(value));
  return Number.isNaN(date.getTime()) ? null : date;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function previousLocalDay(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
}

/** Hour and minute, two digits each ("14:05"); empty for a value that names no moment. */
export function formatMessageTime(value: unknown): string {
  const date = toDate(value);
  return date ? clock().format(date) : '';
}

const YESTERDAY = 'Вчера';

/** Time today, "Вчера" for the previous calendar day, else day and month ("07.03"). */
export function formatListTime(value: unknown, now: Date = new Date()): string {
  const date = toDate(value);
  if (!date) return '';
  if (sameLocalDay(date, now)) return clock().format(date);
  if (sameLocalDay(date, previousLocalDay(now))) return YESTERDAY;
  return dayMonth().format(date);
}

/** Like formatListTime without the "Вчера" case. */
export function formatShortTime(value: unknown, now: Date = new Date()): string {
  const date = toDate(value);
  if (!date) return '';
  return sameLocalDay(date, now) ? clock().format(date) : dayMonth().format(date);
}

/** Local calendar day of a moment as "year-month-day" (month 1 to 12, no padding). */
export function dayKey(value: Date | number): string {
  const date = new Date(typeof value === 'number' ? value : value.getTime());
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

/** Day separator label: "Сегодня", "Вчера", else the day and the long month name ("7 марта"). */
export function dayLabel(value: Date | number, now: Date = new Date()): string {
  const date = new Date(typeof value === 'number' ? value : value.getTime());
  // Calendar comparison: a day next to a daylight-saving change is 23 or 25 hours long.
  if (sameLocalDay(date, now)) return 'Сегодня';
  if (sameLocalDay(date, previousLocalDay(now))) return YESTERDAY;
  return dayLongMonth().format(date);
}
