// The outbox of a workspace wired to its realtime connection, the secret chat requests and the
// protected state file: one outbox per workspace, started with the workspace (so entries kept from the
// last run go out at once) and ended with it.
import { outboxKey, readCredential, saveCredential } from '../../../core/keyStore';
import { newClientId } from '../../../core/rest';
import { prepareMessageEvent } from '../../../messaging/messages';
import { entryDialog, entryOutgoing, type OutboxEntry } from '../../../messaging/outbox';
import { postSecretMessage, prepareSecretFile, prepareSecretText, secretFileKind } from '../../../messaging/secret';
import type { WorkspacePaneContext } from '../paneContext';
import { createOutboxModel, FILE_LOST_TEXT, type OutboxModel, type OutboxServices, type SendAttempt } from './outboxModel';

/** Why an attempt was dropped (never shown: a dropped attempt's result is ignored). */
const DROPPED = 'send_dropped';

function dropped(): Error {
  return new Error(DROPPED);
}

/** Emits a realtime message and waits for the acknowledgement of its client id. */
async function sendRealtime(context: WorkspacePaneContext, me: string, entry: OutboxEntry, attempt: SendAttempt): Promise<void> {
  const prepared = await prepareMessageEvent(me, entryDialog(entry), entryOutgoing(entry), entry.clientId);
  if (!prepared) return;
  if (attempt.signal.aborted) throw dropped();
  const { event, payload } = prepared;
  await new Promise<void>((resolve, reject) => {
    const stop = () => {
      unsubscribe();
      attempt.signal.removeEventListener('abort', onAbort);
    };
    const unsubscribe = context.realtime.on('message:ack', (ack?: { tmpId?: unknown; error?: unknown }) => {
      if (String(ack?.tmpId) !== entry.clientId) return;
      stop();
      const error = ack?.error === undefined || ack.error === null || ack.error === '' ? null : String(ack.error);
      if (error) reject(new Error(error));
      else resolve();
    });
    const onAbort = () => {
      stop();
      // An emit still waiting in the connection's queue is taken back; the next attempt sends again.
      context.realtime.channel().withdraw?.(event, payload);
      reject(dropped());
    };
    attempt.signal.addEventListener('abort', onAbort);
    context.realtime.emit(event, payload);
  });
}

/** Prepares (uploading a file once) and posts a secret message; the thread of the dialog loads again. */
async function sendSecretEntry(context: WorkspacePaneContext, me: string, entry: OutboxEntry, attempt: SendAttempt): Promise<void> {
  const dialog = entryDialog(entry);
  let body = entry.prepared;
  if (!body && entry.attachment) {
    if (!attempt.file) throw new Error(FILE_LOST_TEXT);
    body = await prepareSecretFile(me, dialog, attempt.file, secretFileKind(entry.attachment.kind), entry.clientId);
    attempt.keep(body);
  } else if (!body) {
    body = await prepareSecretText(me, dialog, entry.text, entry.clientId);
  }
  if (!body) return;
  await postSecretMessage(body);
  const open = context.getSnapshot().openDialog;
  if (open && open.kind === 'secret' && open.id === entry.dialog.id) void context.reloadThread().catch(() => undefined);
}

export function outboxServices(context: WorkspacePaneContext): OutboxServices {
  const me = context.session.userId;
  const key = outboxKey(me);
  return {
    connected: () => context.realtime.connected?.() ?? true,
    onConnection(listener) {
      const stops = [
        context.realtime.on('connect', () => listener(true)),
        context.realtime.on('disconnect', () => listener(false)),
        context.realtime.on('connect_error', () => listener(false)),
      ];
      return () => {
        for (const stop of stops) stop();
      };
    },
    send: (entry, attempt) =>
      entry.dialog.kind === 'secret' ? sendSecretEntry(context, me, entry, attempt) : sendRealtime(context, me, entry, attempt),
    async load() {
      const read = await readCredential(key);
      if (!read.ok) throw new Error('outbox_unreadable');
      return read.value;
    },
    save: (text) => saveCredential(key, text),
    newClientId: (secret) => newClientId(secret ? 'kesta_secret' : 'kesta'),
    now: () => Date.now(),
  };
}

const models = new WeakMap<WorkspacePaneContext, OutboxModel>();

/** The outbox of a workspace, created on first use. */
export function outboxFor(context: WorkspacePaneContext): OutboxModel {
  let model = models.get(context);
  if (!model) {
    const outbox = createOutboxModel(outboxServices(context));
    // Entries the open thread now shows are done.
    let seen: unknown = null;
    const settle = () => {
      const { thread } = context.getSnapshot();
      if (thread === seen) return;
      seen = thread;
      if (thread.dialogKey) outbox.settle(thread.dialogKey, thread.messages);
    };
    const unsubscribe = context.subscribe(settle);
    const dispose = outbox.dispose;
    model = {
      ...outbox,
      dispose() {
        unsubscribe();
        dispose();
      },
    };
    models.set(context, model);
    settle();
  }
  return model;
}

/** Starts the outbox with the workspace; the returned function ends it with the workspace. */
export function startOutbox(context: WorkspacePaneContext): () => void {
  const model = outboxFor(context);
  return () => {
    model.dispose();
    models.delete(context);
  };
}
