import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DialogInfo } from '../../messaging/dialogInfo';
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import type { ChatMessage } from '../../messaging/messages';
import { fakeDialog, fakePaneContext, type FakePaneContext } from '../workspace/testing/fakePaneContext';
import {
  createConversationMemory,
  createConversationModel,
  type ConversationMemory,
  type ConversationModel,
  type ConversationServices,
} from './conversationModel';
import { message } from './testing/messages';

const NOW = new Date(2026, 2, 10, 12, 0).getTime();

const direct = fakeDialog({ id: '2', kind: 'direct', members: '1,2', title: 'Оля' });
const group = fakeDialog({ id: '7', kind: 'group', title: 'Команда' });
const channel = fakeDialog({ id: '7', kind: 'channel', title: 'Новости' });
const secret = fakeDialog({ id: '2', kind: 'secret', members: '1,2', title: 'ID 2' });

function services(overrides: Partial<ConversationServices> = {}): ConversationServices {
  return {
    editMessage: vi.fn(async (_me: string, id: string) => message({ id, mine: true })),
    pinMessage: vi.fn(async () => {}),
    deleteMessage: vi.fn(async () => {}),
    forwardMessage: vi.fn(async () => {}),
    markDialogRead: vi.fn(async () => {}),
    loadDialogInfo: vi.fn(async () => new Promise<DialogInfo>(() => {})),
    openSecretMedia: vi.fn(async (_me, _dialog, m) => ({
      ...m,
      fileUrl: 'blob:qir/open',
      secretNeedsOpen: false,
      secretDestroyAtTs: NOW + 30_000,
    })),
    openExternal: vi.fn(),
    confirm: vi.fn(() => true),
    saveFile: vi.fn(),
    releaseObjectUrl: vi.fn(),
    now: () => Date.now(),
    random: () => 0,
    ...overrides,
  };
}

let ctx: FakePaneContext;
let svc: ConversationServices;
let model: ConversationModel;
let memory: ConversationMemory;

function open(dialog: Dialog, messages: ChatMessage[] = [], loading = false) {
  ctx.set({ openDialog: dialog, thread: { dialogKey: dialogKey(dialog), messages, loading, error: '' } });
}

function setMessages(messages: ChatMessage[]) {
  const thread = ctx.getSnapshot().thread;
  ctx.set({ thread: { ...thread, messages } });
}

function start(dialog: Dialog, messages: ChatMessage[] = [], overrides: Partial<ConversationServices> = {}) {
  ctx = fakePaneContext({ dialogs: [direct, group, channel, secret] });
  open(dialog, messages);
  svc = services(overrides);
  memory = createConversationMemory();
  model = createConversationModel(ctx, svc, memory);
  model.start();
}

const ids = () => model.getSnapshot().visible.map((m) => m.id);
const threadOf = (id: string) => ctx.getSnapshot().thread.messages.find((m) => m.id === id);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  model?.dispose();
  vi.useRealTimers();
});

