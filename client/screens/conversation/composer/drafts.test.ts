import { describe, expect, it } from 'vitest';
import { makeMessage } from '../../../testing/messageFixtures';
import { composerDialog as dialog, imageFile as image, setupComposer as setup } from './testing/fakeComposer';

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
