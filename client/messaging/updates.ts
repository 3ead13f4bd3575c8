// How realtime message events change the records: the dialog list entry, the open thread, and the
// edited / deleted / pinned announcements. Pure functions; the workspace applies their results.
import { formatListTime } from '../core/time';
import { resolveMediaUrl } from '../core/urls';
import { dialogKey, sortDialogs, type Dialog } from './dialogs';
import { matchesDialog, messageText, normaliseMessage, type ChatMessage } from './messages';
import { asObject, firstPresent, positiveOrNull, textOf, textOrNull, type JsonObject } from './wire';

/** The first dialog of the list a realtime message payload belongs to, or null. */
export function dialogForPayload(dialogs: readonly Dialog[], payload: unknown, me: string): Dialog | null {
  return dialogs.find((dialog) => matchesDialog(dialog, payload, me)) ?? null;
}

/** The list entry of a dialog after a new message: preview, time, activity, unread count. */
export function dialogWithMessage(dialog: Dialog, message: ChatMessage, isOpen: boolean): Dialog {
  return {
    ...dialog,
    subtitle: message.text,
    subtitleKind: message.kind.toLowerCase(),
    subtitleMediaUrl: message.animUrl ?? message.fileUrl ?? dialog.subtitleMediaUrl,
    subtitlePreviewUrl: message.previewUrl ?? dialog.subtitlePreviewUrl,
    time: formatListTime(message.createdAt),
    lastTs: message.createdAt,
    unread: isOpen ? dialog.unread : dialog.unread + 1,
  };
}

export interface IncomingMessageResult {
  /** The normalised message. */
  message: ChatMessage;
  /** The dialog it belongs to (its updated entry), or null when it matches none and is dropped. */
  dialog: Dialog | null;
  /** The dialog list after the update, re-sorted; the same array when nothing matched. */
  dialogs: Dialog[];
}

/**
 * Applies an incoming "new message", "group:message" or "channel:message" payload to the dialog list.
 * `openKey` is the key of the open dialog (its unread count does not grow); `pinned` the pin rule.
 */
export function applyIncomingMessage(
  dialogs: Dialog[],
  payload: unknown,
  me: string,
  openKey: string | null,
  pinned?: (dialog: Dialog) => boolean,
): IncomingMessageResult {
  const message = normaliseMessage(payload, me);
  const target = dialogForPayload(dialogs, payload, me);
  if (!target) return { message, dialog: null, dialogs };
  const updated = dialogWithMessage(target, message, dialogKey(target) === openKey);
  const next = sortDialogs(
    dialogs.map((dialog) => (dialog === target ? updated : dialog)),
    pinned,
  );
  return { message, dialog: updated, dialogs: next };
}

function messageIdOf(payload: JsonObject): string {
  return textOf(firstPresent(payload, 'message_id', 'id'));
}

function updateOne(thread: ChatMessage[], id: string, change: (message: ChatMessage) => ChatMessage): ChatMessage[] {
  const index = id === '' ? -1 : thread.findIndex((entry) => entry.id === id);
  if (index < 0) return thread;
  const next = [...thread];
  next[index] = change(thread[index]);
  return next;
}

function carried(payload: JsonObject, name: string): boolean {
  return payload[name] !== undefined && payload[name] !== null;
}

/**
 * "message:edited": only the content members the payload carries change (text, kind, attachment);
 * time, reply and forward fields keep their values. Returns the same array when the message is not
 * in the thread.
 */
export function applyMessageEdited(thread: ChatMessage[], payload: unknown): ChatMessage[] {
  const event = asObject(payload);
  return updateOne(thread, messageIdOf(event), (message) => {
    const next: ChatMessage = { ...message, edited: true };
    if (carried(event, 'kind')) next.kind = textOf(event.kind).trim() === '' ? 'text' : String(event.kind);
    if (carried(event, 'file_url')) next.fileUrl = resolveMediaUrl(event.file_url);
    if (carried(event, 'filename')) next.fileName = textOrNull(event.filename);
    if (carried(event, 'mime')) next.mime = textOrNull(event.mime);
    if (carried(event, 'size')) next.size = positiveOrNull(event.size);
    if (carried(event, 'preview_url') || carried(event, 'thumb_url')) {
      next.previewUrl = resolveMediaUrl(firstPresent(event, 'preview_url', 'thumb_url'));
    }
    if (carried(event, 'duration_sec')) next.durationSec = positiveOrNull(event.duration_sec);
    // Without a new text, a caption stays; a label derived from the old kind is derived anew.
    const derived = message.text === messageText({ kind: message.kind, filename: message.fileName });
    const text = carried(event, 'text') ? event.text : derived ? null : message.text;
    next.text = messageText({ text, kind: next.kind, filename: next.fileName });
    return next;
  });
}

/** "message:deleted": sets deletedAt to the announced time, else the current time. */
export function applyMessageDeleted(thread: ChatMessage[], payload: unknown, now: Date = new Date()): ChatMessage[] {
  const event = asObject(payload);
  const deletedAt = textOrNull(event.deleted_at) ?? now.toISOString();
  return updateOne(thread, messageIdOf(event), (message) => ({ ...message, deletedAt }));
}

/** "message:pinned": sets pinned to the announced flag. */
export function applyMessagePinned(thread: ChatMessage[], payload: unknown): ChatMessage[] {
  const event = asObject(payload);
  return updateOne(thread, messageIdOf(event), (message) => ({ ...message, pinned: !!event.pinned }));
}