describe('the open dialog', () => {
  it("never shows another dialog's messages while the new one loads or after its load failed", () => {
    start(group, [message({ id: 'g1' })]);
    expect(ids()).toEqual(['g1']);
    // The selection moved on, the thread slice still holds the group (a late or failed load).
    ctx.set({ openDialog: direct });
    expect(ids()).toEqual([]);
    expect(model.getSnapshot().loading).toBe(true);
    expect(model.getSnapshot().ready).toBe(false);
    ctx.set({ thread: { dialogKey: dialogKey(direct), messages: [], loading: false, error: 'Не удалось загрузить историю.' } });
    expect(model.getSnapshot().loading).toBe(false);
    expect(model.getSnapshot().items).toEqual([]);
    expect(model.getSnapshot().ready).toBe(true);
  });

  it('joins the room of a group or channel and leaves it when another dialog opens or the pane ends', () => {
    start(group);
    expect([...ctx.rooms]).toEqual(['chat:7']);
    open(channel);
    expect([...ctx.rooms]).toEqual(['channel:7']);
    open(direct);
    expect([...ctx.rooms]).toEqual([]);
    open(group);
    model.dispose();
    expect(ctx.emitted.filter((e) => e.event === 'join' || e.event === 'leave').map((e) => `${e.event} ${e.payload}`)).toEqual([
      'join chat:7',
      'leave chat:7',
      'join channel:7',
      'leave channel:7',
      'join chat:7',
      'leave chat:7',
    ]);
  });

  it('shows typing only for the peer of the open direct dialog and forgets it on another dialog', () => {
    start(direct);
    ctx.emitEvent('user typing', { from: '3' });
    expect(model.getSnapshot().peerTyping).toBe(false);
    ctx.emitEvent('user typing', { from: 2 });
    expect(model.getSnapshot().peerTyping).toBe(true);
    ctx.emitEvent('user stop typing', { from: '2' });
    expect(model.getSnapshot().peerTyping).toBe(false);
    ctx.emitEvent('user typing', { from: '2' });
    open(group);
    expect(model.getSnapshot().peerTyping).toBe(false);
    ctx.emitEvent('user typing', { from: '2' });
    expect(model.getSnapshot().peerTyping).toBe(false);
  });

  it('after a load remembers senders, looks up each avatar-less sender once and marks the dialog read', async () => {
    const loaded = [
      message({ id: '1', senderId: '5', senderName: 'Ира' }),
      message({ id: '2', senderId: '5', senderName: 'Ира' }),
      message({ id: '3', senderId: '6', senderName: 'Петя', avatarUrl: 'https://s/a.png' }),
      message({ id: '4', senderId: '1', mine: true }),
    ];
    start(group, loaded);
    ctx.set({ dialogs: ctx.getSnapshot().dialogs.map((d) => (d === group ? { ...d, unread: 4 } : d)), openDialog: group });
    for (const h of ctx.threadHandlers) h.loaded?.(dialogKey(group), loaded);
    expect(vi.mocked(ctx.resolveSender).mock.calls.map((c) => c[0])).toEqual(['5']);
    expect(ctx.getSender('6')).toEqual({ name: 'Петя', avatarUrl: 'https://s/a.png' });
    await vi.runAllTimersAsync();
    expect(svc.markDialogRead).toHaveBeenCalledWith('1', group, 0);
    expect(ctx.getSnapshot().dialogs.find((d) => d.kind === 'group')?.unread).toBe(0);
  });

  it('a secret dialog is marked read up to its highest index; a failed mark leaves the unread count', async () => {
    start(secret, [], { markDialogRead: vi.fn(async () => Promise.reject(new Error('secret_read_http_500'))) });
    ctx.set({ dialogs: ctx.getSnapshot().dialogs.map((d) => (d === secret ? { ...d, unread: 2 } : d)), openDialog: secret });
    const loaded = [message({ id: 'a', secretMsgIndex: 4 }), message({ id: 'b', secretMsgIndex: 9 })];
    for (const h of ctx.threadHandlers) h.loaded?.(dialogKey(secret), loaded);
    await vi.runAllTimersAsync();
    expect(svc.markDialogRead).toHaveBeenCalledWith('1', secret, 9);
    expect(ctx.getSnapshot().dialogs.find((d) => d.kind === 'secret')?.unread).toBe(2);
  });
});

describe('realtime changes of the thread', () => {
  const reply = message({
    id: '10',
    text: 'старый',
    replyPreview: { text: 'вопрос', senderName: 'Оля' },
    forwardFromName: 'Петя',
    time: '09:15',
    createdAt: NOW - 3_600_000,
  });

  it('an edit changes only the content: reply quote, forward line and time stay', () => {
    start(group, [reply, message({ id: '11' })]);
    ctx.emitEvent('message:edited', { message_id: '10', text: 'новый', kind: 'text' });
    expect(threadOf('10')).toEqual({ ...reply, text: 'новый', edited: true });
  });

  it.each([
    [
      'deleted with the announced time',
      'message:deleted',
      { message_id: '10', deleted_at: '2026-03-10T08:00:00Z' },
      { deletedAt: '2026-03-10T08:00:00Z' },
    ],
    ['deleted without a time gets now', 'message:deleted', { message_id: '10' }, { deletedAt: new Date(NOW).toISOString() }],
    ['pinned', 'message:pinned', { message_id: '10', pinned: 1 }, { pinned: true }],
  ])('%s', (_name, event, payload, change) => {
    start(group, [reply]);
    ctx.emitEvent(event, payload);
    expect(threadOf('10')).toEqual({ ...reply, ...change });
  });

  it('events about messages not in the thread change nothing', () => {
    start(group, [reply]);
    const before = ctx.getSnapshot().thread.messages;
    ctx.emitEvent('message:edited', { message_id: '99', text: 'x' });
    ctx.emitEvent('message:deleted', { message_id: '99' });
    ctx.emitEvent('message:pinned', { message_id: '99', pinned: true });
    expect(ctx.getSnapshot().thread.messages).toBe(before);
  });
});

