// What loading the interface's scripts costs before anything is shown: no work that only a later
// screen needs. Making a date formatter loads the locale's data, so none is made on loading.
import { afterEach, describe, expect, it, vi } from 'vitest';

const RealDateTimeFormat = Intl.DateTimeFormat;

/** Counts the date formatters made; each is a real one. */
function countFormatters() {
  return vi.spyOn(Intl, 'DateTimeFormat').mockImplementation(function (locales?: string | string[], options?: Intl.DateTimeFormatOptions) {
    return new RealDateTimeFormat(locales, options);
  } as unknown as typeof Intl.DateTimeFormat);
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('loading the scripts', () => {
  it.each([
    ['the first script (boot and sign-in)', () => import('../App')],
    ['the signed-in part', () => import('./signedInPart')],
  ])('%s makes no date formatter', async (_name, load) => {
    vi.resetModules();
    const made = countFormatters();
    await load();
    expect(made).not.toHaveBeenCalled();
  });

  it('a formatter is made on first use and kept', async () => {
    vi.resetModules();
    const made = countFormatters();
    const { formatBanTime } = await import('../ban');
    const { formatMessageTime } = await import('../../core/time');
    expect(formatBanTime(new Date(2026, 11, 15, 11, 30, 57).toISOString())).toBe('15.12.2026, 11:30:57');
    expect(formatBanTime(new Date(2026, 0, 2, 3, 4, 5).toISOString())).toBe('02.01.2026, 03:04:05');
    expect(formatMessageTime(new Date(2026, 0, 2, 3, 4))).toBe('03:04');
    expect(formatMessageTime(new Date(2026, 0, 2, 23, 59))).toBe('23:59');
    expect(made).toHaveBeenCalledTimes(2);
  });
});
