import { describe, expect, it } from 'vitest';
import type { ChatMessage, Dialog, HistoryCursor } from '../../messaging/records';
import { deferred } from '../../testing/deferred';
import { makeMessage } from '../../testing/messageFixtures';
import { anna, flush, NOW, startWorkspace, team, type Started } from './testing/fakeWorkspace';
import { OLDER_LOAD_FAILED } from './threadHistory';

const at = (n: number) => makeMessage({ id: String(n), createdAt: NOW - 1_000_000 + n * 1000, senderId: '10', text: `№${n}` });

/** A history route over messages 1..count, answering pages the way the server does. */
function historyRoute(count: number) {
  const all = Array.from({ length: count }, (_, i) => at(i + 1));
  return (_me: string, _dialog: Dialog, cursor?: HistoryCursor): Promise<ChatMessage[]> => {
    const limit = cursor?.limit ?? 100;
    const n = (id: string) => Number(id);
    if (cursor?.beforeId) return Promise.resolve(all.filter((m) => n(m.id) < n(cursor.beforeId!)).slice(-limit));
    if (cursor?.afterId) return Promise.resolve(all.filter((m) => n(m.id) > n(cursor.afterId!)).slice(0, limit));
    if (cursor?.aroundId) {
      const older = all.filter((m) => n(m.id) < n(cursor.aroundId!)).slice(-Math.floor(limit / 2));
      const rest = all.filter((m) => n(m.id) >= n(cursor.aroundId!)).slice(0, limit - older.length);
      return Promise.resolve(older[0] === undefined || rest.some((m) => m.id === cursor.aroundId) ? [...older, ...rest] : rest);
    }
    return Promise.resolve(all.slice(-limit));
  };
}

const ids = (w: Started) => w.model.getSnapshot().thread.messages.map((m) => Number(m.id));
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('reading back through a thread', () => {
  it('loads older pages until the first message, then asks no more', async () => {
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation(historyRoute(260)));
    expect(ids(w)).toEqual(range(161, 260));
    await w.model.loadOlder();
    expect(w.services.loadHistory).toHaveBeenLastCalledWith('1', anna, { beforeId: '161', limit: 100 });
    await w.model.loadOlder();
    expect(ids(w)).toEqual(range(1, 260));
    expect(w.model.getSnapshot().thread).toMatchObject({ reachedStart: true, olderLoading: false, olderError: '' });
    const calls = w.services.loadHistory.mock.calls.length;
    await w.model.loadOlder();
    expect(w.services.loadHistory).toHaveBeenCalledTimes(calls);
  });

  it('stops when a page brings nothing older, as from a server that ignores the cursor', async () => {
    const newest = historyRoute(150);
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation((me, d) => newest(me, d)));
    await w.model.loadOlder();
    expect(ids(w)).toEqual(range(51, 150));
    expect(w.model.getSnapshot().thread.reachedStart).toBe(true);
  });

  it('an empty dialog has reached its start at once', async () => {
    const w = await startWorkspace([anna]);
    expect(w.model.getSnapshot().thread.reachedStart).toBe(true);
    await w.model.loadOlder();
    expect(w.services.loadHistory).toHaveBeenCalledTimes(1);
  });

  it('asks once while a page is on its way, and keeps what came live meanwhile', async () => {
    const page = deferred<ChatMessage[]>();
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation(historyRoute(150)));
    w.services.loadHistory.mockImplementationOnce(() => page.promise);
    const first = w.model.loadOlder();
    void w.model.loadOlder();
    expect(w.model.getSnapshot().thread.olderLoading).toBe(true);
    w.connection.fire('new message', { id: '151', from: '10', to: '1', text: 'ещё', created_at: NOW + 1000 });
    page.resolve(range(1, 50).map(at));
    await first;
    expect(w.services.loadHistory).toHaveBeenCalledTimes(2);
    expect(ids(w)).toEqual(range(1, 151));
    expect(w.model.getSnapshot().thread.reachedStart).toBe(true);
  });

  it('a failed page leaves the thread as it was with an error, and the next try asks again', async () => {
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation(historyRoute(150)));
    w.services.loadHistory.mockRejectedValueOnce(new Error('network'));
    await w.model.loadOlder();
    expect(ids(w)).toEqual(range(51, 150));
    expect(w.model.getSnapshot().thread).toMatchObject({ olderLoading: false, olderError: OLDER_LOAD_FAILED, reachedStart: false });
    await w.model.loadOlder();
    expect(ids(w)).toEqual(range(1, 150));
    expect(w.model.getSnapshot().thread.olderError).toBe('');
  });

  it('drops a late page of a dialog no longer open', async () => {
    const page = deferred<ChatMessage[]>();
    const w = await startWorkspace([anna, team], (s) => s.loadHistory.mockImplementation(historyRoute(150)));
    w.services.loadHistory.mockImplementationOnce(() => page.promise);
    const older = w.model.loadOlder();
    w.model.chooseDialog(team);
    await flush();
    page.resolve(range(1, 50).map(at));
    await older;
    expect(w.model.getSnapshot().thread.dialogKey).toBe('group:20');
    expect(ids(w)).toEqual(range(51, 150));
    expect(w.model.getSnapshot().thread.olderLoading).toBe(false);
  });
});

