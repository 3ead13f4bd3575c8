import { describe, expect, it } from 'vitest';
import { dialogKey } from '../../messaging/dialogs';
import { createConversationModel } from './conversationModel';
import { conversationHarness, direct, group, NOW, secret } from './testing/conversationHarness';
import { message } from './testing/messages';

const h = conversationHarness();
const { start, open, setMessages, ids, threadOf } = h;

describe('hidden messages and search', () => {
  it('a hidden message leaves the thread and the search count, and stays hidden across dialogs', () => {
    start(group, [message({ id: 'a', text: 'кот' }), message({ id: 'b', text: 'кот и пёс' })]);
    h.model.setQuery('кот');
    expect(h.model.getSnapshot().searchCounter).toBe('2 совпадения');
    h.model.hide(threadOf('a')!);
    expect(h.ctx.getSnapshot().notice).toBe('Сообщение скрыто у вас');
    expect(ids()).toEqual(['b']);
    expect(h.model.getSnapshot().searchCounter).toBe('1 совпадение');
    open(direct);
    open(group, [message({ id: 'a', text: 'кот' })]);
    expect(ids()).toEqual([]);
    expect(h.model.getSnapshot().query).toBe('кот');
    // The pane goes away (settings) and comes back: a new model over the workspace's memory.
    h.model.dispose();
    h.model = createConversationModel(h.ctx, h.svc, h.memory);
    h.model.start();
    expect(h.model.getSnapshot()).toMatchObject({ query: 'кот', searchCounter: '0 совпадений' });
    expect(ids()).toEqual([]);
  });

  it('a query that matches nothing hides the pinned bar; "Закрыть" clears the query', () => {
    start(group, [message({ id: 'a', pinned: true })]);
    expect(h.model.getSnapshot().pinned).toEqual({ id: 'a', text: 'Текст a', count: 1 });
    h.model.openSearch();
    h.model.setQuery('нет такого');
    expect(h.model.getSnapshot()).toMatchObject({ pinned: null, items: [], searchCounter: '0 совпадений' });
    h.model.closeSearch();
    expect(h.model.getSnapshot()).toMatchObject({ searchOpen: false, query: '', searchCounter: 'Введите текст' });
    expect(ids()).toEqual(['a']);
  });
});

describe('positioning the thread', () => {
  const at = (n: number) => message({ id: String(n), createdAt: NOW - 100_000 + n });
  const metrics = (distance: number) => ({ scrollHeight: 2000, scrollTop: 2000 - 500 - distance, clientHeight: 500 });

  it('first open goes to the newest message; later messages follow only within 56 px of the bottom', () => {
    start(group, [at(1), at(2)]);
    const first = h.model.getSnapshot().position!;
    expect(first.toBottom).toBe(true);
    expect(h.model.getSnapshot().ready).toBe(false);
    h.model.positioned(first.seq, metrics(0), []);
    expect(h.model.getSnapshot()).toMatchObject({ ready: true, stick: true, position: null });

    setMessages([at(1), at(2), at(3)]);
    expect(h.model.getSnapshot().position?.toBottom).toBe(true);
    h.model.positioned(h.model.getSnapshot().position!.seq, metrics(0), []);

    h.model.scrolled(metrics(56), []);
    expect(h.model.getSnapshot().stick).toBe(false);
    setMessages([at(1), at(2), at(3), at(4)]);
    expect(h.model.getSnapshot().position?.toBottom).toBe(false);

    open(direct, [at(5)]);
    expect(h.model.getSnapshot().position?.toBottom).toBe(true);
  });

  it('a stale position report is ignored', () => {
    start(group, [at(1)]);
    const first = h.model.getSnapshot().position!;
    setMessages([at(1), at(2)]);
    h.model.positioned(first.seq, metrics(0), []);
    expect(h.model.getSnapshot().ready).toBe(false);
  });

  it('a reload of the shown thread keeps it on screen; a first load shows nothing of it', () => {
    start(secret, [message({ id: 's1' })]);
    h.ctx.set({ thread: { ...h.ctx.getSnapshot().thread, loading: true } });
    expect(h.model.getSnapshot().loading).toBe(false);
    expect(ids()).toEqual(['s1']);
    open(direct, [message({ id: 'd1' })], true);
    expect(h.model.getSnapshot().loading).toBe(true);
  });

  it('an empty dialog and the info tab are ready at once; a running load is not', () => {
    start(group, []);
    expect(h.model.getSnapshot().ready).toBe(true);
    open(direct, [at(1)], true);
    expect(h.model.getSnapshot()).toMatchObject({ ready: false, loading: true, position: null });
    h.ctx.set({
      tab: 'info',
      thread: {
        dialogKey: dialogKey(direct),
        messages: [at(1)],
        loading: false,
        error: '',
        olderLoading: false,
        reachedStart: false,
        olderError: '',
      },
    });
    expect(h.model.getSnapshot().ready).toBe(true);
  });
});