describe('hidden messages and search', () => {
  it('a hidden message leaves the thread and the search count, and stays hidden across dialogs', () => {
    start(group, [message({ id: 'a', text: 'кот' }), message({ id: 'b', text: 'кот и пёс' })]);
    model.setQuery('кот');
    expect(model.getSnapshot().searchCounter).toBe('2 совпадений');
    model.hide(threadOf('a')!);
    expect(ctx.getSnapshot().notice).toBe('Сообщение скрыто у вас');
    expect(ids()).toEqual(['b']);
    expect(model.getSnapshot().searchCounter).toBe('1 совпадений');
    open(direct);
    open(group, [message({ id: 'a', text: 'кот' })]);
    expect(ids()).toEqual([]);
    expect(model.getSnapshot().query).toBe('кот');
    // The pane goes away (settings) and comes back: a new model over the workspace's memory.
    model.dispose();
    model = createConversationModel(ctx, svc, memory);
    model.start();
    expect(model.getSnapshot()).toMatchObject({ query: 'кот', searchCounter: '0 совпадений' });
    expect(ids()).toEqual([]);
  });

  it('creating a model has no effects until it starts', () => {
    ctx = fakePaneContext({ dialogs: [group] });
    open(group);
    const idle = createConversationModel(ctx, services());
    expect(ctx.rooms.size).toBe(0);
    expect(ctx.threadHandlers.size).toBe(0);
    idle.start();
    expect([...ctx.rooms]).toEqual(['chat:7']);
    idle.dispose();
    expect(ctx.rooms.size).toBe(0);
    expect(ctx.threadHandlers.size).toBe(0);
  });

  it('a query that matches nothing hides the pinned bar; "Закрыть" clears the query', () => {
    start(group, [message({ id: 'a', pinned: true })]);
    expect(model.getSnapshot().pinned).toEqual({ text: 'Текст a', count: 1 });
    model.openSearch();
    model.setQuery('нет такого');
    expect(model.getSnapshot()).toMatchObject({ pinned: null, items: [], searchCounter: '0 совпадений' });
    model.closeSearch();
    expect(model.getSnapshot()).toMatchObject({ searchOpen: false, query: '', searchCounter: 'Введите текст' });
    expect(ids()).toEqual(['a']);
  });

  it('Esc closes the topmost open thing first', () => {
    start(group, [message({ id: 'a' })]);
    model.openSearch();
    model.toggleMenu();
    model.openMessageMenu(threadOf('a')!);
    expect(model.escape()).toBe(true);
    expect(model.getSnapshot()).toMatchObject({ messageMenu: null, menuOpen: true, searchOpen: true });
    model.escape();
    expect(model.getSnapshot()).toMatchObject({ menuOpen: false, searchOpen: true });
    model.escape();
    expect(model.getSnapshot().searchOpen).toBe(false);
    expect(model.escape()).toBe(false);
  });
});

