import { describe, expect, it, vi } from 'vitest';
import { TEST_ORIGIN as ORIGIN, makeDialog, useFakeServer } from '../testing/testFixtures';

vi.mock('./secret', () => ({ listSecretDialogs: vi.fn(), deleteSecretChat: vi.fn() }));
vi.mock('./cloudCrypto', () => ({ sealMessageBody: vi.fn() }));

import type { Dialog } from './dialogs';
import { normaliseMessage, type ChatMessage } from './messages';
import { applyIncomingMessage, applyMessageDeleted, applyMessageEdited, applyMessagePinned, dialogWithMessage } from './updates';

useFakeServer();

const dialog = (partial: Partial<Dialog>): Dialog =>
  makeDialog({
    subtitle: 'old',
    subtitleKind: 'text',
    subtitleMediaUrl: 'https://x/old.json',
    subtitlePreviewUrl: 'https://x/old.jpg',
    unread: 2,
    ...partial,
  });

const msg = (raw: Record<string, unknown>): ChatMessage => normaliseMessage(raw, '7');

describe('dialog list updates', () => {
  it('takes the preview, keeps earlier media addresses where the message has none, and counts unread', () => {
    const updated = dialogWithMessage(dialog({}), msg({ id: 1, text: 'hi', time: 5000, preview_url: '/p.jpg' }), false);
    expect(updated).toMatchObject({
      subtitle: 'hi',
      subtitleKind: 'text',
      subtitleMediaUrl: 'https://x/old.json',
      subtitlePreviewUrl: `${ORIGIN}/p.jpg`,
      lastTs: 5000,
      unread: 3,
    });
    expect(dialogWithMessage(dialog({}), msg({ id: 1, kind: 'gif', anim_url: '/g.json', file_url: '/g.gif' }), true)).toMatchObject({
      subtitleMediaUrl: `${ORIGIN}/g.json`,
      unread: 2,
    });
  });

  it('routes a payload to the first matching dialog, re-sorts, and drops what matches nothing', () => {
    const list = [
      dialog({ id: '4', kind: 'group', lastTs: 50 }),
      dialog({ id: '1', members: '7,9', lastTs: 10 }),
      dialog({ id: '4', kind: 'channel', lastTs: 5 }),
    ];
    const result = applyIncomingMessage(list, { id: 'm', from: 9, chanel: 'user:7', text: 'yo', time: 100 }, '7', null);
    expect(result.dialog).toMatchObject({ id: '1', kind: 'direct', subtitle: 'yo', unread: 3 });
    expect(result.dialogs.map((d) => `${d.kind}:${d.id}`)).toEqual(['direct:1', 'group:4', 'channel:4']);

    const open = applyIncomingMessage(list, { id: 'n', from: 7, chanel: 'channel:4', time: 100 }, '7', 'channel:4');
    expect(open.dialog).toMatchObject({ kind: 'channel', unread: 2 });

    const lost = applyIncomingMessage(list, { id: 'x', from: 8, chanel: 'chat:99' }, '7', null);
    expect(lost.dialog).toBeNull();
    expect(lost.dialogs).toBe(list);
  });

  it('keeps pinned dialogs on top by the given pin rule', () => {
    const list = [dialog({ id: '2', members: '7,2', lastTs: 10 }), dialog({ id: '1', members: '7,9', lastTs: 5 })];
    const result = applyIncomingMessage(list, { from: 9, time: 100 }, '7', null, (d) => d.id === '2');
    expect(result.dialogs.map((d) => d.id)).toEqual(['2', '1']);
  });
});

describe('message events', () => {
  const original = msg({
    id: 5,
    time: 1000,
    kind: 'image',
    text: 'cap',
    file_url: '/a.jpg',
    preview_url: '/p.jpg',
    size: 10,
    reply_to: 3,
    forward_from_id: 8,
  });
  const thread = [original, msg({ id: 6, time: 2000 })];

  it('an edit carrying only text keeps time, reply, forward and attachment', () => {
    const [edited] = applyMessageEdited(thread, { message_id: 5, text: 'new caption' });
    expect(edited).toEqual({ ...original, text: 'new caption', edited: true });
  });

  it('an edit of the attachment re-derives the record fields', () => {
    const [edited] = applyMessageEdited(thread, {
      id: '5',
      text: '',
      kind: 'doc',
      file_url: 'uploads/d.pdf',
      filename: 'd.pdf',
      size: 0,
      thumb_url: '/t.jpg',
      duration_sec: 7,
    });
    expect(edited).toMatchObject({
      kind: 'doc',
      text: '📎 d.pdf',
      fileUrl: `${ORIGIN}/uploads/d.pdf`,
      fileName: 'd.pdf',
      size: null,
      previewUrl: `${ORIGIN}/t.jpg`,
      durationSec: 7,
      createdAt: 1000,
      replyToId: '3',
      edited: true,
    });
  });

  it.each([
    ['a photo without caption turned into a video', { kind: 'image', file_url: '/a.jpg' }, { kind: 'video' }, '📹 Видео'],
    ['a file renamed', { kind: 'doc', filename: 'a.pdf' }, { filename: 'b.pdf' }, '📎 b.pdf'],
    ['a file turned into a photo', { kind: 'doc', filename: 'a.pdf' }, { kind: 'image' }, '📷 Фото'],
    ['a captioned photo turned into a video', { kind: 'image', text: 'кот' }, { kind: 'video' }, 'кот'],
    ['a text message', { text: 'привет' }, { kind: 'text' }, 'привет'],
  ])('an edit without text: %s', (_name, before, event, text) => {
    const [edited] = applyMessageEdited([msg({ id: 9, ...before })], { id: 9, ...event });
    expect(edited.text).toBe(text);
  });

  it('deletes with the announced time, else now', () => {
    expect(applyMessageDeleted(thread, { message_id: 6, deleted_at: '2024-01-01T00:00:00Z' })[1].deletedAt).toBe('2024-01-01T00:00:00Z');
    const now = new Date('2024-05-01T12:00:00Z');
    expect(applyMessageDeleted(thread, { message_id: 6 }, now)[1].deletedAt).toBe('2024-05-01T12:00:00.000Z');
  });

  it('pins by the truthiness of the flag', () => {
    expect(applyMessagePinned(thread, { message_id: 5, pinned: 1 })[0].pinned).toBe(true);
    expect(applyMessagePinned(thread, { message_id: 5, pinned: 0 })[0].pinned).toBe(false);
  });

  it('leaves the thread untouched for a message that is not in it', () => {
    expect(applyMessageEdited(thread, { message_id: 77, text: 'x' })).toBe(thread);
    expect(applyMessageDeleted(thread, {})).toBe(thread);
    expect(applyMessagePinned(thread, { message_id: 77, pinned: true })).toBe(thread);
  });
});
