import { describe, expect, it } from 'vitest';
import { normaliseMessage } from './messages';
import { entryOutgoing } from './outbox';

describe('client ids of server messages', () => {
  it.each([
    ['a relayed message (tmpId)', { id: 5, sender_id: 1, text: 'а', tmpId: 'kesta_1_ab' }, 'kesta_1_ab'],
    ['a stored row (tmp_id)', { id: 5, sender_id: 1, text: 'а', tmp_id: 'kesta_2_cd' }, 'kesta_2_cd'],
    ['a message without one', { id: 5, sender_id: 1, text: 'а' }, undefined],
    ['an empty one', { id: 5, sender_id: 1, text: 'а', tmpId: '' }, undefined],
  ])('%s', (_name, raw, clientId) => {
    expect(normaliseMessage(raw, '1').clientId).toBe(clientId);
  });
});

describe('the realtime message of an entry', () => {
  it.each([
    [
      'a text with a reply',
      { text: 'да', attachment: null, reply: { id: '9', text: 'ну?', senderName: 'Анна' } },
      { kind: 'text', text: 'да', reply_to: '9', reply_preview: { text: 'ну?', senderName: 'Анна' } },
    ],
    [
      'a file without a caption',
      {
        text: '',
        attachment: { kind: 'doc', name: 'план.pdf', url: 'https://x/f', previewUrl: null, mime: 'application/pdf', size: 4 },
        reply: null,
      },
      {
        kind: 'doc',
        text: null,
        file_url: 'https://x/f',
        filename: 'план.pdf',
        mime: 'application/pdf',
        size: 4,
        preview_url: null,
        reply_to: null,
        reply_preview: null,
      },
    ],
  ])('%s', (_name, entry, outgoing) => {
    expect(entryOutgoing(entry)).toEqual(outgoing);
  });
});