describe('positioning the thread', () => {
  const at = (n: number) => message({ id: String(n), createdAt: NOW - 100_000 + n });
  const metrics = (distance: number) => ({ scrollHeight: 2000, scrollTop: 2000 - 500 - distance, clientHeight: 500 });

  it('first open goes to the newest message; later messages follow only within 56 px of the bottom', () => {
    start(group, [at(1), at(2)]);
    const first = model.getSnapshot().position!;
    expect(first.toBottom).toBe(true);
    expect(model.getSnapshot().ready).toBe(false);
    model.positioned(first.seq, metrics(0), []);
    expect(model.getSnapshot()).toMatchObject({ ready: true, stick: true, position: null });

    setMessages([at(1), at(2), at(3)]);
    expect(model.getSnapshot().position?.toBottom).toBe(true);
    model.positioned(model.getSnapshot().position!.seq, metrics(0), []);

    model.scrolled(metrics(56), []);
    expect(model.getSnapshot().stick).toBe(false);
    setMessages([at(1), at(2), at(3), at(4)]);
    expect(model.getSnapshot().position?.toBottom).toBe(false);

    open(direct, [at(5)]);
    expect(model.getSnapshot().position?.toBottom).toBe(true);
  });

  it('a stale position report is ignored', () => {
    start(group, [at(1)]);
    const first = model.getSnapshot().position!;
    setMessages([at(1), at(2)]);
    model.positioned(first.seq, metrics(0), []);
    expect(model.getSnapshot().ready).toBe(false);
  });

  it('a reload of the shown thread keeps it on screen; a first load shows nothing of it', () => {
    start(secret, [message({ id: 's1' })]);
    ctx.set({ thread: { ...ctx.getSnapshot().thread, loading: true } });
    expect(model.getSnapshot().loading).toBe(false);
    expect(ids()).toEqual(['s1']);
    open(direct, [message({ id: 'd1' })], true);
    expect(model.getSnapshot().loading).toBe(true);
  });

  it('an empty dialog and the info tab are ready at once; a running load is not', () => {
    start(group, []);
    expect(model.getSnapshot().ready).toBe(true);
    open(direct, [at(1)], true);
    expect(model.getSnapshot()).toMatchObject({ ready: false, loading: true, position: null });
    ctx.set({ tab: 'info', thread: { dialogKey: dialogKey(direct), messages: [at(1)], loading: false, error: '' } });
    expect(model.getSnapshot().ready).toBe(true);
  });
});

describe('message menu actions', () => {
  it('pins at once and says so; a refused pin flips back with the error text', async () => {
    start(group, [message({ id: 'a' })], {
      pinMessage: vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('')),
    });
    const pending = model.togglePin(threadOf('a')!);
    expect(threadOf('a')?.pinned).toBe(true);
    await pending;
    expect(ctx.getSnapshot().notice).toBe('Сообщение закреплено');
    await model.togglePin(threadOf('a')!);
    expect(threadOf('a')?.pinned).toBe(true);
    expect(ctx.getSnapshot().errorLine).toBe('Не удалось изменить закреп.');
  });

  it('delete asks first; declining changes nothing', async () => {
    start(group, [message({ id: 'a' })], { confirm: vi.fn(() => false) });
    await model.deleteForEveryone(threadOf('a')!);
    expect(svc.confirm).toHaveBeenCalledWith('Удалить сообщение у всех участников?');
    expect(svc.deleteMessage).not.toHaveBeenCalled();
    expect(threadOf('a')?.deletedAt).toBeNull();
  });

  it('delete shows "deleted" at once, and restores the message when the server refuses', async () => {
    let refuse: (error: Error) => void = () => {};
    start(group, [message({ id: 'a' })], {
      deleteMessage: vi.fn(() => new Promise<void>((_resolve, reject) => (refuse = reject))),
    });
    const pending = model.deleteForEveryone(threadOf('a')!);
    expect(threadOf('a')?.deletedAt).toBe(new Date(NOW).toISOString());
    expect(model.getSnapshot().busy).toBe(true);
    await model.deleteForEveryone(threadOf('a')!); // busy: ignored
    expect(svc.deleteMessage).toHaveBeenCalledTimes(1);
    refuse(new Error('forbidden'));
    await pending;
    expect(threadOf('a')?.deletedAt).toBeNull();
    expect(ctx.getSnapshot().errorLine).toBe('forbidden');
    expect(model.getSnapshot().busy).toBe(false);
  });

  it("reply sets the composer's target and closes the menu; another dialog drops it", () => {
    start(group, [message({ id: 'a' })]);
    model.openMessageMenu(threadOf('a')!);
    model.reply(threadOf('a')!);
    expect(model.getSnapshot()).toMatchObject({ messageMenu: null, replyTarget: { id: 'a' } });
    open(direct);
    expect(model.getSnapshot().replyTarget).toBeNull();
  });

  it('saves media under its name', () => {
    start(group, [message({ id: 'a', kind: 'video', fileUrl: ' https://s/v.mp4 ' })]);
    model.save(threadOf('a')!);
    expect(svc.saveFile).toHaveBeenCalledWith('https://s/v.mp4', 'video_a');
    expect(ctx.getSnapshot().notice).toBe('Файл сохранён');
  });
});

