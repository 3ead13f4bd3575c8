// The outbox of a workspace: every message the user sends is an entry here first, shown in its thread
// at once as pending, and goes out in order, one dialog lane at a time, with the same client id on
// every attempt (the server keeps a client id once and answers a repeat with its first answer).
//
// - A realtime send waits 15 s for its acknowledgement, and only while connected: when the connection
//   drops, the attempt is dropped and the entry waits, with no timer, for the connection to return.
// - A refusal or a wait that runs out makes the entry failed; «Повторить» sends it again, «Удалить»
//   drops it. A secret send cut by an outage fails too and goes again on its own once the connection
//   is back; a file already uploaded is not uploaded again (the prepared request is kept).
// - A secret caption is its own entry, sent only after its file's entry is sent.
// - Entries not yet sent are kept in the protected state file and read back at the next start. A
//   secret file that had not been uploaded cannot go after a restart: it can only be deleted.
import {
  needsLocalFile,
  parseOutbox,
  serialiseOutbox,
  type OutboxAttachment,
  type OutboxDialog,
  type OutboxEntry,
  type OutboxReply,
} from '../../../messaging/outbox';
import { dialogKey } from '../../../messaging/records';
import type { JsonObject } from '../../../messaging/wire';
import { failureText } from '../../failureText';
import { createStore, type Observable } from '../../store';

/** How long a realtime send waits, connected, for its acknowledgement. */
export const ACK_WAIT_MS = 15_000;

export const SEND_FAILED_TEXT = 'Не удалось отправить сообщение.';
export const FILE_LOST_TEXT = 'Файл не успел загрузиться до закрытия приложения.';
export const CAPTION_ALONE_TEXT = 'Файл этой подписи удалён.';

export interface SendAttempt {
  /** Aborted when the attempt is dropped (the connection went down, the entry was settled). */
  signal: AbortSignal;
  /** The local file of a secret file entry (held in memory only); null when none is held. */
  file: Blob | null;
  /** Keeps the prepared request (the upload done), so a later attempt posts it without uploading. */
  keep(prepared: JsonObject): void;
}

export interface OutboxServices {
  connected(): boolean;
  /** Calls the listener on every connect, disconnect and failed connection attempt; returns the unsubscribe function. */
  onConnection(listener: (connected: boolean) => void): () => void;
  /** One attempt: resolves on the server's acceptance, rejects with its refusal or a failure. */
  send(entry: OutboxEntry, attempt: SendAttempt): Promise<void>;
  /** The stored entries' text (null when none); rejects when the store could not be read. */
  load(): Promise<string | null>;
  save(text: string): Promise<void>;
  newClientId(secret: boolean): string;
  now(): number;
}

export interface OutboxSnapshot {
  entries: readonly OutboxEntry[];
  /**
   * False once the connection dropped or an attempt to connect failed, until it is back: the offline
   * line shows. True at the start, while the first connection is still being made.
   */
  connected: boolean;
}

export interface NewSend {
  dialog: OutboxDialog;
  text: string;
  attachment: OutboxAttachment | null;
  reply: OutboxReply | null;
  /** A secret chat's local file (kept in memory until its upload is done). */
  file?: Blob | null;
}

export interface OutboxModel extends Observable<OutboxSnapshot> {
  /** Adds a send and returns its entries' client ids (a secret file with a caption gives two). */
  send(input: NewSend): string[];
  /** Sends a failed entry again under the same client id. */
  retry(clientId: string): void;
  /** Drops a failed entry. */
  remove(clientId: string): void;
  /** The thread of a dialog now shows these messages: entries it shows (by client id) are done. */
  settle(dialogKey: string, messages: readonly { clientId?: string | null }[]): void;
  dispose(): void;
}

/** The entries a thread shows below its messages: the dialog's, except those the thread already has. */
export function visibleEntries(
  entries: readonly OutboxEntry[],
  key: string | null,
  messages: readonly { clientId?: string | null }[],
): OutboxEntry[] {
  if (!key) return [];
  const shown = new Set(messages.map((message) => message.clientId).filter(Boolean));
  return entries.filter((entry) => entry.dialogKey === key && !shown.has(entry.clientId));
}

