import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { configureServerOrigin } from './config';
import { resolveMediaUrl, resolveServerUrl } from './urls';

const O = 'https://chat.example.test:3010';

beforeEach(() => configureServerOrigin(`${O}/`));
afterEach(() => configureServerOrigin(null));

describe('resolveMediaUrl', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['null', null],
    ['undefined', null],
    [null, null],
    [undefined, null],
    ['https://cdn.test/a.png', 'https://cdn.test/a.png'],
    ['HTTP://cdn.test/a.png', 'HTTP://cdn.test/a.png'],
    ['Data:image/png;base64,AAAA', 'Data:image/png;base64,AAAA'],
    ['/uploads/a.png', `${O}/uploads/a.png`],
    ['\\uploads\\x\\a.png', `${O}/uploads/x/a.png`],
    ['uploads/a.png', `${O}/uploads/a.png`],
    ['Avatars/b.jpg', `${O}/Avatars/b.jpg`],
    ['media/c.mp4', `${O}/media/c.mp4`],
    ['FILES/d.bin', `${O}/FILES/d.bin`],
    ['api/files/1', `${O}/api/files/1`],
    ['  me.png  ', `${O}/avatars/me.png`],
    ['uploadsX/a.png', `${O}/avatars/uploadsX/a.png`],
    ['ftp://x/y', `${O}/avatars/ftp://x/y`],
  ])('%j -> %j', (input, expected) => {
    expect(resolveMediaUrl(input)).toBe(expected);
  });
});

describe('resolveServerUrl', () => {
  it.each([
    ['', null],
    ['  ', null],
    [null, null],
    ['https://x.test/a', 'https://x.test/a'],
    ['Http://x.test/a', 'Http://x.test/a'],
    ['/ice', `${O}/ice`],
    ['api/stickers/1.json', `${O}/api/stickers/1.json`],
    ['data:text/plain,a', `${O}/data:text/plain,a`],
    [' a.png ', `${O}/a.png`],
  ])('%j -> %j', (input, expected) => {
    expect(resolveServerUrl(input)).toBe(expected);
  });
});
