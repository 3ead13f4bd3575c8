// Secret chats: device-key registry, session pairing, ciphertext history, read marks, media
// opening and chat deletion. Everything stored here is ciphertext sealed by the two devices.
import { HttpError, parseId, type ApiRequest, type ServerContext } from '../context';
import { SecretStore, viewFor, type SecretBlob, type SecretMessageRow, type SessionRow } from '../store/secret';
import { UserStore } from '../store/users';
import { BlockStore } from '../store/blocks';
import { bodyObject, limitParam, optInt, type Json } from '../validate';
import { cursorParam } from './historyCursor';
import { forgetUploads } from './media';

export const SECRET_ALGORITHM = 'ECDH-P256';
const HISTORY_LIMIT = 200;
const HISTORY_MAX = 500;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const BASE64URL = /^[A-Za-z0-9_-]+$/;

function text(value: unknown, field: string, max: number): string {
  if (typeof value === 'number' && Number.isFinite(value)) value = String(value);
  if (typeof value !== 'string' || value.trim() === '') throw new HttpError(400, `${field}_required`);
  if (value.length > max) throw new HttpError(400, `${field}_too_long`);
  return value;
}

function deviceIdOf(value: unknown): string {
  const id = text(value, 'device_id', 200).trim();
  // eslint-disable-next-line no-control-regex -- a device id with control characters is refused
  if (/[\u0000-\u001f]/.test(id)) throw new HttpError(400, 'bad_device_id');
  return id;
}

/**
 * A device's public key text: the JSON of a P-256 public JWK. Private members are refused so a
 * private half sent by mistake is never stored.
 */
export function publicKeyText(value: unknown): string {
  const keyText = text(value, 'public_key', 2000);
  let jwk: unknown;
  try {
    jwk = JSON.parse(keyText);
  } catch {
    throw new HttpError(400, 'bad_public_key');
  }
  const k = jwk as Record<string, unknown> | null;
  if (
    !k ||
    typeof k !== 'object' ||
    k.kty !== 'EC' ||
    k.crv !== 'P-256' ||
    typeof k.x !== 'string' ||
    typeof k.y !== 'string' ||
    !BASE64URL.test(k.x) ||
    !BASE64URL.test(k.y)
  ) {
    throw new HttpError(400, 'bad_public_key');
  }
  if ('d' in k) throw new HttpError(400, 'private_key_refused');
  return keyText;
}

function algorithmOf(value: unknown): string {
  if (value === undefined || value === null || value === '') return SECRET_ALGORITHM;
  if (value !== SECRET_ALGORITHM) throw new HttpError(400, 'unsupported_algorithm');
  return SECRET_ALGORITHM;
}

function base64(value: unknown, field: string, max: number): string {
  const t = text(value, field, max);
  if (t.length % 4 !== 0 || !BASE64.test(t)) throw new HttpError(400, `bad_${field}`);
  return t;
}

function iso(ms: number): string {
  return new Date(ms).toISOString();
}

export function sessionAnswer(session: SessionRow, me: number): Json {
  const view = viewFor(session, me);
  return {
    session_id: session.id,
    session_version: session.version,
    peer_public_key: view.peerKey,
    peer_device_id: view.peerDevice,
    device_id: view.myDevice,
    last_message_index: session.last_index,
    created_at: iso(session.created_at_ms),
  };
}

export function messageItem(m: SecretMessageRow): Json {
  return {
    id: m.id,
    session_id: m.session_id,
    session_version: m.session_version,
    msg_index: m.msg_index,
    sender_id: m.sender_id,
    receiver_id: m.receiver_id,
    kind: m.kind,
    ciphertext: m.ciphertext,
    nonce: m.nonce,
    aad: m.aad,
    blob_file_url: m.blob_file_url,
    client_msg_id: m.client_msg_id,
    self_destruct_sec: m.self_destruct_sec,
    media_opened_at_ms: m.media_opened_at_ms,
    media_destroy_at_ms: m.media_destroy_at_ms,
    created_at: iso(m.created_at_ms),
    created_at_ms: m.created_at_ms,
  };
}

/** The answer to an accepted send, and to each repeat of it. */
function sendAnswer(message: SecretMessageRow): Json {
  return { ok: true, id: message.id, msg_index: message.msg_index, item: messageItem(message) };
}

