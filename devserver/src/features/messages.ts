// Messages: the realtime send path (sealed or plain, acknowledged once per client id, stored,
// relayed to every member), typing signals, edit, pin and delete. History and read marks: history.ts.
import type { Socket } from 'socket.io';
import { HttpError, parseId, type ApiRequest, type DialogKind, type ServerContext } from '../context';
import { CloudEnvelopeError, hasEnvelope, openMessageEnvelope, type EnvelopeFields } from '../cloudCrypto';
import { chatStore } from '../store/chats';
import { messageStore } from '../store/messages';
import { sendReceiptStore } from '../store/sendReceipts';
import type { ChatRow, MessageRow, NewMessage } from '../store/rows';
import { BlockStore } from '../store/blocks';
import { UserStore } from '../store/users';
import { requireMember } from './access';
import { messageWire } from './messageWire';
import { forwardReference, forwardedContent, type ForwardedContent } from './forwards';
import { displayName, roomOf } from './names';
import { canModerate, canPost } from './roles';
import { isOwnFileAddress } from './media/files';
import { stickerPaths } from './media/catalogue';
import { catalogueOf, forgetUploads } from './media';
import { bodyObject, flag, optNumber, optText, type Json } from '../validate';

const KIND_RE = /^[a-z][a-z0-9_-]{0,23}$/;
const MAX_TEXT = 10000;
const MAX_URL = 2048;
const MAX_JSON = 20000;

const SEND_EVENTS: Record<string, DialogKind> = {
  'new message': 'direct',
  'group:message': 'group',
  'channel:message': 'channel',
};

const ROOM_PATTERNS: Record<DialogKind, RegExp> = {
  direct: /^user:([0-9]{1,15})$/,
  group: /^chat:([0-9]{1,15})$/,
  channel: /^channel:([0-9]{1,15})$/,
};

function optKind(value: unknown): string {
  const k = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (k === '') return 'text';
  if (!KIND_RE.test(k)) throw new HttpError(400, 'bad_kind');
  return k;
}

function jsonText(value: unknown, field: string): string | null {
  if (value === undefined || value === null) return null;
  const text = JSON.stringify(value);
  if (text.length > MAX_JSON) throw new HttpError(400, `${field}_too_long`);
  return text;
}

/** What a reply quotes once the message it answers is deleted. */
const QUOTE_OF_DELETED = 'Сообщение удалено';

const KIND_LABELS: Record<string, string> = {
  image: '📷 Фото',
  video: '📹 Видео',
  audio: '🎙️ Голосовое',
  voice: '🎙️ Голосовое',
  sticker: '😊 Стикер',
  gif: 'GIF',
  anim: 'GIF',
  'emoji-anim': 'GIF',
  album: '🗂️ Альбом',
};

/** What a reply shows of the message it answers: its text, else a label of its kind. */
function quotedText(m: MessageRow): string {
  if (m.text && m.text.trim() !== '') return m.text.slice(0, 500);
  if (m.kind === 'doc' || m.kind === 'file') return m.filename ? `📎 ${m.filename}` : '📎 Файл';
  return KIND_LABELS[m.kind] ?? 'Сообщение';
}

/** The path of a file address ("https://host/media/x" and "media/x" both give "/media/x"). */
function addressPath(address: string): string {
  if (/^https?:\/\//i.test(address)) {
    try {
      return new URL(address).pathname;
    } catch {
      return address;
    }
  }
  return address.startsWith('/') ? address : `/${address}`;
}

/** Members of an album entry that name a file the reader's client will load. */
const MEDIA_ADDRESS_FIELDS = ['file_url', 'url', 'preview_url', 'thumb_url', 'anim_url', 'fileUrl', 'previewUrl', 'thumbUrl', 'animUrl'];

