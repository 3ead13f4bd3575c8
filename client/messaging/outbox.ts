// Outbox entries: what the user sent and the server has not yet taken, each under its client id (the
// realtime tmpId, the secret client_msg_id), with its delivery state. Entries are plain data, so they
// can be kept in the protected state file and read back at the next start; a file that was still to be
// uploaded is never written there (only its name), so such an entry cannot go after a restart.
import { dialogKey, type Dialog } from './records';
import type { OutgoingMessage } from './messages';
import { asObject, isObject, numberOr, textOf, textOrNull, type JsonObject } from './wire';

export type DeliveryState = 'pending' | 'sent' | 'failed';

/** The dialog an entry goes to: the fields the send functions read. */
export interface OutboxDialog {
  kind: Dialog['kind'];
  id: string;
  members: string;
  title: string;
}

/** An attachment as the entry shows and sends it. */
export interface OutboxAttachment {
  kind: string;
  name: string;
  /** The uploaded address (direct chats, groups, channels); null for a secret chat's local file. */
  url: string | null;
  previewUrl: string | null;
  mime: string | null;
  size: number | null;
}

export interface OutboxReply {
  id: string;
  text: string;
  senderName: string | null;
}

export interface OutboxEntry {
  clientId: string;
  /** Key (kind:id) of the dialog the entry goes to. */
  dialogKey: string;
  dialog: OutboxDialog;
  text: string;
  attachment: OutboxAttachment | null;
  reply: OutboxReply | null;
  state: DeliveryState;
  createdAt: number;
  /** A secret caption goes only once the file entry with this client id is sent. */
  after: string | null;
  /** Secret sends: the sealed request once prepared (a file's upload done); a retry posts it again. */
  prepared: JsonObject | null;
  /** The Russian reason of the last failure; empty otherwise. */
  failure: string;
  /** False when the entry can never go (its file was lost with a restart): it can only be deleted. */
  retryable: boolean;
  /** A failed entry that goes again on its own once the connection is back (its send was cut). */
  resume: boolean;
}

export const OUTBOX_VERSION = 1;

export function outboxDialog(dialog: Pick<Dialog, 'kind' | 'id' | 'title'> & { members?: string }): OutboxDialog {
  return { kind: dialog.kind, id: dialog.id, members: dialog.members ?? '', title: dialog.title };
}

/** The dialog record the send functions take, from an entry's dialog. */
export function entryDialog(entry: Pick<OutboxEntry, 'dialog'>): Dialog {
  const { kind, id, members, title } = entry.dialog;
  return {
    kind,
    id,
    members,
    title,
    avatarUrl: null,
    subtitle: '',
    subtitleKind: null,
    subtitleMediaUrl: null,
    subtitlePreviewUrl: null,
    lastTs: 0,
    time: '',
    unread: 0,
    online: false,
    isPinned: false,
  };
}

/** The realtime message of a direct chat, group or channel entry. */
export function entryOutgoing(entry: Pick<OutboxEntry, 'text' | 'attachment' | 'reply'>): OutgoingMessage {
  const reply = {
    reply_to: entry.reply ? entry.reply.id : null,
    reply_preview: entry.reply ? { text: entry.reply.text, senderName: entry.reply.senderName } : null,
  };
  const file = entry.attachment;
  if (!file) return { kind: 'text', text: entry.text, ...reply };
  return {
    kind: file.kind,
    text: entry.text === '' ? null : entry.text,
    file_url: file.url,
    filename: file.name,
    mime: file.mime,
    size: file.size,
    preview_url: file.previewUrl,
    ...reply,
  };
}

/** Whether a secret entry still needs its local file (its upload had not been done). */
export function needsLocalFile(entry: Pick<OutboxEntry, 'dialog' | 'attachment' | 'prepared'>): boolean {
  return entry.dialog.kind === 'secret' && entry.attachment !== null && entry.prepared === null;
}

// ---------------------------------------------------------------------------------------------------
// The stored form.

/** The text kept in the state file: every entry not yet sent (sent ones are the server's now). */
export function serialiseOutbox(entries: readonly OutboxEntry[]): string {
  const kept = entries.filter((entry) => entry.state !== 'sent');
  return JSON.stringify({ version: OUTBOX_VERSION, entries: kept });
}

function readAttachment(raw: unknown): OutboxAttachment | null {
  if (!isObject(raw)) return null;
  const name = textOf(raw.name);
  return {
    kind: textOf(raw.kind) || 'doc',
    name,
    url: textOrNull(raw.url),
    previewUrl: textOrNull(raw.previewUrl),
    mime: textOrNull(raw.mime),
    size: numberOr(raw.size, null),
  };
}

function readReply(raw: unknown): OutboxReply | null {
  if (!isObject(raw) || textOf(raw.id) === '') return null;
  return { id: textOf(raw.id), text: textOf(raw.text), senderName: textOrNull(raw.senderName) };
}

const KINDS = new Set(['direct', 'group', 'channel', 'secret']);

function readEntry(raw: unknown): OutboxEntry | null {
  if (!isObject(raw)) return null;
  const dialog = asObject(raw.dialog);
  const kind = textOf(dialog.kind);
  const id = textOf(dialog.id);
  const clientId = textOf(raw.clientId);
  if (!KINDS.has(kind) || id === '' || clientId === '') return null;
  const state = raw.state === 'failed' ? 'failed' : 'pending';
  const entry: OutboxEntry = {
    clientId,
    dialogKey: dialogKey({ kind: kind as Dialog['kind'], id }),
    dialog: { kind: kind as Dialog['kind'], id, members: textOf(dialog.members), title: textOf(dialog.title) },
    text: textOf(raw.text),
    attachment: readAttachment(raw.attachment),
    reply: readReply(raw.reply),
    state,
    createdAt: numberOr(raw.createdAt, 0) ?? 0,
    after: textOrNull(raw.after),
    prepared: isObject(raw.prepared) ? raw.prepared : null,
    failure: textOf(raw.failure),
    retryable: raw.retryable !== false,
    resume: raw.resume === true,
  };
  if (entry.text === '' && entry.attachment === null) return null;
  return entry;
}

/** Entries read back from the state file (unreadable text or entries are dropped). */
export function parseOutbox(text: string | null): OutboxEntry[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  const source = asObject(parsed);
  if (source.version !== OUTBOX_VERSION || !Array.isArray(source.entries)) return [];
  const entries: OutboxEntry[] = [];
  for (const raw of source.entries) {
    const entry = readEntry(raw);
    if (entry && !entries.some((other) => other.clientId === entry.clientId)) entries.push(entry);
  }
  return entries;
}