describe('opening media', () => {
  const openMedia = vi.fn();
  beforeEach(() => openMedia.mockReset());
  const withViewer = () => ctx.set({ viewers: { openMedia, openStories: vi.fn() } });

  it('opens an album at the pressed item, skipping items without a file', async () => {
    const media = [
      {
        kind: 'image',
        file_url: '',
        preview_url: null,
        thumb_url: null,
        filename: null,
        mime: null,
        caption: null,
        size: null,
        duration_sec: null,
      },
      {
        kind: 'video',
        file_url: 'https://s/1.mp4',
        preview_url: null,
        thumb_url: 'https://s/1.jpg',
        filename: null,
        mime: null,
        caption: null,
        size: null,
        duration_sec: null,
      },
      {
        kind: 'image',
        file_url: 'https://s/2.jpg',
        preview_url: null,
        thumb_url: null,
        filename: 'два.jpg',
        mime: null,
        caption: null,
        size: null,
        duration_sec: null,
      },
    ];
    start(group, [message({ id: 'a', kind: 'album', media, senderName: 'Ира' })]);
    withViewer();
    await model.openMediaOf(threadOf('a')!, 7);
    expect(openMedia).toHaveBeenCalledWith(
      [
        expect.objectContaining({ file_url: 'https://s/1.mp4', preview_url: 'https://s/1.jpg', filename: 'Ира' }),
        expect.objectContaining({ file_url: 'https://s/2.jpg', filename: 'два.jpg' }),
      ],
      1,
    );
  });

  it('a document opens in a new window instead of the viewer', async () => {
    start(group, [message({ id: 'd', kind: 'doc', fileUrl: 'https://s/f.pdf' })]);
    withViewer();
    await model.openMediaOf(threadOf('d')!);
    expect(svc.openExternal).toHaveBeenCalledWith('https://s/f.pdf');
    expect(openMedia).not.toHaveBeenCalled();
  });

  it('a secret attachment is opened first and the thread entry takes the opened fields', async () => {
    const closed = message({ id: 'secret:5', kind: 'image', secretNeedsOpen: true, createdAt: NOW - 60_000 });
    start(secret, [closed]);
    withViewer();
    await model.openMediaOf(closed);
    expect(threadOf('secret:5')).toMatchObject({ fileUrl: 'blob:qir/open', secretNeedsOpen: false, secretDestroyAtTs: NOW + 30_000 });
    expect(openMedia).toHaveBeenCalledWith([expect.objectContaining({ file_url: 'blob:qir/open' })], 0);
  });

  it('a secret document is decrypted and saved under its name: its local address cannot open in another window', async () => {
    const closed = message({ id: 'secret:6', kind: 'doc', fileName: 'план.txt', secretNeedsOpen: true, createdAt: NOW - 60_000 });
    start(secret, [closed]);
    withViewer();
    await model.openMediaOf(closed);
    expect(svc.saveFile).toHaveBeenCalledWith('blob:qir/open', 'план.txt');
    expect(svc.openExternal).not.toHaveBeenCalled();
    expect(openMedia).not.toHaveBeenCalled();
    expect(ctx.getSnapshot().notice).toBe('Файл сохранён');
    expect(threadOf('secret:6')).toMatchObject({ fileUrl: 'blob:qir/open', secretNeedsOpen: false });
  });

  describe('an opened secret attachment across history reloads', () => {
    const closed = message({ id: 'secret:5', kind: 'image', secretNeedsOpen: true, createdAt: NOW - 60_000 });
    const reload = () => {
      setMessages([closed, message({ id: 'secret:6', createdAt: NOW - 1000 })]);
      for (const h of ctx.threadHandlers) h.loaded?.(dialogKey(secret), ctx.getSnapshot().thread.messages);
    };

    it('stays open after a reload, and its local address is released when another dialog opens', async () => {
      start(secret, [closed]);
      withViewer();
      await model.openMediaOf(closed);
      reload();
      expect(threadOf('secret:5')).toMatchObject({ fileUrl: 'blob:qir/open', secretNeedsOpen: false, secretDestroyAtTs: NOW + 30_000 });
      expect(svc.openSecretMedia).toHaveBeenCalledTimes(1);
      expect(svc.releaseObjectUrl).not.toHaveBeenCalled();
      open(direct, []);
      expect(svc.releaseObjectUrl).toHaveBeenCalledWith('blob:qir/open');
    });

    it('once destroyed it is not brought back by a reload', async () => {
      start(secret, [closed]);
      withViewer();
      await model.openMediaOf(closed);
      vi.advanceTimersByTime(30_000);
      expect(threadOf('secret:5')).toMatchObject({ text: 'Секретное медиа уничтожено', fileUrl: null });
      reload();
      expect(threadOf('secret:5')).toEqual(closed);
    });
  });

  it('a secret attachment that cannot be opened reports and leaves the viewer closed', async () => {
    const closed = message({ id: 'secret:5', kind: 'image', secretNeedsOpen: true, createdAt: NOW - 60_000 });
    start(secret, [closed], { openSecretMedia: vi.fn(async () => Promise.reject(new Error(''))) });
    withViewer();
    await model.openMediaOf(closed);
    expect(ctx.getSnapshot().errorLine).toBe('Не удалось открыть secret-вложение.');
    expect(openMedia).not.toHaveBeenCalled();
    expect(threadOf('secret:5')).toEqual(closed);
  });
});

