// The names users and dialogs go by on the wire: a user's shown name and a dialog's realtime room.
import type { ChatRow } from '../store/rows';

/** The user's name, else their login. */
export function displayName(u: { login: string; name: string | null }): string {
  return u.name && u.name.trim() !== '' ? u.name : u.login;
}

/** The room a dialog's messages carry in `chanel`, for a given recipient of a direct message. */
export function roomOf(chat: ChatRow, directRecipient?: number): string {
  if (chat.kind === 'group') return `chat:${chat.id}`;
  if (chat.kind === 'channel') return `channel:${chat.id}`;
  return `user:${directRecipient ?? ''}`;
}
