import { describe, expect, it, vi } from 'vitest';
import type { AccountSession } from '../../core/account';
import { ApiError } from '../../core/apiError';
import { deferred } from '../../testing/deferred';
import { createSessionsModel, endedText, lastUseText, type SessionsServices } from './sessionsModel';

const THIS: AccountSession = { id: 'a', deviceModel: 'Linux x86_64', lastUsedAt: Date.UTC(2026, 11, 16, 9, 5), current: true };
const PHONE: AccountSession = { id: 'b', deviceModel: 'Pixel 7', lastUsedAt: Date.UTC(2026, 2, 7, 12, 0), current: false };

function services(over: Partial<SessionsServices> = {}): SessionsServices {
  return { list: vi.fn(async () => [THIS, PHONE]), endOthers: vi.fn(async () => 1), confirm: vi.fn(() => true), ...over };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('sessions model', () => {
  it('loads the sessions; a failed reload keeps the list and says why', async () => {
    const list = vi.fn<SessionsServices['list']>().mockResolvedValueOnce([THIS, PHONE]).mockRejectedValueOnce(new ApiError('rate_limited'));
    const model = createSessionsModel(services({ list }));
    model.start();
    await settle();
    expect(model.getSnapshot()).toMatchObject({ status: 'ready', sessions: [THIS, PHONE], error: null });
    model.reload();
    await settle();
    expect(model.getSnapshot()).toMatchObject({
      status: 'ready',
      sessions: [THIS, PHONE],
      error: 'Слишком много запросов, попробуйте позже.',
    });
  });

  it('a first load that fails shows the fallback, never the technical word', async () => {
    const model = createSessionsModel(services({ list: () => Promise.reject(new Error('http_send failed: ECONNREFUSED')) }));
    model.start();
    await settle();
    expect(model.getSnapshot()).toMatchObject({ status: 'failed', sessions: [], error: 'Не удалось загрузить сеансы.' });
  });

  it('ends the other sessions after confirmation, busy meanwhile, then shows the count and reloads', async () => {
    const ending = deferred<number>();
    const list = vi.fn<SessionsServices['list']>().mockResolvedValueOnce([THIS, PHONE]).mockResolvedValueOnce([THIS]);
    const s = services({ list, endOthers: () => ending.promise });
    const model = createSessionsModel(s);
    model.start();
    await settle();
    const done = model.endOthers();
    expect(s.confirm).toHaveBeenCalledWith('Завершить все сеансы, кроме этого?');
    expect(model.getSnapshot().ending).toBe(true);
    void model.endOthers();
    ending.resolve(1);
    await done;
    expect(model.getSnapshot()).toMatchObject({ ending: false, notice: 'Завершено: 1 сеанс.', sessions: [THIS] });
    await settle();
    expect(list).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['declined', () => false, () => Promise.resolve(1), null],
    [
      'refused by the server',
      () => true,
      () => Promise.reject(new ApiError('forbidden', { payload: { error: 'x' } })),
      'Недостаточно прав.',
    ],
    ['failed in transport', () => true, () => Promise.reject(new Error('socket hang up')), 'Не удалось завершить другие сеансы.'],
  ])('an end %s changes no session', async (_name, confirm, endOthers, error) => {
    const model = createSessionsModel(services({ confirm, endOthers }));
    model.start();
    await settle();
    await model.endOthers();
    expect(model.getSnapshot()).toMatchObject({ sessions: [THIS, PHONE], ending: false, error, notice: null });
  });

  it('writes the last use in Russian and the count with its plural form', () => {
    expect(lastUseText(PHONE)).toMatch(/^Последняя активность: 7 марта 2026 г\. в \d\d:\d\d$/);
    expect(lastUseText({ lastUsedAt: null })).toBe('');
    expect([0, 1, 3, 5, 21].map(endedText)).toEqual([
      'Других сеансов нет.',
      'Завершено: 1 сеанс.',
      'Завершено: 3 сеанса.',
      'Завершено: 5 сеансов.',
      'Завершено: 21 сеанс.',
    ]);
  });
});
