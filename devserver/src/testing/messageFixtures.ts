// Message rows for tests that put messages straight into the store.
import { textMessage } from '../store/messages';
import type { NewMessage } from '../store/rows';

/** A whole new message row: a plain text message "текст" sent now, with the fields given replaced. */
export function makeNewMessage(fields: Partial<NewMessage> & Pick<NewMessage, 'chat_id' | 'sender_id'>): NewMessage {
  return { ...textMessage(fields.chat_id, fields.sender_id, 'текст', Date.now()), ...fields };
}