describe('edit dialog', () => {
  const own = message({ id: 'e', mine: true, text: 'было', replyPreview: { text: 'q', senderName: null }, time: '08:00' });

  it('saves the trimmed text; only the content of the entry changes', async () => {
    start(direct, [own], {
      editMessage: vi.fn(async () => message({ id: 'e', mine: true, text: 'стало', senderName: 'Вы', time: '12:00' })),
    });
    model.startEdit(own);
    model.setEditText('  стало  ');
    await model.saveEdit();
    expect(svc.editMessage).toHaveBeenCalledWith('1', 'e', expect.objectContaining({ text: 'стало', kind: 'text' }));
    expect(threadOf('e')).toEqual({ ...own, text: 'стало', edited: true });
    expect(model.getSnapshot()).toMatchObject({ editTarget: null, busy: false });
    expect(ctx.getSnapshot().notice).toBe('Сообщение изменено');
  });

  it('refuses an empty text message; a failure keeps the dialog and the text', async () => {
    start(direct, [own], { editMessage: vi.fn(async () => Promise.reject(new Error('message_deleted'))) });
    model.startEdit(own);
    model.setEditText('   ');
    await model.saveEdit();
    expect(svc.editMessage).not.toHaveBeenCalled();
    model.setEditText('новое');
    await model.saveEdit();
    expect(model.getSnapshot()).toMatchObject({ editTarget: { id: 'e' }, editText: 'новое', busy: false });
    expect(ctx.getSnapshot().errorLine).toBe('message_deleted');
    expect(threadOf('e')).toEqual(own);
  });

  it('↑ edits the last own, not deleted text message', () => {
    start(direct, [
      message({ id: '1', mine: true, text: 'первое' }),
      message({ id: '2', mine: true, kind: 'image', fileUrl: 'https://s/a.jpg' }),
      message({ id: '3', mine: true, deletedAt: '2026-03-10T10:00:00Z' }),
      message({ id: '4' }),
    ]);
    expect(model.editLastOwn()).toBe(true);
    expect(model.getSnapshot()).toMatchObject({ editTarget: { id: '1' }, editText: 'первое' });
    start(direct, [message({ id: '4' })]);
    expect(model.editLastOwn()).toBe(false);
  });

  it('a secret dialog offers no edit and no delete for everyone: neither ↑ nor the actions change or send anything', async () => {
    const sealed = message({ id: 'secret:9', mine: true, text: 'тайна', secretSessionId: '17', createdAt: NOW - 60_000 });
    start(secret, [sealed]);
    expect(model.editLastOwn()).toBe(false);
    model.startEdit(sealed);
    expect(model.getSnapshot()).toMatchObject({ editTarget: null, editText: '' });
    await model.saveEdit();
    await model.deleteForEveryone(sealed);
    expect(svc.editMessage).not.toHaveBeenCalled();
    expect(svc.confirm).not.toHaveBeenCalled();
    expect(svc.deleteMessage).not.toHaveBeenCalled();
    expect(threadOf('secret:9')).toEqual(sealed);
  });
});

