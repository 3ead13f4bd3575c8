import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../../../core/host';
import type { ChatMessage, Dialog } from '../../../messaging/records';
import { makeDialog } from '../../../testing/testFixtures';
import type { UploadAnswer } from '../../../messaging/media';
import {
  NO_MICROPHONE_TEXT,
  NO_SOCKET_TEXT,
  SECRET_PICK_TEXT,
  SEND_FAILED_TEXT,
  TYPING_STOP_MS,
  UPLOAD_CANCEL_AFTER_MS,
  UPLOAD_FAILED_TEXT,
  composerKeyAction,
  createComposerModel,
  type ComposerServices,
  type RecorderLike,
} from './composerModel';

const ME = '7';

function dialog(kind: Dialog['kind'], id: string, members = `${ME},9`): Dialog {
  return makeDialog({ id, kind, title: `d${id}`, members });
}

function message(id: string, text = 'привет'): ChatMessage {
  return { id, text, senderName: 'Боб', senderId: '9' } as ChatMessage;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function setup(over: Partial<ComposerServices> = {}) {
  const emit = vi.fn();
  const errors: string[] = [];
  let connected = true;
  let urls = 0;
  const services: ComposerServices = {
    userId: ME,
    connection: () => (connected ? { emit } : null),
    sendMessage: vi.fn(async () => undefined),
    sendSecret: vi.fn(async () => undefined),
    uploadFile: vi.fn(async (file: Blob, name: string) => ({ file_url: `https://srv/u/${name}`, size: 2048 }) as UploadAnswer),
    reloadThread: vi.fn(),
    setErrorLine: (text) => errors.push(text),
    media: null,
    createObjectUrl: () => `blob:local/${++urls}`,
    revokeObjectUrl: vi.fn(),
    loadStickers: vi.fn(async () => []),
    loadGifCategories: vi.fn(async () => []),
    searchGifs: vi.fn(async () => []),
    now: () => 1700000000000,
    ...over,
  };
  const model = createComposerModel(services);
  return {
    model,
    services,
    emit,
    errors,
    s: () => model.getSnapshot(),
    disconnect: () => (connected = false),
  };
}

const image = () => new File([new Uint8Array([1, 2, 3])], 'cat.png', { type: 'image/png' });

afterEach(() => {
  vi.useRealTimers();
});

describe('keys of the text area', () => {
  const empty = { text: '', hasDraft: false, hasTarget: false };
  it.each([
    [{ key: 'Enter' }, empty, 'send'],
    [{ key: 'Enter', shiftKey: true }, empty, null],
    [{ key: 'Enter', isComposing: true }, empty, null],
    [{ key: 'ArrowUp' }, empty, 'edit-last'],
    [{ key: 'ArrowUp' }, { ...empty, text: 'x' }, null],
    [{ key: 'ArrowUp' }, { ...empty, hasDraft: true }, null],
    [{ key: 'ArrowUp', shiftKey: true }, empty, null],
    [{ key: 'Escape' }, { ...empty, hasTarget: true }, 'cancel'],
    [{ key: 'Escape' }, empty, null],
  ] as const)('%j with %j → %s', (key, composer, action) => {
    expect(composerKeyAction(key, composer)).toBe(action);
  });
});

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
    m.model.setReply(message('m1'));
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
      size: 2048,
      preview_url: null,
      reply_to: 'm1',
      reply_preview: { text: 'привет', senderName: 'Боб' },
    });
    expect(m.s()).toMatchObject({ text: '', draft: null, reply: null, sending: false });
    expect(replies).toEqual([null]);
  });

  it.each([
    ['with its text', new Error('message_timeout'), 'message_timeout'],
    ['with the fallback', new Error(''), SEND_FAILED_TEXT],
    ["with the server's refusal word", new Error('internal_error'), 'internal_error'],
    ["with the fallback, not the host's text", new HostError('error sending request for url (https://srv/api/upload)'), SEND_FAILED_TEXT],
  ])('a failed send keeps text, draft and reply and reports %s', async (_name, error, shown) => {
    const m = setup({ sendMessage: vi.fn(async () => Promise.reject(error)) });
    m.model.openDialog(dialog('direct', '9'));
    m.model.setReply(message('m1'));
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
    const ack = deferred<void>();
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

describe('drafts per dialog', () => {
  it('keeps text, attachment and reply of each dialog and restores them on return', async () => {
    const m = setup();
    expect(m.model.openDialog(dialog('group', '3'))).toBeNull();
    m.model.setText('черновик');
    m.model.setReply(message('m1'));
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

describe('uploads', () => {
  it('a failed upload keeps the previous draft and reports the error', async () => {
    const m = setup();
    m.model.openDialog(dialog('group', '3'));
    await m.model.attachFile(image());
    const first = m.s().draft;
    vi.mocked(m.services.uploadFile).mockRejectedValueOnce(new Error(''));
    await m.model.attachFile(new File(['x'], 'b.zip'));
    expect(m.errors).toEqual([UPLOAD_FAILED_TEXT]);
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

describe('typing signal', () => {
  beforeEach(() => vi.useFakeTimers());

  const typing = (event: string) => [event, { chanel: 'user:9', from: ME }];

  it('typing then deleting sends typing and at once stop typing; a pause sends stop typing after one second', () => {
    const m = setup();
    m.model.openDialog(dialog('direct', '9'));
    m.model.setText('a');
    m.model.setText('');
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('stop typing')]);
    vi.advanceTimersByTime(TYPING_STOP_MS * 2);
    expect(m.emit).toHaveBeenCalledTimes(2);

    m.emit.mockClear();
    m.model.setText('п');
    vi.advanceTimersByTime(TYPING_STOP_MS - 1);
    m.model.setText('пр');
    vi.advanceTimersByTime(TYPING_STOP_MS - 1);
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('typing')]);
    vi.advanceTimersByTime(1);
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('typing'), typing('stop typing')]);
  });

  it('leaving the dialog mid-typing tells that peer it stopped, once', () => {
    const m = setup();
    m.model.openDialog(dialog('direct', '9'));
    m.model.setText('п');
    m.model.openDialog(dialog('direct', '11', `${ME},11`));
    vi.advanceTimersByTime(TYPING_STOP_MS * 2);
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('stop typing')]);
  });

  it.each(['group', 'channel', 'secret'] as const)('sends nothing in a %s dialog', (kind) => {
    const m = setup();
    m.model.openDialog(dialog(kind, '9'));
    m.model.setText('п');
    vi.advanceTimersByTime(TYPING_STOP_MS);
    expect(m.emit).not.toHaveBeenCalled();
  });
});

describe('voice recording', () => {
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
    expect(m.services.uploadFile).toHaveBeenCalledWith(expect.any(File), 'voice_1700000000000.webm', 'doc');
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
    ['a refused microphone', 'refused', 'Permission denied'],
  ])('reports %s', async (_name, kind, text) => {
    const media = fakeMedia([]);
    if (kind) media.facility.getMicrophone.mockRejectedValueOnce(new Error('Permission denied'));
    const m = setup({ media: kind ? media.facility : null });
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
