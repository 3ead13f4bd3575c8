// Message records for the conversation tests: the shared builder with a sender, a text named after
// the id and a time of 10 March 2026, 12:00.
import type { ChatMessage } from '../../../messaging/messages';
import { makeMessage } from '../../../testing/messageFixtures';

export function message(fields: Partial<ChatMessage> & Pick<ChatMessage, 'id'>): ChatMessage {
  return makeMessage({
    senderId: '2',
    senderName: 'Оля',
    text: `Текст ${fields.id}`,
    createdAt: new Date(2026, 2, 10, 12, 0).getTime(),
    time: '12:00',
    ...fields,
  });
}
