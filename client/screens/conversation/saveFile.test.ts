import { describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_END_EVENT, reportSave, saveFile, type SaveEnvironment, type SaveOutcome } from './saveFile';

/** A host that reports download ends when the test says so, and a document whose link clicks are recorded. */
function fakeHost(onClick: (href: string, name: string) => void = () => undefined) {
  const handlers = new Set<(payload: unknown) => void>();
  const clicks: string[] = [];
  const env: SaveEnvironment = {
    doc: document,
    listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
      expect(event).toBe(DOWNLOAD_END_EVENT);
      handlers.add(handler);
      return () => handlers.delete(handler);
    }),
    fetchBytes: null,
    createObjectUrl: () => 'blob:qir://app/copy',
    revokeObjectUrl: vi.fn(),
  };
  const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicks.push(this.href);
    onClick(this.href, this.download);
  });
  const end = (url: string, state: unknown) => [...handlers].forEach((h) => h({ url, file: 'x', state }));
  return { env, clicks, end, handlers, restore: () => click.mockRestore() };
}

describe('saving a file', () => {
  it('resolves only with the end the host reports, even one reported during the click', async () => {
    const host: ReturnType<typeof fakeHost> = fakeHost((href) => host.end(href, 'written'));
    await expect(saveFile(' blob:qir://app/1 ', ' план.txt ', host.env)).resolves.toBe('written');
    expect(host.clicks).toEqual(['blob:qir://app/1']);
    // Nothing is left listening once no save waits.
    expect(host.handlers.size).toBe(0);
    host.restore();
  });

  it('two saves at once each take the end of their own address, whatever the order', async () => {
    const host = fakeHost();
    const first = saveFile('https://srv/a.pdf', 'a.pdf', host.env);
    const second = saveFile('https://srv/b.pdf', 'b.pdf', host.env);
    expect(host.env.listen).toHaveBeenCalledTimes(1);
    host.end('https://srv/b.pdf', 'cancelled');
    host.end('https://srv/a.pdf', 'written');
    await expect(first).resolves.toBe('written');
    await expect(second).resolves.toBe('cancelled');
    host.restore();
  });

  it.each([
    ['failed', 'failed'],
    ['cancelled', 'cancelled'],
    ['something new', 'failed'],
    [undefined, 'failed'],
  ] as const)('an end in state %s reads %s', async (state, expected) => {
    const host = fakeHost();
    const saving = saveFile('https://srv/a.pdf', 'a.pdf', host.env);
    host.end('https://srv/a.pdf', state);
    await expect(saving).resolves.toBe(expected);
    host.restore();
  });

  it('a single waiting save takes an end whose address the host wrote another way', async () => {
    const host = fakeHost();
    const saving = saveFile('https://srv/a b.pdf', 'a.pdf', host.env);
    host.end('https://srv/a b.pdf?other', 'written');
    await expect(saving).resolves.toBe('written');
    host.restore();
  });

  it('without host events the link is still clicked and the end is unknown; an empty address saves nothing', async () => {
    const host = fakeHost();
    const env: SaveEnvironment = { ...host.env, listen: () => null };
    await expect(saveFile('https://srv/a.pdf', '', env)).resolves.toBe('unknown');
    expect(host.clicks).toEqual(['https://srv/a.pdf']);
    await expect(saveFile('   ', 'x', host.env)).resolves.toBe('failed');
    expect(host.clicks).toHaveLength(1);
    host.restore();
  });
});

describe('a server file', () => {
  it('is copied through the host and saved from the local copy, which goes once the save ended', async () => {
    const host: ReturnType<typeof fakeHost> = fakeHost((href) => queueMicrotask(() => host.end(href, 'written')));
    const fetchBytes = vi.fn(async () => new Blob(['смета']));
    const env = { ...host.env, fetchBytes };
    await expect(saveFile('https://srv/uploads/a.txt', 'a.txt', env)).resolves.toBe('written');
    expect(fetchBytes).toHaveBeenCalledWith('https://srv/uploads/a.txt');
    expect(host.clicks).toEqual(['blob:qir://app/copy']);
    expect(env.revokeObjectUrl).toHaveBeenCalledWith('blob:qir://app/copy');
    host.restore();
  });

  it('that cannot be read saves nothing and reads failed', async () => {
    const host = fakeHost();
    const env = { ...host.env, fetchBytes: vi.fn(async () => Promise.reject(new Error('download_http_404'))) };
    await expect(saveFile('https://srv/uploads/gone.txt', 'gone.txt', env)).resolves.toBe('failed');
    expect(host.clicks).toEqual([]);
    host.restore();
  });
});

describe('what a save tells', () => {
  it.each<[string, () => Promise<SaveOutcome>, string, string]>([
    ['written', () => Promise.resolve('written'), 'Файл сохранён', ''],
    ['failed', () => Promise.resolve('failed'), '', 'Не удалось сохранить файл.'],
    ['cancelled', () => Promise.resolve('cancelled'), '', 'Не удалось сохранить файл.'],
    ['a failure to start', () => Promise.reject(new Error('boom')), '', 'Не удалось сохранить файл.'],
    ['unknown', () => Promise.resolve('unknown'), '', ''],
  ])('%s', async (_name, saving, notice, error) => {
    const report = { setNotice: vi.fn(), setErrorLine: vi.fn() };
    await reportSave(saving(), report);
    expect(report.setNotice.mock.calls.flat()).toEqual(notice ? [notice] : []);
    expect(report.setErrorLine.mock.calls.flat()).toEqual(error ? [error] : []);
  });
});