describe('forward dialog', () => {
  it('sends to the targets in the order chosen and closes with a notice', async () => {
    start(group, [message({ id: 'a' })]);
    model.startForward(threadOf('a')!);
    model.toggleForwardTarget('channel:7');
    model.toggleForwardTarget('direct:2');
    model.toggleForwardTarget('group:7');
    model.toggleForwardTarget('channel:7');
    expect(model.getSnapshot().forwardTargets).toEqual(['direct:2', 'group:7']);
    await model.forward();
    expect(svc.forwardMessage).toHaveBeenCalledWith(
      expect.anything(),
      '1',
      threadOf('a'),
      ['direct:2', 'group:7'],
      ctx.getSnapshot().dialogs,
    );
    expect(model.getSnapshot()).toMatchObject({ forwardMessage: null, forwardTargets: [], busy: false });
    expect(ctx.getSnapshot().notice).toBe('Сообщение переслано');
  });

  it('a failure keeps the dialog and its targets and reports the text', async () => {
    start(group, [message({ id: 'a' })], { forwardMessage: vi.fn(async () => Promise.reject(new Error('Сокет ещё не подключился.'))) });
    model.startForward(threadOf('a')!);
    model.toggleForwardTarget('direct:2');
    await model.forward();
    expect(model.getSnapshot()).toMatchObject({ forwardMessage: { id: 'a' }, forwardTargets: ['direct:2'], busy: false });
    expect(ctx.getSnapshot().errorLine).toBe('Сокет ещё не подключился.');
  });
});

describe('secret text reveal', () => {
  it('plays once for a fresh message: glyphs, then the text, and never again', () => {
    const fresh = message({ id: 's1', mine: true, text: 'Hi you', createdAt: NOW - 1000, secretSessionId: 'x12' });
    start(secret, [fresh]);
    // L = 6, own: P = max(10, 10) = 10 steps of 30 ms.
    expect(model.getSnapshot().reveals.s1).toEqual({ text: 'AA AAA', running: true });
    vi.advanceTimersByTime(150); // step 5: floor(5 / 10 × 6) = 3 characters
    expect(model.getSnapshot().reveals.s1).toEqual({ text: 'Hi AAA', running: true });
    vi.advanceTimersByTime(119);
    expect(model.getSnapshot().reveals.s1?.running).toBe(true);
    vi.advanceTimersByTime(31);
    expect(model.getSnapshot().reveals.s1).toBeUndefined();
    setMessages([{ ...fresh }]);
    open(direct);
    open(secret, [fresh]);
    expect(model.getSnapshot().reveals.s1).toBeUndefined();
  });

  it('a message older than 15 s, or another kind, shows plain at once', () => {
    start(secret, [
      message({ id: 'old', text: 'old', createdAt: NOW - 15_000 }),
      message({ id: 'img', kind: 'image', createdAt: NOW - 10 }),
    ]);
    expect(model.getSnapshot().reveals).toEqual({});
  });

  it("others' messages step every 38 ms over max(L + 6, 12) steps", () => {
    start(secret, [message({ id: 's2', text: 'abc', createdAt: NOW })]);
    vi.advanceTimersByTime(38 * 12 - 1);
    expect(model.getSnapshot().reveals.s2?.running).toBe(true);
    vi.advanceTimersByTime(1);
    expect(model.getSnapshot().reveals.s2).toBeUndefined();
  });
});

describe('self-destructing secret media', () => {
  it('destroys a secret file when its time comes, without any server event; a change before re-plans', () => {
    const file = message({ id: 'f', kind: 'doc', fileUrl: 'blob:qir/9', secretDestroyAtTs: NOW + 5000, createdAt: NOW - 60_000 });
    start(secret, [file]);
    vi.advanceTimersByTime(2000);
    setMessages([file, message({ id: 'g', createdAt: NOW - 50_000 })]);
    vi.advanceTimersByTime(2999);
    expect(threadOf('f')?.fileUrl).toBe('blob:qir/9');
    vi.advanceTimersByTime(1);
    expect(threadOf('f')).toMatchObject({ text: 'Секретный файл уничтожен', fileUrl: null, secretNeedsOpen: false });
    expect(svc.releaseObjectUrl).toHaveBeenCalledWith('blob:qir/9');
  });

  it('waits at least 50 ms', () => {
    start(secret, [message({ id: 'f', kind: 'image', fileUrl: 'https://s/a', secretDestroyAtTs: NOW + 10, createdAt: NOW - 60_000 })]);
    vi.advanceTimersByTime(49);
    expect(threadOf('f')?.fileUrl).toBe('https://s/a');
    vi.advanceTimersByTime(1);
    expect(threadOf('f')?.text).toBe('Секретное медиа уничтожено');
  });
});
