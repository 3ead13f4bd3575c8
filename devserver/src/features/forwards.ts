// Forwards are references: the sender names a stored message it can read
// (`forward_from_message_id`), and the server copies that message's content and names its author.
// Whatever content or author the payload itself carries is ignored, so nobody can put words or
// files under another user's name.
import type Database from 'better-sqlite3';
import { HttpError, parseId } from '../context';
import { messageStore } from '../store/messages';
import type { NewMessage } from '../store/rows';
import { UserStore } from '../store/users';
import { displayName } from './names';

/** The content and label a forward copies from its source. */
export type ForwardedContent = Pick<
  NewMessage,
  | 'kind'
  | 'text'
  | 'file_url'
  | 'filename'
  | 'mime'
  | 'size'
  | 'preview_url'
  | 'thumb_url'
  | 'anim_url'
  | 'duration_sec'
  | 'media_json'
  | 'invite_json'
  | 'forward_from_id'
  | 'forward_from_name'
  | 'forward_from_avatar_url'
>;

/** The message id a send payload forwards, null when it forwards nothing; 400 for a bad id. */
export function forwardReference(payload: Record<string, unknown>): number | null {
  const raw = payload.forward_from_message_id;
  if (raw === undefined || raw === null || raw === '') return null;
  const id = parseId(raw);
  if (id == null) throw new HttpError(400, 'bad_forward_from_message_id');
  return id;
}

/**
 * What a forward of message `sourceId` by `forwarder` carries: the source's content, and the label of
 * its first author (a forward of a forward keeps the original author). 404 when the forwarder cannot
 * read that message (not a member of its chat, cleared, deleted or no such message).
 */
export function forwardedContent(db: Database.Database, forwarder: number, sourceId: number): ForwardedContent {
  const source = messageStore(db).readableMessage(forwarder, sourceId);
  if (!source) throw new HttpError(404, 'forward_source_not_found');
  const author = source.forward_from_id == null ? new UserStore(db).card(source.sender_id) : null;
  return {
    kind: source.kind,
    text: source.text,
    file_url: source.file_url,
    filename: source.filename,
    mime: source.mime,
    size: source.size,
    preview_url: source.preview_url,
    thumb_url: source.thumb_url,
    anim_url: source.anim_url,
    duration_sec: source.duration_sec,
    media_json: source.media_json,
    invite_json: source.invite_json,
    forward_from_id: source.forward_from_id ?? String(source.sender_id),
    forward_from_name: source.forward_from_id != null ? source.forward_from_name : author ? displayName(author) : null,
    forward_from_avatar_url: source.forward_from_id != null ? source.forward_from_avatar_url : (author?.avatar_url ?? null),
  };
}
