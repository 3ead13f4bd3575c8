import { beforeEach, describe, expect, it, vi } from 'vitest';
import { dialogKey } from '../../messaging/dialogs';
import { conversationHarness, direct, group, NOW, secret } from './testing/conversationHarness';
import { message } from './testing/messages';
import { makeMediaItem as mediaItem } from '../../testing/messageFixtures';

const h = conversationHarness();
const { start, open, setMessages, threadOf } = h;

describe('opening media', () => {
  const openMedia = vi.fn();
  beforeEach(() => openMedia.mockReset());
  const withViewer = () => h.ctx.set({ viewers: { openMedia, openStories: vi.fn() } });

  it('opens an album at the pressed item, skipping items without a file', async () => {
    const media = [
      mediaItem({ file_url: '' }),
      mediaItem({ kind: 'video', file_url: 'https://s/1.mp4', thumb_url: 'https://s/1.jpg' }),
      mediaItem({ file_url: 'https://s/2.jpg', filename: 'два.jpg' }),
    ];
    start(group, [message({ id: 'a', kind: 'album', media, senderName: 'Ира' })]);
    withViewer();
    await h.model.openMediaOf(threadOf('a')!, 7);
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
    await h.model.openMediaOf(threadOf('d')!);
    expect(h.svc.openExternal).toHaveBeenCalledWith('https://s/f.pdf');
    expect(openMedia).not.toHaveBeenCalled();
  });

  it('a secret attachment is opened first and the thread entry takes the opened fields', async () => {
    const closed = message({ id: 'secret:5', kind: 'image', secretNeedsOpen: true, createdAt: NOW - 60_000 });
    start(secret, [closed]);
    withViewer();
    await h.model.openMediaOf(closed);
    expect(threadOf('secret:5')).toMatchObject({ fileUrl: 'blob:qir/open', secretNeedsOpen: false, secretDestroyAtTs: NOW + 30_000 });
    expect(openMedia).toHaveBeenCalledWith([expect.objectContaining({ file_url: 'blob:qir/open' })], 0);
  });

  it('a secret document is decrypted and saved under its name: its local address cannot open in another window', async () => {
    const closed = message({ id: 'secret:6', kind: 'doc', fileName: 'план.txt', secretNeedsOpen: true, createdAt: NOW - 60_000 });
    start(secret, [closed]);
    withViewer();
    await h.model.openMediaOf(closed);
    expect(h.svc.saveFile).toHaveBeenCalledWith('blob:qir/open', 'план.txt');
    expect(h.svc.openExternal).not.toHaveBeenCalled();
    expect(openMedia).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(h.ctx.getSnapshot().notice).toBe('Файл сохранён'));
    expect(threadOf('secret:6')).toMatchObject({ fileUrl: 'blob:qir/open', secretNeedsOpen: false });
  });

  describe('an opened secret attachment across history reloads', () => {
    const closed = message({ id: 'secret:5', kind: 'image', secretNeedsOpen: true, createdAt: NOW - 60_000 });
    const reload = () => {
      setMessages([closed, message({ id: 'secret:6', createdAt: NOW - 1000 })]);
      for (const handlers of h.ctx.threadHandlers) handlers.loaded?.(dialogKey(secret), h.ctx.getSnapshot().thread.messages);
    };

    it('stays open after a reload, and its local address is released when another dialog opens', async () => {
      start(secret, [closed]);
      withViewer();
      await h.model.openMediaOf(closed);
      reload();
      expect(threadOf('secret:5')).toMatchObject({ fileUrl: 'blob:qir/open', secretNeedsOpen: false, secretDestroyAtTs: NOW + 30_000 });
      expect(h.svc.openSecretMedia).toHaveBeenCalledTimes(1);
      expect(h.svc.releaseObjectUrl).not.toHaveBeenCalled();
      open(direct, []);
      expect(h.svc.releaseObjectUrl).toHaveBeenCalledWith('blob:qir/open');
    });

    it('once destroyed it is not brought back by a reload', async () => {
      start(secret, [closed]);
      withViewer();
      await h.model.openMediaOf(closed);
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
    await h.model.openMediaOf(closed);
    expect(h.ctx.getSnapshot().errorLine).toBe('Не удалось открыть secret-вложение.');
    expect(openMedia).not.toHaveBeenCalled();
    expect(threadOf('secret:5')).toEqual(closed);
  });
});

describe('secret text reveal', () => {
  it('plays once for a fresh message: glyphs, then the text, and never again', () => {
    const fresh = message({ id: 's1', mine: true, text: 'Hi you', createdAt: NOW - 1000, secretSessionId: 'x12' });
    start(secret, [fresh]);
    // L = 6, own: P = max(10, 10) = 10 steps of 30 ms.
    expect(h.model.getSnapshot().reveals.s1).toEqual({ text: 'AA AAA', running: true });
    vi.advanceTimersByTime(150); // step 5: floor(5 / 10 × 6) = 3 characters
    expect(h.model.getSnapshot().reveals.s1).toEqual({ text: 'Hi AAA', running: true });
    vi.advanceTimersByTime(119);
    expect(h.model.getSnapshot().reveals.s1?.running).toBe(true);
    vi.advanceTimersByTime(31);
    expect(h.model.getSnapshot().reveals.s1).toBeUndefined();
    setMessages([{ ...fresh }]);
    open(direct);
    open(secret, [fresh]);
    expect(h.model.getSnapshot().reveals.s1).toBeUndefined();
  });

  it('a message older than 15 s, or another kind, shows plain at once', () => {
    start(secret, [
      message({ id: 'old', text: 'old', createdAt: NOW - 15_000 }),
      message({ id: 'img', kind: 'image', createdAt: NOW - 10 }),
    ]);
    expect(h.model.getSnapshot().reveals).toEqual({});
  });

  it("others' messages step every 38 ms over max(L + 6, 12) steps", () => {
    start(secret, [message({ id: 's2', text: 'abc', createdAt: NOW })]);
    vi.advanceTimersByTime(38 * 12 - 1);
    expect(h.model.getSnapshot().reveals.s2?.running).toBe(true);
    vi.advanceTimersByTime(1);
    expect(h.model.getSnapshot().reveals.s2).toBeUndefined();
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
    expect(h.svc.releaseObjectUrl).toHaveBeenCalledWith('blob:qir/9');
  });

  it('waits at least 50 ms', () => {
    start(secret, [message({ id: 'f', kind: 'image', fileUrl: 'https://s/a', secretDestroyAtTs: NOW + 10, createdAt: NOW - 60_000 })]);
    vi.advanceTimersByTime(49);
    expect(threadOf('f')?.fileUrl).toBe('https://s/a');
    vi.advanceTimersByTime(1);
    expect(threadOf('f')?.text).toBe('Секретное медиа уничтожено');
  });
});
