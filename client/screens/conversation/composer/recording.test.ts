import { describe, expect, it, vi } from 'vitest';
import type { RecorderLike } from './composerTypes';
import { MICROPHONE_FAILED_TEXT, NO_MICROPHONE_TEXT } from './recording';
import { composerDialog as dialog, NOW_MS, setupComposer as setup } from './testing/fakeComposer';

function fakeMedia(supported: string[]) {
  const stop = vi.fn();
  const recorders: (RecorderLike & { types: string | null })[] = [];
  const facility = {
    getMicrophone: vi.fn(async () => ({ getTracks: () => [{ stop }] }) as unknown as MediaStream),
    isTypeSupported: (t: string) => supported.includes(t),
    createRecorder: (_s: MediaStream, type: string | null) => {
      const r = {
        types: type,
        mimeType: type ?? 'audio/webm',
        ondataavailable: null,
        onstop: null,
        onerror: null,
        start: vi.fn(),
        stop: vi.fn(() => r.onstop?.()),
      } as RecorderLike & { types: string | null };
      recorders.push(r);
      return r;
    },
  };
  return { facility, recorders, stop };
}

describe('voice recording', () => {
  it('records opus when offered, and a stop with data makes an uploaded audio draft', async () => {
    const media = fakeMedia(['audio/webm', 'audio/webm;codecs=opus']);
    const m = setup({ media: media.facility });
    m.model.openDialog(dialog('direct', '9'));
    await m.model.pressSend();
    expect(m.s()).toMatchObject({ recording: true, uploading: false });
    const recorder = media.recorders[0];
    expect(recorder.types).toBe('audio/webm;codecs=opus');
    recorder.ondataavailable?.({ data: new Blob([]) });
    recorder.ondataavailable?.({ data: new Blob(['abc']) });
    await m.model.pressSend();
    await vi.waitFor(() => expect(m.s().draft).not.toBeNull());
    expect(media.stop).toHaveBeenCalled();
    expect(m.services.uploadFile).toHaveBeenCalledWith(expect.any(File), `voice_${NOW_MS}.webm`, 'doc');
    expect(m.s()).toMatchObject({ recording: false, uploading: false, draft: { kind: 'audio' } });
  });

  it('opening another dialog mid-recording ends it and the voice note stays with the dialog it was recorded in', async () => {
    const media = fakeMedia([]);
    const m = setup({ media: media.facility });
    m.model.openDialog(dialog('group', '3'));
    await m.model.pressSend();
    media.recorders[0].ondataavailable?.({ data: new Blob(['abc']) });
    m.model.openDialog(dialog('group', '4'));
    await vi.waitFor(() => expect(m.services.uploadFile).toHaveBeenCalled());
    await vi.waitFor(() => expect(m.s().uploading).toBe(false));
    expect(m.s()).toMatchObject({ recording: false, draft: null });
    m.model.openDialog(dialog('group', '3'));
    expect(m.s().draft).toMatchObject({ kind: 'audio' });
  });

  it('a recording without data leaves no draft', async () => {
    const media = fakeMedia([]);
    const m = setup({ media: media.facility });
    m.model.openDialog(dialog('group', '3'));
    await m.model.pressSend();
    expect(media.recorders[0].types).toBeNull();
    await m.model.pressSend();
    expect(m.s()).toMatchObject({ recording: false, uploading: false, draft: null });
    expect(m.services.uploadFile).not.toHaveBeenCalled();
  });

  it.each([
    ['no capture facility', null, NO_MICROPHONE_TEXT],
    ["a refused microphone, with the fallback and not the browser's text", new Error('Permission denied'), MICROPHONE_FAILED_TEXT],
    ['a refusal in Russian as it is', new Error('Доступ к микрофону запрещён.'), 'Доступ к микрофону запрещён.'],
  ])('reports %s', async (_name, refusal, text) => {
    const media = fakeMedia([]);
    if (refusal) media.facility.getMicrophone.mockRejectedValueOnce(refusal);
    const m = setup({ media: refusal ? media.facility : null });
    m.model.openDialog(dialog('group', '3'));
    await m.model.pressSend();
    expect(m.errors.at(-1)).toBe(text);
    expect(m.s()).toMatchObject({ recording: false, uploading: false });
  });

  it('ending the workspace stops a running recorder and the microphone', async () => {
    const media = fakeMedia([]);
    const m = setup({ media: media.facility });
    m.model.openDialog(dialog('group', '3'));
    await m.model.pressSend();
    m.model.dispose();
    expect(media.recorders[0].stop).toHaveBeenCalled();
    expect(media.stop).toHaveBeenCalled();
    expect(m.services.uploadFile).not.toHaveBeenCalled();
  });
});
