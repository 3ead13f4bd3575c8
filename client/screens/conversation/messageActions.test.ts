import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../core/apiError';
import { deferred } from '../../testing/deferred';
import { HostError } from '../../core/host';
import type { ConversationModel, ConversationServices } from './conversationTypes';
import { DELETE_FAILED, EDIT_FAILED, FORWARD_FAILED, PIN_FAILED } from './messageActions';
import { conversationHarness, direct, group, NOW, secret } from './testing/conversationHarness';
import { message } from './testing/messages';

const h = conversationHarness();
const { start, open, threadOf } = h;

describe('message menu actions', () => {
  it('pins at once and says so; a refused pin flips back with the error text', async () => {
    start(group, [message({ id: 'a' })], {
      pinMessage: vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('')),
    });
    const pending = h.model.togglePin(threadOf('a')!);
    expect(threadOf('a')?.pinned).toBe(true);
    await pending;
    expect(h.ctx.getSnapshot().notice).toBe('Сообщение закреплено');
    await h.model.togglePin(threadOf('a')!);
    expect(threadOf('a')?.pinned).toBe(true);
    expect(h.ctx.getSnapshot().errorLine).toBe('Не удалось изменить закреп.');
  });

  it('delete asks first; declining changes nothing', async () => {
    start(group, [message({ id: 'a' })], { confirm: vi.fn(() => false) });
    await h.model.deleteForEveryone(threadOf('a')!);
    expect(h.svc.confirm).toHaveBeenCalledWith('Удалить сообщение у всех участников?');
    expect(h.svc.deleteMessage).not.toHaveBeenCalled();
    expect(threadOf('a')?.deletedAt).toBeNull();
  });

  it('delete shows "deleted" at once, and restores the message when the server refuses', async () => {
    const answer = deferred();
    start(group, [message({ id: 'a' })], { deleteMessage: vi.fn(() => answer.promise) });
    const pending = h.model.deleteForEveryone(threadOf('a')!);
    expect(threadOf('a')?.deletedAt).toBe(new Date(NOW).toISOString());
    expect(h.model.getSnapshot().busy).toBe(true);
    await h.model.deleteForEveryone(threadOf('a')!); // busy: ignored
    expect(h.svc.deleteMessage).toHaveBeenCalledTimes(1);
    answer.reject(new Error('forbidden'));
    await pending;
    expect(threadOf('a')?.deletedAt).toBeNull();
    expect(h.ctx.getSnapshot().errorLine).toBe('Недостаточно прав.');
    expect(h.model.getSnapshot().busy).toBe(false);
  });

  it("reply sets the composer's target and closes the menu; another dialog drops it", () => {
    start(group, [message({ id: 'a' })]);
    h.model.openMessageMenu(threadOf('a')!);
    h.model.reply(threadOf('a')!);
    expect(h.model.getSnapshot()).toMatchObject({ messageMenu: null, replyTarget: { id: 'a' } });
    open(direct);
    expect(h.model.getSnapshot().replyTarget).toBeNull();
  });

  it.each([
    ['written', 'Файл сохранён', ''],
    ['failed', '', 'Не удалось сохранить файл.'],
    ['cancelled', '', 'Не удалось сохранить файл.'],
  ] as const)('saves media under its name; a %s file tells «%s» «%s»', async (outcome, notice, error) => {
    start(group, [message({ id: 'a', kind: 'video', fileUrl: ' https://s/v.mp4 ' })]);
    vi.mocked(h.svc.saveFile).mockResolvedValueOnce(outcome);
    h.model.save(threadOf('a')!);
    expect(h.svc.saveFile).toHaveBeenCalledWith('https://s/v.mp4', 'video_a');
    // Nothing is told before the host reports the end.
    expect(h.ctx.getSnapshot().notice).toBe('');
    await vi.waitFor(() => expect(h.ctx.getSnapshot().notice + h.ctx.getSnapshot().errorLine).not.toBe(''));
    expect(h.ctx.getSnapshot()).toMatchObject({ notice, errorLine: error });
  });
});

