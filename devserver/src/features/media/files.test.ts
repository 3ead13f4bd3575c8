import { mkdtempSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { contentTypeOf, resolvePublicPath, staysInside, storedExtension } from './files';

const dataDir = path.resolve('/srv/qir-data');

describe('resolvePublicPath', () => {
  it.each([
    ['/uploads/2026/ab12.png', 'uploads/2026/ab12.png'],
    ['/gifs/bounce.gif', 'gifs/bounce.gif'],
    ['/media/stickers/star.tgs', 'media/stickers/star.tgs'],
    ['/avatars/u7_1a2b.jpg', 'avatars/u7_1a2b.jpg'],
    ['/files/report.v2.pdf', 'files/report.v2.pdf'],
  ])('serves %s', (request, relative) => {
    expect(resolvePublicPath(dataDir, request)).toBe(path.join(dataDir, relative));
  });

  it.each([
    '/uploads/../qir.sqlite',
    '/uploads/../../etc/passwd',
    '/uploads/%2e%2e/qir.sqlite',
    '/uploads/%2E%2E%2Fqir.sqlite',
    '/uploads/..%2fqir.sqlite',
    '/uploads/..%5cqir.sqlite',
    '/uploads/..\\qir.sqlite',
    '/uploads/a%00.png',
    '/uploads/a\0.png',
    '/uploads/./a.png',
    '/uploads/...',
    '/uploads//etc/passwd',
    '/uploads/',
    '/uploads',
    '/secrets/server-key.json',
    '/keys/../uploads/a.png',
    'uploads/a.png',
    '/uploads/.hidden',
    '/uploads/%E0%A4%A',
    '/uploads/a b.png',
    `/uploads/${'a'.repeat(300)}.png`,
  ])('refuses %s', (request) => {
    expect(resolvePublicPath(dataDir, request)).toBeNull();
  });
});

describe('staysInside', () => {
  it('refuses a symbolic link that leads out of the data directory', async () => {
    const base = mkdtempSync(path.join(os.tmpdir(), 'qir-files-'));
    const data = path.join(base, 'data');
    mkdirSync(path.join(data, 'uploads'), { recursive: true });
    writeFileSync(path.join(base, 'outside.txt'), 'secret');
    writeFileSync(path.join(data, 'uploads', 'inside.txt'), 'ok');
    symlinkSync(path.join(base, 'outside.txt'), path.join(data, 'uploads', 'link.txt'));
    expect(await staysInside(data, path.join(data, 'uploads', 'inside.txt'))).toBe(true);
    expect(await staysInside(data, path.join(data, 'uploads', 'link.txt'))).toBe(false);
    expect(await staysInside(data, path.join(data, 'uploads', 'missing.txt'))).toBe(false);
  });
});

describe('content types and stored extensions', () => {
  it.each([
    ['a.GIF', 'image/gif'],
    ['s.tgs', 'application/x-tgsticker'],
    ['s.json', 'application/json'],
    ['v.webm', 'video/webm'],
    ['noext', 'application/octet-stream'],
  ])('%s is %s', (file, type) => expect(contentTypeOf(file)).toBe(type));

  it.each([
    ['photo.JPG', 'image/jpeg', '.jpg'],
    ['voice', 'audio/mpeg', '.mp3'],
    ['clip', 'video/mp4', '.mp4'],
    ['archive.tar.gz', 'application/gzip', '.gz'],
    ['evil.png/../../x', 'image/png', '.png'],
    ['weird.ext with space', '', '.bin'],
    ['', '', '.bin'],
  ])('%s (%s) is stored with %s', (name, mime, ext) => expect(storedExtension(name, mime)).toBe(ext));
});
