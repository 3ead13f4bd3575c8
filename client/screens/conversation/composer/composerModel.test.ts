import { describe, expect, it, vi } from 'vitest';
import { HostError } from '../../../core/host';
import type { ChatMessage } from '../../../messaging/records';
import { deferred } from '../../../testing/deferred';
import { makeMessage } from '../../../testing/messageFixtures';
import { FAILURE_WORDS } from '../../failureText';
import { NO_SOCKET_TEXT, SECRET_PICK_TEXT, SEND_FAILED_TEXT } from './composerModel';
import { composerDialog as dialog, imageFile as image, setupComposer as setup, UPLOADED_SIZE } from './testing/fakeComposer';

describe('sending', () => {
  it('sends nothing for spaces only and no draft', async () => {
    const m = setup();
    m.model.openDialog(dialog('group', '3'));
    m.model.setText('   \n ');
    await m.model.send();
    expect(m.services.sendMessage).not.toHaveBeenCalled();
    expect(m.s().text).toBe('   \n ');
  });

  it('sends the trimmed text with the draft and the reply target, then clears all three', async () => {
    const m = setup();
    const group = dialog('group', '3');
    m.model.openDialog(group);
    const replies: (ChatMessage | null)[] = [];
    m.model.onReplyChange((r) => replies.push(r));
    m.model.setReply(makeMessage({ id: 'm1' }));
    await m.model.attachFile(image());
    m.model.setText('  смотри  ');
    await m.model.send();
    expect(m.services.uploadFile).toHaveBeenCalledWith(expect.any(File), 'cat.png', 'image');
    expect(m.services.sendMessage).toHaveBeenCalledWith(group, {
      kind: 'image',
      text: 'смотри',
      file_url: 'https://srv/u/cat.png',
      filename: 'cat.png',
      mime: 'image/png',
      size: UPLOADED_SIZE,
      preview_url: null,
      reply_to: 'm1',
      reply_preview: { text: 'привет', senderName: 'Боб' },
    });
    expect(m.s()).toMatchObject({ text: '', draft: null, reply: null, sending: false });
    expect(replies).toEqual([null]);
  });

  it.each([
    ['a known word through its text', new Error('message_timeout'), FAILURE_WORDS.message_timeout],
    ['a Russian sentence as it is', new Error('Пользователь ограничил общение с вами.'), 'Пользователь ограничил общение с вами.'],
    ['the fallback for an empty message', new Error(''), SEND_FAILED_TEXT],
    ['the fallback for an unknown technical word', new Error('internal_error'), SEND_FAILED_TEXT],
    ["the fallback, not the host's text", new HostError('error sending request for url (https://srv/api/upload)'), SEND_FAILED_TEXT],
  ])('a failed send keeps text, draft and reply and reports %s', async (_name, error, shown) => {
    const m = setup({ sendMessage: vi.fn(async () => Promise.reject(error)) });
    m.model.openDialog(dialog('direct', '9'));
    m.model.setReply(makeMessage({ id: 'm1' }));
    await m.model.attachFile(image());
    m.model.setText('текст');
    const before = m.s().draft;
    await m.model.send();
    expect(m.s()).toMatchObject({ text: 'текст', draft: before, reply: { id: 'm1' }, sending: false });
    expect(m.errors).toEqual([shown]);
  });

  it('without a realtime connection asks to wait and keeps the text', async () => {
    const m = setup();
    m.disconnect();
    m.model.openDialog(dialog('channel', '4'));
    m.model.setText('пост');
    await m.model.send();
    expect(m.errors).toEqual([NO_SOCKET_TEXT]);
    expect(m.services.sendMessage).not.toHaveBeenCalled();
    expect(m.s().text).toBe('пост');
  });

  it('refuses a picked GIF in a secret dialog and keeps it in the draft', async () => {
    const m = setup();
    m.disconnect(); // secret chats do not need the realtime connection
    m.model.openDialog(dialog('secret', '9'));
    m.model.picker.pickGif({ id: 'g', title: 'кот', url: 'https://srv/gifs/cat.gif', preview: null });
    await m.model.send();
    expect(m.errors).toEqual([SECRET_PICK_TEXT]);
    expect(m.services.sendSecret).not.toHaveBeenCalled();
    expect(m.s().draft).toMatchObject({ kind: 'gif', url: 'https://srv/gifs/cat.gif', mime: 'image/gif' });
  });

  it('sends a secret file from the local draft, then the text, then reloads the thread', async () => {
    const m = setup();
    const secret = dialog('secret', '9');
    m.model.openDialog(secret);
    const file = new File(['%PDF'], 'plan.pdf', { type: 'application/pdf' });
    await m.model.attachFile(file);
    expect(m.services.uploadFile).not.toHaveBeenCalled();
    expect(m.s().draft).toMatchObject({ kind: 'doc', url: 'blob:local/1', previewUrl: null, localFile: file, size: 4 });
    m.model.setText(' вот ');
    await m.model.send();
    expect(vi.mocked(m.services.sendSecret).mock.calls).toEqual([
      [secret, 'doc', 'вот', file],
      [secret, 'text', 'вот', null],
    ]);
    expect(m.services.reloadThread).toHaveBeenCalledWith(secret);
    expect(m.s()).toMatchObject({ text: '', draft: null });
    expect(m.services.revokeObjectUrl).toHaveBeenCalledWith('blob:local/1');
  });

  it('a success that arrives after switching dialogs clears the kept state of the dialog it was sent to', async () => {
    const ack = deferred();
    const m = setup({ sendMessage: vi.fn(() => ack.promise) });
    m.model.openDialog(dialog('group', '3'));
    m.model.setText('первое');
    const sending = m.model.send();
    m.model.openDialog(dialog('group', '4'));
    m.model.setText('второе');
    ack.resolve();
    await sending;
    expect(m.s().text).toBe('второе');
    m.model.openDialog(dialog('group', '3'));
    expect(m.s().text).toBe('');
  });
});
