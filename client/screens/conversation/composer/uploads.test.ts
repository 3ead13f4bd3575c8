import { afterEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../../../core/host';
import type { UploadAnswer } from '../../../messaging/media';
import { deferred } from '../../../testing/deferred';
import { FAILURE_WORDS } from '../../failureText';
import { composerDialog as dialog, imageFile as image, setupComposer as setup } from './testing/fakeComposer';
import { UPLOAD_CANCEL_AFTER_MS, UPLOAD_FAILED_TEXT } from './uploads';

afterEach(() => {
  vi.useRealTimers();
});

describe('uploads', () => {
  it.each([
    ['the fallback for an empty message', new Error(''), UPLOAD_FAILED_TEXT],
    ["the fallback, not the host's text", new HostError('error sending request for url (https://srv/api/upload)'), UPLOAD_FAILED_TEXT],
    ['a known word through its text', new Error('payload_too_large'), FAILURE_WORDS.payload_too_large],
  ])('a failed upload keeps the previous draft and reports %s', async (_name, error, shown) => {
    const m = setup();
    m.model.openDialog(dialog('group', '3'));
    await m.model.attachFile(image());
    const first = m.s().draft;
    vi.mocked(m.services.uploadFile).mockRejectedValueOnce(error);
    await m.model.attachFile(new File(['x'], 'b.zip'));
    expect(m.errors).toEqual([shown]);
    expect(m.s()).toMatchObject({ draft: first, uploading: false, upload: null });
  });

  it('offers cancel after a moment; a cancelled upload keeps the draft and drops its late answer', async () => {
    vi.useFakeTimers();
    const answer = deferred<UploadAnswer>();
    const m = setup();
    m.model.openDialog(dialog('group', '3'));
    m.model.setDraft({ kind: 'doc', url: 'https://srv/u/old.txt', previewUrl: null, name: 'old.txt', mime: null, size: null });
    const old = m.s().draft;
    vi.mocked(m.services.uploadFile).mockReturnValueOnce(answer.promise);
    const pending = m.model.attachFile(new File(['x'], 'big.mp4', { type: 'video/mp4' }));
    expect(m.s()).toMatchObject({ uploading: true, upload: { name: 'big.mp4', cancellable: false } });
    vi.advanceTimersByTime(UPLOAD_CANCEL_AFTER_MS);
    expect(m.s().upload).toEqual({ name: 'big.mp4', cancellable: true });
    m.model.cancelUpload();
    expect(m.s()).toMatchObject({ uploading: false, upload: null, draft: old });
    answer.resolve({ file_url: 'https://srv/u/big.mp4' });
    await pending;
    expect(m.s().draft).toBe(old);
    expect(m.errors).toEqual([]);
  });

  it('a file being uploaded while the user opens another dialog lands in the dialog it was chosen in', async () => {
    const answer = deferred<UploadAnswer>();
    const m = setup({ uploadFile: vi.fn(() => answer.promise) });
    m.model.openDialog(dialog('group', '3'));
    const pending = m.model.attachFile(image());
    m.model.openDialog(dialog('group', '4'));
    answer.resolve({ file_url: 'https://srv/u/cat.png', preview_url: 'https://srv/u/cat_s.png', mime: 'image/png' });
    await pending;
    expect(m.s().draft).toBeNull();
    m.model.openDialog(dialog('group', '3'));
    expect(m.s().draft).toMatchObject({ kind: 'image', previewUrl: 'https://srv/u/cat_s.png' });
  });
});