export function register(ctx: ServerContext): void {
  const db = ctx.db;

  /** A media address member: one of our own stored files or catalogue entries, else 400 bad_<field>. */
  function optUrl(value: unknown, field: string, ownHost: string | undefined): string | null {
    const t = optText(value, field, MAX_URL);
    if (t == null) return null;
    if (!isOwnFileAddress(ctx.dirs.root, t, ownHost)) throw new HttpError(400, `bad_${field}`);
    return t;
  }

  /** The attachments of an album: each entry's addresses are held to the same rule. */
  function mediaList(value: unknown, ownHost: string | undefined): string | null {
    if (value === undefined || value === null) return null;
    if (!Array.isArray(value) || value.length > 20) throw new HttpError(400, 'bad_media');
    for (const item of value) {
      if (!item || typeof item !== 'object' || Array.isArray(item)) throw new HttpError(400, 'bad_media');
      for (const field of MEDIA_ADDRESS_FIELDS) {
        const address = (item as Json)[field];
        if (address === undefined || address === null || address === '') continue;
        if (typeof address !== 'string' || !isOwnFileAddress(ctx.dirs.root, address.trim(), ownHost)) {
          throw new HttpError(400, 'bad_media');
        }
      }
    }
    return value.length ? jsonText(value, 'media') : null;
  }

  /**
   * A sticker is one of the catalogue's (whose files keep within the sticker limits): any other
   * address could name a file built to stall every reader's window. 400 bad_sticker otherwise.
   */
  let catalogueStickers: Set<string> | null = null;
  function requireCatalogueSticker(...addresses: unknown[]): void {
    catalogueStickers ??= stickerPaths(catalogueOf(ctx));
    for (const address of addresses) {
      if (address === undefined || address === null || address === '') continue;
      if (typeof address !== 'string' || !catalogueStickers.has(addressPath(address.trim()))) throw new HttpError(400, 'bad_sticker');
    }
  }

  const chats = chatStore(db);
  const messages = messageStore(db);
  const users = new UserStore(db);
  const { messageObject, deliveryRooms } = messageWire(db);
  const blocks = new BlockStore(db);
  const receipts = sendReceiptStore(db);
  // ---- realtime send ------------------------------------------------------------------------

  /** Resolves the target chat of a send and checks the sender may write there. */
  function targetChat(kind: DialogKind, chanel: unknown, me: number, to: unknown): ChatRow {
    const m = typeof chanel === 'string' ? ROOM_PATTERNS[kind].exec(chanel) : null;
    if (!m) throw new HttpError(400, 'bad_chanel');
    const targetId = Number(m[1]);
    if (to !== undefined && to !== null && parseId(to) !== targetId) throw new HttpError(400, 'bad_to');
    if (kind === 'direct') {
      if (targetId === me) throw new HttpError(400, 'peer_is_self');
      if (!users.card(targetId)) throw new HttpError(404, 'user_not_found');
      if (blocks.between(me, targetId)) throw new HttpError(403, 'blocked');
      return chats.directChat(me, targetId, true)!;
    }
    const { chat, member } = requireMember(db, targetId, me, kind);
    if (!canPost(chat.kind, member.role)) throw new HttpError(403, 'forbidden');
    return chat;
  }

  /** The content of a send that forwards nothing: opened when sealed, checked, and with no forward label. */
  function sentContent(payload: Json, me: number, tmpId: string | null, ownHost: string | undefined): ForwardedContent {
    let text: unknown = payload.text;
    let invite: unknown = payload.invite_json;
    if (hasEnvelope(payload as EnvelopeFields)) {
      const opened = openMessageEnvelope(ctx, payload as EnvelopeFields, {
        chanel: payload.chanel as string,
        senderId: me,
        tmpId,
        kind: typeof payload.kind === 'string' ? payload.kind : '',
      });
      text = opened.text;
      invite = opened.invite_json;
    }
    const body = optText(text, 'text', MAX_TEXT);
    const media = mediaList(payload.media, ownHost);
    const fileUrl = optUrl(payload.file_url, 'file_url', ownHost);
    const animUrl = optUrl(payload.anim_url, 'anim_url', ownHost);
    if (body == null && fileUrl == null && media == null && animUrl == null) throw new HttpError(400, 'empty_message');
    const kind = optKind(payload.kind);
    const previewUrl = optUrl(payload.preview_url, 'preview_url', ownHost);
    const thumbUrl = optUrl(payload.thumb_url, 'thumb_url', ownHost);
    if (kind === 'sticker') requireCatalogueSticker(fileUrl, animUrl, previewUrl, thumbUrl);
    for (const item of media ? (JSON.parse(media) as Json[]) : []) {
      if (typeof item.kind === 'string' && item.kind.trim().toLowerCase() === 'sticker') {
        requireCatalogueSticker(...MEDIA_ADDRESS_FIELDS.map((f) => item[f]));
      }
    }
    return {
      kind,
      text: body,
      file_url: fileUrl,
      filename: optText(payload.filename, 'filename', 500),
      mime: optText(payload.mime, 'mime', 200),
      size: optNumber(payload.size, 'size', 0, Number.MAX_SAFE_INTEGER),
      preview_url: previewUrl,
      thumb_url: thumbUrl,
      anim_url: animUrl,
      duration_sec: optNumber(payload.duration_sec, 'duration_sec', 0, 1e7),
      media_json: media,
      invite_json: jsonText(invite, 'invite_json'),
      // Forward fields without a reference name nobody.
      forward_from_id: null,
      forward_from_name: null,
      forward_from_avatar_url: null,
    };
  }

  function acceptMessage(
    kind: DialogKind,
    me: number,
    payload: Json,
    tmpId: string | null,
    ownHost: string | undefined,
  ): { row: MessageRow; chat: ChatRow } {
    if (parseId(payload.from) !== me) throw new HttpError(403, 'forbidden');
    const chat = targetChat(kind, payload.chanel, me, payload.to);
    const forwardOf = forwardReference(payload);
    const content = forwardOf != null ? forwardedContent(db, me, forwardOf) : sentContent(payload, me, tmpId, ownHost);
    // A reply quotes the stored message it answers, in this dialog; whatever preview the payload
    // claims is dropped.
    const replyId = parseId(payload.reply_to ?? payload.reply_to_id ?? payload.replyToId);
    const replied = replyId == null ? null : messages.message(replyId);
    const quoted = replied && replied.chat_id === chat.id && replied.deleted_at == null ? replied : null;
    const quotedSender = quoted ? users.card(quoted.sender_id) : null;
    const message: NewMessage = {
      ...content,
      chat_id: chat.id,
      sender_id: me,
      reply_to_id: quoted ? quoted.id : null,
      reply_preview_json: quoted
        ? JSON.stringify({ text: quotedText(quoted), senderName: quotedSender ? displayName(quotedSender) : null })
        : null,
      tmp_id: tmpId,
      encrypted: forwardOf == null && hasEnvelope(payload as EnvelopeFields) ? 1 : 0,
      created_at_ms: Date.now(),
    };
    return { row: messages.insertMessage(message), chat };
  }

  // A send carrying a client id (`tmpId`) is acknowledged once: its first acknowledgement is kept
  // (send_receipts) and a repeat is answered with it, neither stored nor relayed again. A refused
  // send leaves no receipt, so its repeat is a new attempt. A client id reused for another dialog
  // is refused.
  for (const [event, kind] of Object.entries(SEND_EVENTS)) {
    ctx.onSocket(event, (socket: Socket, me: number, payload: unknown) => {
      const obj = payload && typeof payload === 'object' && !Array.isArray(payload) ? (payload as Json) : null;
      const rawTmp = obj?.tmpId ?? obj?.id;
      const tmpId = typeof rawTmp === 'string' && rawTmp.length > 0 && rawTmp.length <= 200 ? rawTmp : null;
      const target = `${event} ${typeof obj?.chanel === 'string' ? obj.chanel : ''}`;
      const earlier = obj && tmpId ? receipts.find(me, tmpId) : null;
      if (earlier) {
        socket.emit('message:ack', earlier.target === target ? earlier.ack : { tmpId, error: 'client_id_reused' });
        return;
      }
      let accepted: { row: MessageRow; chat: ChatRow; ack: Json };
      try {
        if (!obj) throw new HttpError(400, 'bad_payload');
        // Per chat by its number, so "user:07" and "user:7" share one bucket.
        const room = typeof obj.chanel === 'string' ? /^([a-z]+):0*([0-9]{1,15})$/.exec(obj.chanel) : null;
        ctx.limiter.account('messages-per-chat', me, room ? `${room[1]}:${room[2]}` : target);
        ctx.limiter.account('messages', me);
        accepted = db.transaction(() => {
          const { row, chat } = acceptMessage(kind, me, obj, tmpId, socket.handshake.headers.host);
          const ack = { tmpId, id: String(row.id) };
          if (tmpId) receipts.record(me, tmpId, { target, messageId: row.id, ack });
          return { row, chat, ack };
        })();
      } catch (err) {
        const error = err instanceof CloudEnvelopeError ? err.code : err instanceof HttpError ? err.errorText : 'internal_error';
        if (!(err instanceof CloudEnvelopeError) && !(err instanceof HttpError)) {
          console.error(`[devserver] ${event} failed`, err);
        }
        socket.emit('message:ack', { tmpId, error });
        return;
      }
      socket.emit('message:ack', accepted.ack);
      ctx.emitToRoom(deliveryRooms(accepted.chat), event, messageObject(accepted.row, accepted.chat));
    });
  }

  for (const [event, relayed] of [
    ['typing', 'user typing'],
    ['stop typing', 'user stop typing'],
  ] as const) {
    ctx.onSocket(event, (_socket, me, payload) => {
      const obj = payload && typeof payload === 'object' ? (payload as Json) : {};
      const m = typeof obj.chanel === 'string' ? ROOM_PATTERNS.direct.exec(obj.chanel) : null;
      if (!m || (obj.from !== undefined && parseId(obj.from) !== me)) return;
      const peer = Number(m[1]);
      if (peer === me) return;
      if (!chats.directChat(me, peer, false) || blocks.between(me, peer)) return;
      ctx.emitToUser(peer, relayed, { from: String(me), chanel: `user:${peer}` });
    });
  }

  // ---- edit, pin, delete ---------------------------------------------------------------------

  function messageFor(req: ApiRequest, me: number) {
    const id = parseId(req.params.id);
    const row = id == null ? null : messages.message(id);
    if (!row) throw new HttpError(404, 'message_not_found');
    const { chat, member } = requireMember(db, row.chat_id, me);
    return { row, chat, member };
  }

  /**
   * In a direct chat, a block between its two users stops edits and pins both ways (`either`), and
   * stops the blocked user from deleting anything from the blocker's history.
   */
  function refuseBlocked(chat: ChatRow, me: number, either: boolean): void {
    const peer = chat.kind === 'direct' ? chats.directPeer(chat, me) : null;
    if (peer != null && (either ? blocks.between(me, peer) : blocks.has(peer, me))) throw new HttpError(403, 'blocked');
  }

  function announce(chat: ChatRow, event: string, payload: Json): void {
    ctx.emitToRoom(deliveryRooms(chat), event, {
      chat_id: String(chat.id),
      chanel: chat.kind === 'direct' ? null : roomOf(chat),
      ...payload,
    });
  }

  ctx.route('PUT', '/api/messages/:id', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    ctx.limiter.account('edits', me);
    const { row, chat, member } = messageFor(req, me);
    if (row.sender_id !== me) throw new HttpError(403, 'forbidden');
    // Rights count as they are now: a member who may no longer write may no longer edit either.
    if (!canPost(chat.kind, member.role)) throw new HttpError(403, 'forbidden');
    if (row.deleted_at) throw new HttpError(409, 'message_deleted');
    // A forward shows another user's words under their name: it stays as they wrote it.
    if (row.forward_from_id != null) throw new HttpError(403, 'forwarded_message');
    refuseBlocked(chat, me, true);
    const has = (f: string) => Object.prototype.hasOwnProperty.call(body, f);
    const kind = has('kind') ? optKind(body.kind) : row.kind;
    const text = has('text') ? optText(body.text, 'text', MAX_TEXT) : row.text;
    const fileUrl = has('file_url') ? optUrl(body.file_url, 'file_url', req.headers.host) : row.file_url;
    if (text == null && kind === 'text') throw new HttpError(400, 'empty_message');
    const previewUrl = has('preview_url') ? optUrl(body.preview_url, 'preview_url', req.headers.host) : row.preview_url;
    const thumbUrl = has('thumb_url') ? optUrl(body.thumb_url, 'thumb_url', req.headers.host) : row.thumb_url;
    if (kind === 'sticker') requireCatalogueSticker(fileUrl, row.anim_url, previewUrl, thumbUrl);
    const updated = {
      id: row.id,
      text,
      kind,
      file_url: fileUrl,
      filename: has('filename') ? optText(body.filename, 'filename', 500) : row.filename,
      mime: has('mime') ? optText(body.mime, 'mime', 200) : row.mime,
      size: has('size') ? optNumber(body.size, 'size', 0, Number.MAX_SAFE_INTEGER) : row.size,
      preview_url: previewUrl,
      thumb_url: thumbUrl,
      duration_sec: has('duration_sec') ? optNumber(body.duration_sec, 'duration_sec', 0, 1e7) : row.duration_sec,
      updated_at: new Date().toISOString(),
    };
    messages.editMessage(updated);
    const message = messageObject(messages.message(row.id)!, chat);
    announce(chat, 'message:edited', {
      message_id: String(row.id),
      id: String(row.id),
      text: updated.text,
      kind: updated.kind,
      file_url: updated.file_url,
      filename: updated.filename,
      mime: updated.mime,
      size: updated.size,
      preview_url: updated.preview_url,
      thumb_url: updated.thumb_url,
      duration_sec: updated.duration_sec,
      updated_at: updated.updated_at,
    });
    return { json: message };
  });

  ctx.route('POST', '/api/messages/:id/pin', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    ctx.limiter.account('edits', me);
    const { row, chat, member } = messageFor(req, me);
    if (chat.kind !== 'direct' && !canModerate(chat.kind, member.role)) throw new HttpError(403, 'forbidden');
    if (row.deleted_at) throw new HttpError(409, 'message_deleted');
    refuseBlocked(chat, me, true);
    const pinned = flag(body.pin);
    messages.setMessagePinned(row.id, pinned);
    announce(chat, 'message:pinned', { message_id: String(row.id), pinned });
    return { json: { ok: true, pinned } };
  });

  ctx.route('DELETE', '/api/messages/:id', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id ?? req.query.user_id);
    const scope = body.scope ?? 'everyone';
    if (scope !== 'everyone') throw new HttpError(400, 'bad_scope');
    const { row, chat, member } = messageFor(req, me);
    const own = row.sender_id === me && canPost(chat.kind, member.role);
    if (!own && !canModerate(chat.kind, member.role)) throw new HttpError(403, 'forbidden');
    if (row.deleted_at) return { json: { ok: true, deleted_at: row.deleted_at } };
    refuseBlocked(chat, me, false);
    const deletedAt = new Date().toISOString();
    db.transaction(() => {
      messages.markMessageDeleted(row.id, deletedAt);
      messages.endQuotes(row.id, QUOTE_OF_DELETED);
    })();
    // Its files are no longer served, unless another message (a forward) still carries them.
    const addresses = [row.file_url, row.preview_url, row.thumb_url, row.anim_url];
    for (const item of row.media_json ? (JSON.parse(row.media_json) as Json[]) : []) {
      for (const field of MEDIA_ADDRESS_FIELDS) addresses.push(typeof item[field] === 'string' ? (item[field] as string) : null);
    }
    const unused = addresses.filter((a): a is string => a != null && a !== '' && !messages.fileInUse(addressPath(a), row.id));
    forgetUploads(ctx, unused, [row.sender_id]);
    announce(chat, 'message:deleted', { message_id: String(row.id), deleted_at: deletedAt });
    return { json: { ok: true, deleted_at: deletedAt } };
  });
}