/** A failure with no answer from the server (the request never arrived or its answer was lost). */
function isCut(error: unknown): boolean {
  return !(error instanceof Error && 'status' in error && typeof error.status === 'number');
}

interface Attempt {
  clientId: string;
  controller: AbortController;
  timer: ReturnType<typeof setTimeout> | undefined;
  secret: boolean;
}

export function createOutboxModel(services: OutboxServices): OutboxModel {
  const store = createStore<OutboxSnapshot>({ entries: [], connected: true });
  const entries = () => store.getSnapshot().entries;
  const files = new Map<string, Blob>();
  const running = new Map<string, Attempt>();
  let loaded = false;
  let persistent = true;
  let disposed = false;
  let savedText: string | null = null;
  let saving: Promise<void> = Promise.resolve();

  function setEntries(next: OutboxEntry[]) {
    store.update({ entries: next });
    persist();
  }

  function patch(clientId: string, change: Partial<OutboxEntry>) {
    setEntries(entries().map((entry) => (entry.clientId === clientId ? { ...entry, ...change } : entry)));
  }

  function persist() {
    if (!loaded || !persistent || disposed) return;
    const text = serialiseOutbox(entries());
    if (text === savedText) return;
    savedText = text;
    saving = saving.then(() => services.save(text)).catch(() => undefined);
  }

  function ready(entry: OutboxEntry): boolean {
    if (entry.state !== 'pending') return false;
    if (!entry.after) return true;
    const first = entries().find((other) => other.clientId === entry.after);
    return !first || first.state === 'sent';
  }

  function pump() {
    if (disposed || !loaded || !services.connected()) return;
    const lanes: string[] = [];
    for (const entry of entries()) if (!lanes.includes(entry.dialogKey)) lanes.push(entry.dialogKey);
    for (const lane of lanes) {
      if (running.has(lane)) continue;
      const next = entries().find((entry) => entry.dialogKey === lane && ready(entry));
      if (next) start(next);
    }
  }

  function drop(lane: string, attempt: Attempt) {
    clearTimeout(attempt.timer);
    attempt.controller.abort();
    if (running.get(lane) === attempt) running.delete(lane);
  }

  function finished(lane: string, attempt: Attempt, error: unknown | null) {
    if (disposed || running.get(lane) !== attempt) return;
    clearTimeout(attempt.timer);
    running.delete(lane);
    if (!entries().some((entry) => entry.clientId === attempt.clientId)) {
      pump();
      return;
    }
    if (error === null) {
      files.delete(attempt.clientId);
      patch(attempt.clientId, { state: 'sent', failure: '', resume: false });
    } else {
      // A cut send goes again on its own when the connection returns, under the same client id.
      const resume = isCut(error) && attempt.secret;
      patch(attempt.clientId, { state: 'failed', failure: failureText(error, SEND_FAILED_TEXT), resume });
    }
    pump();
  }

  function start(entry: OutboxEntry) {
    const lane = entry.dialogKey;
    const attempt: Attempt = {
      clientId: entry.clientId,
      controller: new AbortController(),
      timer: undefined,
      secret: entry.dialog.kind === 'secret',
    };
    running.set(lane, attempt);
    if (!attempt.secret) {
      attempt.timer = setTimeout(() => {
        attempt.controller.abort();
        finished(lane, attempt, new Error('message_timeout'));
      }, ACK_WAIT_MS);
    }
    let sending: Promise<void>;
    try {
      sending = services.send(entry, {
        signal: attempt.controller.signal,
        file: files.get(entry.clientId) ?? null,
        keep: (prepared) => {
          if (disposed || !entries().some((other) => other.clientId === entry.clientId)) return;
          files.delete(entry.clientId);
          patch(entry.clientId, { prepared });
        },
      });
    } catch (error) {
      sending = Promise.reject(error);
    }
    sending.then(
      () => finished(lane, attempt, null),
      (error: unknown) => finished(lane, attempt, error),
    );
  }

  function connectionChanged(connected: boolean) {
    if (disposed) return;
    if (!connected) {
      // Realtime attempts wait for the connection again, without a timer; REST ones end by themselves.
      for (const [lane, attempt] of [...running]) if (!attempt.secret) drop(lane, attempt);
      store.update({ connected: false });
      return;
    }
    store.update({ connected: true });
    if (entries().some((entry) => entry.state === 'failed' && entry.resume)) {
      setEntries(
        entries().map((entry) => (entry.state === 'failed' && entry.resume ? { ...entry, state: 'pending', resume: false } : entry)),
      );
    }
    pump();
  }

  const unsubscribe = services.onConnection(connectionChanged);

  void services.load().then(
    (text) => restore(parseOutbox(text)),
    () => {
      // An unreadable store is not overwritten: this run keeps its entries in memory only.
      persistent = false;
      restore([]);
    },
  );

  function restore(stored: OutboxEntry[]) {
    if (disposed) return;
    const revived = stored.map((entry) =>
      needsLocalFile(entry) ? { ...entry, state: 'failed' as const, retryable: false, resume: false, failure: FILE_LOST_TEXT } : entry,
    );
    const known = new Set(revived.map((entry) => entry.clientId));
    loaded = true;
    setEntries([...revived, ...entries().filter((entry) => !known.has(entry.clientId))]);
    pump();
  }

  function entryOf(input: NewSend, text: string, attachment: OutboxAttachment | null, after: string | null): OutboxEntry {
    return {
      clientId: services.newClientId(input.dialog.kind === 'secret'),
      dialogKey: dialogKey(input.dialog),
      dialog: input.dialog,
      text,
      attachment,
      reply: input.reply,
      state: 'pending',
      createdAt: services.now(),
      after,
      prepared: null,
      failure: '',
      retryable: true,
      resume: false,
    };
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    send(input) {
      if (disposed) return [];
      const text = input.text.trim();
      if (text === '' && !input.attachment) return [];
      let added: OutboxEntry[];
      if (input.dialog.kind === 'secret' && input.attachment) {
        // A secret file goes without a caption: the caption is its own entry, sent after the file.
        const file = entryOf(input, '', input.attachment, null);
        if (input.file) files.set(file.clientId, input.file);
        added = text === '' ? [file] : [file, entryOf({ ...input, reply: null }, text, null, file.clientId)];
      } else {
        added = [entryOf(input, text, input.attachment, null)];
      }
      setEntries([...entries(), ...added]);
      pump();
      return added.map((entry) => entry.clientId);
    },
    retry(clientId) {
      const entry = entries().find((other) => other.clientId === clientId);
      if (!entry || entry.state !== 'failed' || !entry.retryable) return;
      patch(clientId, { state: 'pending', failure: '', resume: false });
      pump();
    },
    remove(clientId) {
      const entry = entries().find((other) => other.clientId === clientId);
      if (!entry || entry.state !== 'failed') return;
      files.delete(clientId);
      // A caption waiting for this file stays, failed: the user sends it alone or deletes it.
      setEntries(
        entries()
          .filter((other) => other.clientId !== clientId)
          .map((other) =>
            other.after === clientId && other.state !== 'sent'
              ? { ...other, after: null, state: 'failed' as const, failure: CAPTION_ALONE_TEXT, resume: false }
              : other,
          ),
      );
      pump();
    },
    settle(key, messages) {
      const shown = new Set(messages.map((message) => message.clientId).filter(Boolean));
      const done = entries().filter((entry) => entry.dialogKey === key && shown.has(entry.clientId));
      if (done.length === 0) return;
      for (const entry of done) {
        const attempt = running.get(key);
        if (attempt?.clientId === entry.clientId) drop(key, attempt);
        files.delete(entry.clientId);
      }
      const gone = new Set(done.map((entry) => entry.clientId));
      // A caption whose file is in the thread may go now.
      setEntries(entries().filter((entry) => !gone.has(entry.clientId)));
      pump();
    },
    dispose() {
      if (disposed) return;
      for (const [lane, attempt] of [...running]) drop(lane, attempt);
      disposed = true;
      unsubscribe();
      files.clear();
    },
  };
}
