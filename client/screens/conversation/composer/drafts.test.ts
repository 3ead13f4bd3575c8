import { describe, expect, it, vi } from 'vitest';
import { makeMessage } from '../../../testing/messageFixtures';
import { composerDialog as dialog, imageFile as image, ME, setupComposer as setup } from './testing/fakeComposer';

describe('drafts per dialog', () => {
  it('keeps text, attachment and reply of each dialog and restores them on return', async () => {
    const m = setup();
    expect(m.model.openDialog(dialog('group', '3'))).toBeNull();
    m.model.setText('черновик');
    m.model.setReply(makeMessage({ id: 'm1' }));
    await m.model.attachFile(image());
    const draft = m.s().draft;

    expect(m.model.openDialog(dialog('channel', '3'))).toBeNull(); // same id, another kind
    expect(m.s()).toMatchObject({ text: '', draft: null, reply: null });
    m.model.setText('другое');

    expect(m.model.openDialog(dialog('group', '3'))).toMatchObject({ id: 'm1' });
    expect(m.s()).toMatchObject({ text: 'черновик', draft, reply: { id: 'm1' } });
    m.model.openDialog(dialog('channel', '3'));
    expect(m.s().text).toBe('другое');
  });
});

describe('local drafts', () => {
  it("gives back a local draft's object address once it is replaced, and every kept one's when the composer ends", async () => {
    const m = setup();
    const revoked = () => vi.mocked(m.services.revokeObjectUrl).mock.calls.map(([url]) => url);
    m.model.openDialog(dialog('secret', '9'));
    await m.model.attachFile(new File(['a'], 'a.txt'));
    await m.model.attachFile(new File(['b'], 'b.txt'));
    expect(revoked()).toEqual(['blob:local/1']);
    m.model.openDialog(dialog('secret', '11', `${ME},11`));
    await m.model.attachFile(new File(['c'], 'c.txt'));
    expect(revoked()).toEqual(['blob:local/1']);
    m.model.dispose();
    expect(revoked()).toEqual(['blob:local/1', 'blob:local/3', 'blob:local/2']);
  });
});

describe('picked drafts', () => {
  it.each([
    ['an animated sticker', 'https://srv/st/cat.tgs', 'application/x-tgsticker'],
    ['a still sticker', 'https://srv/st/cat.webp', 'image/webp'],
  ])('%s becomes a sticker draft of its type', (_name, url, mime) => {
    const m = setup();
    m.model.openDialog(dialog('group', '3'));
    m.model.picker.pickSticker({ id: 's', title: 'кот', url, preview: 'https://srv/st/cat.png' });
    expect(m.s().draft).toEqual({ kind: 'sticker', url, previewUrl: 'https://srv/st/cat.png', name: 'кот', mime, size: null });
  });
});
