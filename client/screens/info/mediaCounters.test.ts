import { describe, expect, it } from 'vitest';
import type { ChatMessage, MediaItem } from '../../messaging/messages';
import { makeMessage } from '../../testing/messageFixtures';
import { exportText, mediaCounters } from './mediaCounters';

function item(kind: string, mime: string | null = null): MediaItem {
  return { kind, mime, file_url: 'f', preview_url: null, thumb_url: null, filename: null, caption: null, size: null, duration_sec: null };
}

describe('media counters', () => {
  it.each([
    ['two links in one text', [makeMessage({ text: 'see http://a.ru and HTTPS://b.ru/x?y=1' })], { links: 2 }],
    ['a bare scheme is no link', [makeMessage({ text: 'http:// nothing' })], {}],
    [
      'kinds in any case',
      [makeMessage({ kind: 'IMAGE' }), makeMessage({ kind: 'voice' }), makeMessage({ kind: 'doc' }), makeMessage({ kind: 'gif' })],
      { photos: 1, voices: 1, files: 1, gifs: 1 },
    ],
    ['an album of three pictures', [makeMessage({ kind: 'album', media: [item('image'), item('image'), item('image')] })], { photos: 3 }],
    [
      'album items of other kinds count by MIME type',
      [
        makeMessage({
          kind: 'album',
          media: [
            item('x', 'video/mp4'),
            item('x', 'Audio/ogg'),
            item('x', 'application/gif-ish'),
            item('x', 'application/pdf'),
            item('x', null),
          ],
        }),
      ],
      { videos: 1, voices: 1, gifs: 1, files: 1 },
    ],
    [
      'a message without a kind counts by its MIME type',
      [makeMessage({ kind: '', mime: 'image/png' }), makeMessage({ kind: '', mime: null })],
      { photos: 1 },
    ],
    ['a text message with a MIME type is not counted by it', [makeMessage({ kind: 'text', mime: 'image/png' })], {}],
  ])('%s', (_name, messages, expected) => {
    expect(mediaCounters(messages)).toEqual({ photos: 0, videos: 0, files: 0, voices: 0, links: 0, gifs: 0, ...expected });
  });
});

describe('export', () => {
  it('copies the last 50 messages as a JSON array indented by two spaces', () => {
    const messages = Array.from({ length: 60 }, (_, i) => makeMessage({ id: String(i), text: `m${i}` }));
    const text = exportText(messages);
    const parsed = JSON.parse(text) as ChatMessage[];
    expect(parsed).toHaveLength(50);
    expect(parsed[0].id).toBe('10');
    expect(parsed[49].id).toBe('59');
    expect(text.split('\n')[1]).toBe('  {');
  });
});