export function register(ctx: ServerContext): void {
  const store = new SecretStore(ctx.db);
  const users = new UserStore(ctx.db);
  const blocks = new BlockStore(ctx.db);

  /**
   * Removes the stored files of dropped blobs. A message's blob address is whatever its sender
   * wrote, so only a file that sender uploaded is removed, never one of the other participant's.
   */
  const forgetBlobs = (blobs: SecretBlob[]): void => {
    for (const blob of blobs) forgetUploads(ctx, [blob.url], [blob.senderId]);
  };

  /** The acting user and the peer named in the request; the peer must be another existing user. */
  const parties = (req: ApiRequest, source: Json): { me: number; peer: number } => {
    const me = ctx.requireActor(req, source.user_id);
    const peer = parseId(source.peer_id);
    if (peer == null) throw new HttpError(400, 'peer_id_required');
    if (peer === me) throw new HttpError(400, 'peer_is_self');
    if (!users.exists(peer)) throw new HttpError(404, 'peer_not_found');
    return { me, peer };
  };

  /** Opening and writing a secret chat: refused while either user has blocked the other. */
  const reachable = (me: number, peer: number): void => {
    if (blocks.between(me, peer)) throw new HttpError(403, 'blocked');
  };

  /** The session of the two users; requests naming another session are refused. */
  const sessionOf = (me: number, peer: number, claimedId?: unknown): SessionRow => {
    const session = store.sessionBetween(me, peer);
    if (!session) throw new HttpError(404, 'secret_session_not_found');
    if (claimedId !== undefined && claimedId !== null && claimedId !== '' && parseId(claimedId) !== session.id) {
      throw new HttpError(403, 'secret_session_mismatch');
    }
    return session;
  };

  ctx.route('POST', '/api/secret/device-key/register', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.user_id);
    const deviceId = deviceIdOf(body.device_id);
    const publicKey = publicKeyText(body.public_key);
    const algorithm = algorithmOf(body.algorithm);
    store.registerDeviceKey(me, deviceId, publicKey, algorithm);
    return { json: { ok: true, user_id: me, device_id: deviceId, public_key: publicKey, algorithm } };
  });

  ctx.route('POST', '/api/secret/sessions/open', (req) => {
    const body = bodyObject(req.body);
    const { me, peer } = parties(req, body);
    reachable(me, peer);
    ctx.limiter.account('secret-opens', me);
    const deviceId = deviceIdOf(body.device_id);
    const publicKey = publicKeyText(body.public_key);
    const algorithm = algorithmOf(body.algorithm);
    store.registerDeviceKey(me, deviceId, publicKey, algorithm);
    const view = store.openSession(me, peer, deviceId, publicKey);
    return { json: { ok: true, ...sessionAnswer(view.session, me) } };
  });

  ctx.route('GET', '/api/secret/dialogs', (req) => {
    const me = ctx.requireActor(req, req.query.user_id);
    const items = store.dialogs(me).map(({ session, peerId, last, unread }) => {
      const peer = users.card(peerId);
      const lastTs = last ? last.created_at_ms : session.updated_at_ms;
      return {
        id: String(peerId),
        chat_id: String(peerId),
        kind: 'secret',
        name: peer?.login ?? `ID ${peerId}`,
        avatar_url: peer?.avatar_url ?? null,
        last_preview: last ? (last.kind === 'text' ? 'Зашифрованное сообщение' : 'Зашифрованное вложение') : null,
        last_kind: last ? last.kind : null,
        last_ts_ms: lastTs,
        last_ts: iso(lastTs),
        unread_count: unread,
        is_pinned: 0,
        members: `${me},${peerId}`,
        session_id: session.id,
        session_version: session.version,
      };
    });
    return { json: { items } };
  });

  ctx.route('GET', '/api/secret/messages', (req) => {
    const { me, peer } = parties(req, req.query);
    const limit = limitParam(req.query.limit, HISTORY_LIMIT, HISTORY_MAX);
    const cursor = cursorParam(req.query);
    const session = store.sessionBetween(me, peer);
    if (!session) return { json: { items: [], session_id: null, last_message_index: 0 } };
    forgetBlobs(store.takeDestroyedBlobs(session.id));
    const items = cursor ? store.historyPage(session.id, cursor, limit) : store.history(session.id, limit);
    return {
      json: {
        items: items.map(messageItem),
        session_id: session.id,
        session_version: session.version,
        last_message_index: session.last_index,
        read_up_to_index: store.readMark(session.id, me),
        peer_read_up_to_index: store.readMark(session.id, peer),
      },
    };
  });

  ctx.route('POST', '/api/secret/messages', (req) => {
    const body = bodyObject(req.body);
    const { me, peer } = parties(req, body);
    if (body.session_id === undefined || body.session_id === null || body.session_id === '') {
      throw new HttpError(400, 'session_id_required');
    }
    const session = sessionOf(me, peer, body.session_id);
    const clientMsgId = body.client_msg_id == null || body.client_msg_id === '' ? null : text(body.client_msg_id, 'client_msg_id', 120);
    // A repeat of a stored send (same sender and client message id) is answered as the first one was.
    const earlier = clientMsgId == null ? null : store.messageByClientId(session.id, me, clientMsgId);
    if (earlier) return { json: sendAnswer(earlier) };
    reachable(me, peer);
    ctx.limiter.account('messages-per-chat', me, `secret:${peer}`);
    ctx.limiter.account('messages', me);
    const version = optInt(body.session_version, 'session_version', 1, 1_000_000) ?? session.version;
    const kind = text(body.kind, 'kind', 32).trim().toLowerCase();
    if (!/^[a-z][a-z0-9_-]*$/.test(kind)) throw new HttpError(400, 'bad_kind');
    const nonce = base64(body.nonce, 'nonce', 64);
    if (Buffer.from(nonce, 'base64').length !== 12) throw new HttpError(400, 'bad_nonce');
    const ciphertext = base64(body.ciphertext, 'ciphertext', 8 * 1024 * 1024);
    if (Buffer.from(ciphertext, 'base64').length < 16) throw new HttpError(400, 'bad_ciphertext');
    const aad = text(body.aad, 'aad', 4000);
    const blob = body.blob_file_url == null || body.blob_file_url === '' ? null : text(body.blob_file_url, 'blob_file_url', 2000);
    const selfDestruct = optInt(body.self_destruct_sec, 'self_destruct_sec', 0, 7 * 24 * 3600);
    const { message, created } = store.addMessage({
      sessionId: session.id,
      sessionVersion: Math.max(2, version),
      senderId: me,
      receiverId: peer,
      kind,
      ciphertext,
      nonce,
      aad,
      blobFileUrl: blob,
      clientMsgId,
      selfDestructSec: selfDestruct && selfDestruct > 0 ? selfDestruct : null,
    });
    if (created) {
      const event = {
        sender_id: String(me),
        receiver_id: String(peer),
        created_at: iso(message.created_at_ms),
        session_id: message.session_id,
        msg_index: message.msg_index,
      };
      ctx.emitToUser(me, 'secret:message', event);
      ctx.emitToUser(peer, 'secret:message', event);
    }
    return { json: sendAnswer(message) };
  });

  ctx.route('POST', '/api/secret/messages/read', (req) => {
    const body = bodyObject(req.body);
    const { me, peer } = parties(req, body);
    const session = sessionOf(me, peer, body.session_id);
    const upTo = optInt(body.up_to_index, 'up_to_index', 0, Number.MAX_SAFE_INTEGER) ?? session.last_index;
    const mark = store.markRead(session, me, upTo === 0 ? session.last_index : upTo);
    ctx.emitToUser(me, 'secret:read', { peer_id: String(peer), up_to_index: mark });
    ctx.emitToUser(me, 'dialog:read', { kind: 'secret', id: String(peer), peer_id: String(peer), up_to_index: mark });
    return { json: { ok: true, up_to_index: mark } };
  });

  ctx.route('POST', '/api/secret/messages/open-media', (req) => {
    const body = bodyObject(req.body);
    const { me, peer } = parties(req, body);
    const session = sessionOf(me, peer);
    const id = parseId(body.message_id);
    if (id == null) throw new HttpError(400, 'message_id_required');
    const found = store.message(id);
    if (!found || found.session_id !== session.id) throw new HttpError(404, 'message_not_found');
    const opened = store.openMedia(id)!;
    return {
      json: {
        ok: true,
        message_id: opened.id,
        media_opened_at_ms: opened.media_opened_at_ms,
        media_destroy_at_ms: opened.media_destroy_at_ms,
      },
    };
  });

  ctx.route('POST', '/api/secret/chats/delete', (req) => {
    const body = bodyObject(req.body);
    const { me, peer } = parties(req, body);
    const session = store.sessionBetween(me, peer);
    // No secret chat between the two: nothing to delete and nobody to tell.
    if (!session) return { json: { ok: true } };
    // The deletion is for both: a blocked user cannot empty the blocker's history.
    if (blocks.has(peer, me)) throw new HttpError(403, 'blocked');
    forgetBlobs(store.deleteChat(session.id));
    ctx.emitToUser(me, 'secret:chat_deleted', { peer_id: String(peer) });
    ctx.emitToUser(peer, 'secret:chat_deleted', { peer_id: String(me) });
    return { json: { ok: true } };
  });
}