describe('edit dialog', () => {
  const own = message({ id: 'e', mine: true, text: 'было', replyPreview: { text: 'q', senderName: null }, time: '08:00' });

  it('saves the trimmed text; only the content of the entry changes', async () => {
    start(direct, [own], {
      editMessage: vi.fn(async () => message({ id: 'e', mine: true, text: 'стало', senderName: 'Вы', time: '12:00' })),
    });
    h.model.startEdit(own);
    h.model.setEditText('  стало  ');
    await h.model.saveEdit();
    expect(h.svc.editMessage).toHaveBeenCalledWith('1', 'e', expect.objectContaining({ text: 'стало', kind: 'text' }));
    expect(threadOf('e')).toEqual({ ...own, text: 'стало', edited: true });
    expect(h.model.getSnapshot()).toMatchObject({ editTarget: null, busy: false });
    expect(h.ctx.getSnapshot().notice).toBe('Сообщение изменено');
  });

  it('refuses an empty text message; a failure keeps the dialog and the text', async () => {
    start(direct, [own], { editMessage: vi.fn(async () => Promise.reject(new Error('message_deleted'))) });
    h.model.startEdit(own);
    h.model.setEditText('   ');
    await h.model.saveEdit();
    expect(h.svc.editMessage).not.toHaveBeenCalled();
    h.model.setEditText('новое');
    await h.model.saveEdit();
    expect(h.model.getSnapshot()).toMatchObject({ editTarget: { id: 'e' }, editText: 'новое', busy: false });
    expect(h.ctx.getSnapshot().errorLine).toBe('Сообщение удалено.');
    expect(threadOf('e')).toEqual(own);
  });

  it("a document's caption: the box starts empty, an empty caption may be saved, the document stays", async () => {
    const doc = message({ id: 'd', mine: true, kind: 'doc', text: '📎 a.pdf', fileName: 'a.pdf', fileUrl: 'https://s/a.pdf', size: 9 });
    // The answer lacks the attachment (another server's shape): the thread keeps its own.
    start(group, [doc], { editMessage: vi.fn(async () => message({ id: 'd', mine: true, kind: 'text', text: 'x' })) });
    h.model.startEdit(doc);
    expect(h.model.getSnapshot().editText).toBe('');
    h.model.setEditText(' отчёт ');
    await h.model.saveEdit();
    expect(h.svc.editMessage).toHaveBeenLastCalledWith('1', 'd', { text: 'отчёт', kind: 'doc' });
    expect(threadOf('d')).toEqual({ ...doc, text: 'отчёт', edited: true });
    h.model.startEdit(threadOf('d')!);
    expect(h.model.getSnapshot().editText).toBe('отчёт');
    h.model.setEditText('');
    await h.model.saveEdit();
    expect(h.svc.editMessage).toHaveBeenLastCalledWith('1', 'd', { text: '', kind: 'doc' });
    expect(threadOf('d')).toEqual({ ...doc, edited: true });
  });

  it('a forward is never edited: neither from the menu nor with ↑', () => {
    const forwarded = message({ id: 'f', mine: true, text: 'чужое', forwardFromId: '5', forwardFromName: 'Оля' });
    start(group, [message({ id: 'o', mine: true, text: 'моё' }), forwarded]);
    h.model.startEdit(forwarded);
    expect(h.model.getSnapshot().editTarget).toBeNull();
    expect(h.model.editLastOwn()).toBe(true);
    expect(h.model.getSnapshot().editTarget?.id).toBe('o');
  });

  it('↑ edits the last own, not deleted text message', () => {
    start(direct, [
      message({ id: '1', mine: true, text: 'первое' }),
      message({ id: '2', mine: true, kind: 'image', fileUrl: 'https://s/a.jpg' }),
      message({ id: '3', mine: true, deletedAt: '2026-03-10T10:00:00Z' }),
      message({ id: '4' }),
    ]);
    expect(h.model.editLastOwn()).toBe(true);
    expect(h.model.getSnapshot()).toMatchObject({ editTarget: { id: '1' }, editText: 'первое' });
    start(direct, [message({ id: '4' })]);
    expect(h.model.editLastOwn()).toBe(false);
  });

  it('a secret dialog offers no edit and no delete for everyone: neither ↑ nor the actions change or send anything', async () => {
    const sealed = message({ id: 'secret:9', mine: true, text: 'тайна', secretSessionId: '17', createdAt: NOW - 60_000 });
    start(secret, [sealed]);
    expect(h.model.editLastOwn()).toBe(false);
    h.model.startEdit(sealed);
    expect(h.model.getSnapshot()).toMatchObject({ editTarget: null, editText: '' });
    await h.model.saveEdit();
    await h.model.deleteForEveryone(sealed);
    expect(h.svc.editMessage).not.toHaveBeenCalled();
    expect(h.svc.confirm).not.toHaveBeenCalled();
    expect(h.svc.deleteMessage).not.toHaveBeenCalled();
    expect(threadOf('secret:9')).toEqual(sealed);
  });
});