describe('jumping to a message', () => {
  it('loads the page around it with everything up to the loaded messages, leaving no hole', async () => {
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation(historyRoute(600)));
    expect(await w.model.loadAround('40')).toBe(true);
    expect(ids(w)).toEqual(range(10, 600));
    expect(w.model.getSnapshot().thread.reachedStart).toBe(false);
  });

  it('answers at once for a loaded message, and false for one the dialog lacks, changing nothing', async () => {
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation(historyRoute(150)));
    expect(await w.model.loadAround('120')).toBe(true);
    expect(w.services.loadHistory).toHaveBeenCalledTimes(1);
    expect(await w.model.loadAround('9999')).toBe(false);
    expect(await w.model.loadAround('tmp-1')).toBe(false);
    expect(ids(w)).toEqual(range(51, 150));
  });

  it('a failed jump says so and changes nothing', async () => {
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation(historyRoute(300)));
    w.services.loadHistory.mockRejectedValueOnce(new Error('network'));
    expect(await w.model.loadAround('5')).toBe(false);
    expect(ids(w)).toEqual(range(201, 300));
    expect(w.model.getSnapshot().errorLine).not.toBe('');
  });
});

describe('loads merge into the pages already read', () => {
  it('a reload and the reconnect catch-up keep the older pages and add what is new, each once', async () => {
    let count = 250;
    const w = await startWorkspace([anna], (s) => s.loadHistory.mockImplementation((me, d, c) => historyRoute(count)(me, d, c)));
    await w.model.loadOlder();
    expect(ids(w)).toEqual(range(51, 250));
    count = 252;
    await w.model.reloadThread();
    expect(ids(w)).toEqual(range(51, 252));
    count = 254;
    w.connection.fire('new message', { id: '253', from: '10', to: '1', text: 'live', created_at: NOW + 1 });
    w.connection.reconnect();
    await flush();
    expect(ids(w)).toEqual(range(51, 254));
  });

  it('a history load keeps the messages that arrived while it ran', async () => {
    const page = deferred<ChatMessage[]>();
    const w = await startWorkspace([anna, team]);
    w.services.loadHistory.mockImplementationOnce(() => page.promise);
    w.model.chooseDialog(team);
    await flush();
    w.connection.fire('group:message', { id: '501', chanel: 'chat:20', sender_id: '30', text: 'пока грузилось', created_at: NOW });
    page.resolve([makeMessage({ id: '400', createdAt: NOW - 5000 })]);
    await flush();
    expect(ids(w)).toEqual([400, 501]);
  });
});
