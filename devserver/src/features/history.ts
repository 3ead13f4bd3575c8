// History of direct, group and channel chats, by pages (newest, or at a cursor), and read marks,
// announced to the reader's own room so their other windows and devices clear the dialog's badge.
import type { ServerContext } from '../context';
import { chatStore } from '../store/chats';
import { memberStore } from '../store/members';
import { messageStore } from '../store/messages';
import type { ChatRow } from '../store/rows';
import { bodyObject, limitParam, reqId, type Json } from '../validate';
import { requireMember } from './access';
import { cursorParam } from './historyCursor';
import { messageWire } from './messageWire';

const HISTORY_LIMIT = 100;
const HISTORY_MAX = 500;

export function register(ctx: ServerContext): void {
  const db = ctx.db;
  const chats = chatStore(db);
  const members = memberStore(db);
  const messages = messageStore(db);
  const { messageObject } = messageWire(db);

  function historyOf(chat: ChatRow, me: number, query: Record<string, string>): Json[] {
    const cursor = cursorParam(query);
    const limit = limitParam(query.limit, HISTORY_LIMIT, HISTORY_MAX);
    const floor = members.member(chat.id, me)!.cleared_before_id;
    const rows = cursor ? messages.historyPage(chat.id, floor, cursor, limit) : messages.history(chat.id, floor, limit);
    if (chat.kind === 'channel')
      messages.markViewed(
        rows.map((r) => r.id),
        me,
      );
    return rows.map((r) => messageObject(r, chat));
  }

  /** Tells the reader's own connections that the dialog is read up to `position` (a message id). */
  function announceRead(chat: ChatRow, me: number, position: number): void {
    const peer = chat.kind === 'direct' ? chats.directPeer(chat, me) : null;
    ctx.emitToUser(me, 'dialog:read', {
      kind: chat.kind,
      id: String(chat.id),
      chat_id: String(chat.id),
      peer_id: peer == null ? null : String(peer),
      last_read_message_id: String(position),
    });
  }

  ctx.route('GET', '/api/chats/:id/messages', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const { chat } = requireMember(db, reqId(req.params.id, 'chat_id'), me, ['group', 'channel']);
    return { json: { messages: historyOf(chat, me, req.query) } };
  });

  ctx.route('GET', '/api/messages', (req) => {
    const me = ctx.requireActor(req, req.query.user1, 'user1');
    const peer = reqId(req.query.user2, 'user2');
    const chat = chats.directChat(me, peer, false);
    if (!chat) {
      cursorParam(req.query);
      return { json: { messages: [] } };
    }
    const history = historyOf(chat, me, req.query);
    // Direct dialogs have no read request of their own: opening the newest page reads them. A page
    // at a cursor (reading back, a jump to a quoted message) reads nothing.
    if (cursorParam(req.query) == null) {
      const before = members.member(chat.id, me)!.last_read_message_id;
      const position = members.markRead(chat.id, me);
      if (position != null && position !== before) announceRead(chat, me, position);
    }
    return { json: { messages: history } };
  });

  ctx.route('POST', '/api/chats/:id/read', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const { chat } = requireMember(db, reqId(req.params.id, 'chat_id'), me);
    const position = members.markRead(chat.id, me);
    if (position != null) announceRead(chat, me, position);
    return { json: { ok: true } };
  });
}