describe('forward dialog', () => {
  it('sends to the targets in the order chosen and closes with a notice', async () => {
    start(group, [message({ id: 'a' })]);
    h.model.startForward(threadOf('a')!);
    h.model.toggleForwardTarget('channel:7');
    h.model.toggleForwardTarget('direct:2');
    h.model.toggleForwardTarget('group:7');
    h.model.toggleForwardTarget('channel:7');
    expect(h.model.getSnapshot().forwardTargets).toEqual(['direct:2', 'group:7']);
    await h.model.forward();
    expect(h.svc.forwardMessage).toHaveBeenCalledWith(
      expect.anything(),
      '1',
      threadOf('a'),
      ['direct:2', 'group:7'],
      h.ctx.getSnapshot().dialogs,
    );
    expect(h.model.getSnapshot()).toMatchObject({ forwardMessage: null, forwardTargets: [], busy: false });
    expect(h.ctx.getSnapshot().notice).toBe('Сообщение переслано');
  });

  it('a failure keeps the dialog and its targets and reports the text', async () => {
    start(group, [message({ id: 'a' })], { forwardMessage: vi.fn(async () => Promise.reject(new Error('Сокет ещё не подключился.'))) });
    h.model.startForward(threadOf('a')!);
    h.model.toggleForwardTarget('direct:2');
    await h.model.forward();
    expect(h.model.getSnapshot()).toMatchObject({ forwardMessage: { id: 'a' }, forwardTargets: ['direct:2'], busy: false });
    expect(h.ctx.getSnapshot().errorLine).toBe('Сокет ещё не подключился.');
  });
});

describe('failures shown in the error line', () => {
  const transport = () => new ApiError('error sending request for url (https://x/api/messages/pin)');
  const host = () => new HostError('http_request_failed: connection refused');
  const actions: [string, keyof ConversationServices, string, (model: ConversationModel) => Promise<void>][] = [
    ['pin', 'pinMessage', PIN_FAILED, (model) => model.togglePin(model.getSnapshot().visible[0])],
    ['delete', 'deleteMessage', DELETE_FAILED, (model) => model.deleteForEveryone(model.getSnapshot().visible[0])],
    [
      'edit',
      'editMessage',
      EDIT_FAILED,
      (model) => {
        model.startEdit(model.getSnapshot().visible[0]);
        model.setEditText('новое');
        return model.saveEdit();
      },
    ],
    [
      'forward',
      'forwardMessage',
      FORWARD_FAILED,
      (model) => {
        model.startForward(model.getSnapshot().visible[0]);
        model.toggleForwardTarget('direct:2');
        return model.forward();
      },
    ],
  ];
  const cases = actions.flatMap(([name, service, fallback, run]) => [
    [`${name}: a host transport error`, service, transport, fallback, run] as const,
    [`${name}: a failed host command`, service, host, fallback, run] as const,
  ]);

  it.each(cases)('%s shows the fallback, never the technical text', async (_name, service, failure, fallback, run) => {
    start(group, [message({ id: 'a', mine: true })], { [service]: vi.fn(async () => Promise.reject(failure())) });
    await run(h.model);
    expect(h.svc[service]).toHaveBeenCalled();
    expect(h.ctx.getSnapshot().errorLine).toBe(fallback);
  });
});
