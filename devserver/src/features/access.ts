// Checks the dialog and membership routes share: a chat id from the path, a dialog kind from the
// body, and membership of a chat of the expected kind.
import type Database from 'better-sqlite3';
import { HttpError, parseId, type ApiRequest, type DialogKind } from '../context';
import { chatStore } from '../store/chats';
import { memberStore } from '../store/members';
import type { ChatRow, MemberRow } from '../store/rows';

/** The chat of that kind with the user as a member: 404 when there is no such chat, 403 for outsiders. */
export function requireMember(
  db: Database.Database,
  chatId: number,
  userId: number,
  kind?: DialogKind | DialogKind[],
): { chat: ChatRow; member: MemberRow } {
  const chat = chatStore(db).chat(chatId);
  const kinds = kind === undefined ? null : Array.isArray(kind) ? kind : [kind];
  if (!chat || (kinds && !kinds.includes(chat.kind))) throw new HttpError(404, 'dialog_not_found');
  const member = memberStore(db).member(chatId, userId);
  if (!member) throw new HttpError(403, 'not_a_member');
  return { chat, member };
}

/** The chat id of the path's `:id`. */
export function pathChatId(req: ApiRequest): number {
  const id = parseId(req.params.id);
  if (id == null) throw new HttpError(400, 'bad_chat_id');
  return id;
}

export function chatKindOf(value: unknown): DialogKind {
  if (value === 'direct' || value === 'group' || value === 'channel') return value;
  throw new HttpError(400, 'bad_kind');
}

/** The server's own origin as the request named it, for the links it hands out. */
export function serverBase(req: ApiRequest): string {
  const host = String(req.headers.host ?? '');
  return /^[A-Za-z0-9.\-:[\]]{1,100}$/.test(host) ? `https://${host}` : 'https://localhost:3010';
}
