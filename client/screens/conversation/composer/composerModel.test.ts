import { describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../../messaging/records';
import { makeMessage } from '../../../testing/messageFixtures';
import { SECRET_PICK_TEXT } from './composerModel';
import { composerDialog as dialog, imageFile as image, ME, setupComposer as setup, UPLOADED_SIZE } from './testing/fakeComposer';

describe('sending', () => {
  it('sends nothing for spaces only and no draft', async () => {
    const m = setup();
    m.model.openDialog(dialog('group', '3'));
    m.model.setText('   \n ');
    await m.model.send();
    expect(m.services.enqueue).not.toHaveBeenCalled();
    expect(m.s().text).toBe('   \n ');
  });

  it('hands the trimmed text with the draft and the reply target to the outbox, then clears all three', async () => {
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
    expect(m.services.enqueue).toHaveBeenCalledWith({
      dialog: { kind: 'group', id: '3', members: `${ME},9`, title: 'd3' },
      text: 'смотри',
      attachment: {
        kind: 'image',
        name: 'cat.png',
        url: 'https://srv/u/cat.png',
        previewUrl: null,
        mime: 'image/png',
        size: UPLOADED_SIZE,
      },
      reply: { id: 'm1', text: 'привет', senderName: 'Боб' },
      file: null,
    });
    expect(m.s()).toMatchObject({ text: '', draft: null, reply: null });
    expect(replies).toEqual([null]);
  });

  it('without a realtime connection the message still goes to the outbox (it waits there)', async () => {
    const m = setup();
    m.disconnect();
    m.model.openDialog(dialog('channel', '4'));
    m.model.setText('пост');
    await m.model.send();
    expect(m.services.enqueue).toHaveBeenCalledTimes(1);
    expect(m.errors).toEqual([]);
    expect(m.s().text).toBe('');
  });

  it('keeps text and draft when the outbox takes nothing', async () => {
    const m = setup({ enqueue: vi.fn(() => []) });
    m.model.openDialog(dialog('direct', '9'));
    m.model.setText('текст');
    await m.model.send();
    expect(m.s().text).toBe('текст');
  });

  it('refuses a picked GIF in a secret dialog and keeps it in the draft', async () => {
    const m = setup();
    m.model.openDialog(dialog('secret', '9'));
    m.model.picker.pickGif({ id: 'g', title: 'кот', url: 'https://srv/gifs/cat.gif', preview: null });
    await m.model.send();
    expect(m.errors).toEqual([SECRET_PICK_TEXT]);
    expect(m.services.enqueue).not.toHaveBeenCalled();
    expect(m.s().draft).toMatchObject({ kind: 'gif', url: 'https://srv/gifs/cat.gif', mime: 'image/gif' });
  });

  it('hands a secret file with its caption over once, with the local file and without its local address', async () => {
    const m = setup();
    m.model.openDialog(dialog('secret', '9'));
    const file = new File(['%PDF'], 'plan.pdf', { type: 'application/pdf' });
    await m.model.attachFile(file);
    expect(m.services.uploadFile).not.toHaveBeenCalled();
    expect(m.s().draft).toMatchObject({ kind: 'doc', url: 'blob:local/1', previewUrl: null, localFile: file, size: 4 });
    m.model.setText(' вот ');
    await m.model.send();
    // A second press has nothing left to send.
    await m.model.send();
    expect(vi.mocked(m.services.enqueue).mock.calls).toEqual([
      [
        {
          dialog: { kind: 'secret', id: '9', members: `${ME},9`, title: 'd9' },
          text: 'вот',
          attachment: { kind: 'doc', name: 'plan.pdf', url: null, previewUrl: null, mime: 'application/pdf', size: 4 },
          reply: null,
          file,
        },
      ],
    ]);
    expect(m.s()).toMatchObject({ text: '', draft: null });
    expect(m.services.revokeObjectUrl).toHaveBeenCalledWith('blob:local/1');
  });

  it('a send clears only the dialog it was sent in', async () => {
    const m = setup();
    m.model.openDialog(dialog('group', '4'));
    m.model.setText('второе');
    m.model.openDialog(dialog('group', '3'));
    m.model.setText('первое');
    await m.model.send();
    m.model.openDialog(dialog('group', '4'));
    expect(m.s().text).toBe('второе');
  });
});
