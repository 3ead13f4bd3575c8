import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../../core/apiError';
import { outboxDialog, parseOutbox, serialiseOutbox, type OutboxEntry } from '../../../messaging/outbox';
import { deferred, type Deferred } from '../../../testing/deferred';
import { FAILURE_WORDS } from '../../failureText';
import {
  ACK_WAIT_MS,
  CAPTION_ALONE_TEXT,
  createOutboxModel,
  FILE_LOST_TEXT,
  SEND_FAILED_TEXT,
  visibleEntries,
  type SendAttempt,
} from './outboxModel';

const GROUP = outboxDialog({ kind: 'group', id: '3', title: 'Группа' });
const SECRET = outboxDialog({ kind: 'secret', id: '3', title: 'Секрет', members: '1,3' });
const DIRECT = outboxDialog({ kind: 'direct', id: '7', title: 'Анна', members: '1,2' });
const PHOTO = { kind: 'image', name: 'кот.png', url: null, previewUrl: null, mime: 'image/png', size: 3 };

// Client ids are unique across the outboxes of a test, as real ones are.
let ids = 0;

interface Call {
  entry: OutboxEntry;
  attempt: SendAttempt;
  answer: Deferred<void>;
}

function setup(options: { connected?: boolean; stored?: string | null; unreadable?: boolean } = {}) {
  let connected = options.connected ?? true;
  let listener: ((up: boolean) => void) | null = null;
  const calls: Call[] = [];
  const saved: string[] = [];
  const loading = deferred<string | null>();
  const services = {
    connected: () => connected,
    onConnection: vi.fn((next: (up: boolean) => void) => {
      listener = next;
      return () => {
        listener = null;
      };
    }),
    send: vi.fn((entry: OutboxEntry, attempt: SendAttempt) => {
      const answer = deferred();
      calls.push({ entry, attempt, answer });
      return answer.promise;
    }),
    load: vi.fn(() => loading.promise),
    save: vi.fn(async (text: string) => {
      saved.push(text);
    }),
    newClientId: (secret: boolean) => `${secret ? 's' : 'c'}${++ids}`,
    now: () => 1000 + ids,
  };
  const model = createOutboxModel(services);
  const setConnected = (up: boolean) => {
    connected = up;
    listener?.(up);
  };
  const ready = async () => {
    if (options.unreadable) loading.reject(new Error('unreadable'));
    else loading.resolve(options.stored ?? null);
    await vi.advanceTimersByTimeAsync(0);
  };
  const states = () => model.getSnapshot().entries.map((entry) => `${entry.clientId}:${entry.state}`);
  const sentIds = () => calls.map((call) => call.entry.clientId);
  return { model, services, calls, saved, setConnected, ready, states, sentIds };
}

const text = (dialog = GROUP, value = 'Привет') => ({ dialog, text: value, attachment: null, reply: null });

beforeEach(() => {
  ids = 0;
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('delivery states', () => {
  it.each([
    ['the acknowledgement', (call: Call) => call.answer.resolve(), 'sent', ''],
    ['a refusal', (call: Call) => call.answer.reject(new Error('blocked')), 'failed', FAILURE_WORDS.blocked],
    ['a refusal with a technical word', (call: Call) => call.answer.reject(new Error('bad_payload')), 'failed', SEND_FAILED_TEXT],
  ])('a send is pending at once and %s makes it %s', async (_name, answer, state, failure) => {
    const t = setup();
    await t.ready();
    const [id] = t.model.send(text());
    expect(t.states()).toEqual([`${id}:pending`]);
    answer(t.calls[0]);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.getSnapshot().entries[0]).toMatchObject({ state, failure });
  });

  it('fails after 15 s without an acknowledgement while connected, then a retry sends the same client id', async () => {
    const t = setup();
    await t.ready();
    const [id] = t.model.send(text());
    await vi.advanceTimersByTimeAsync(ACK_WAIT_MS - 1);
    expect(t.states()).toEqual([`${id}:pending`]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.model.getSnapshot().entries[0]).toMatchObject({ state: 'failed', failure: FAILURE_WORDS.message_timeout });
    expect(t.calls[0].attempt.signal.aborted).toBe(true);
    // A late acknowledgement of the dropped attempt changes nothing.
    t.calls[0].answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.states()).toEqual([`${id}:failed`]);
    t.model.retry(id);
    expect(t.sentIds()).toEqual([id, id]);
    t.calls[1].answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.states()).toEqual([`${id}:sent`]);
  });

  it('written while disconnected, entries wait with no timer and go in order once the connection is back', async () => {
    const t = setup({ connected: false });
    await t.ready();
    // The line shows only once a connection attempt failed, not while the first one is made.
    expect(t.model.getSnapshot().connected).toBe(true);
    t.setConnected(false);
    const [first] = t.model.send(text(GROUP, 'один'));
    const [second] = t.model.send(text(GROUP, 'два'));
    await vi.advanceTimersByTimeAsync(ACK_WAIT_MS * 4);
    expect(t.calls).toHaveLength(0);
    expect(t.states()).toEqual([`${first}:pending`, `${second}:pending`]);
    expect(t.model.getSnapshot().connected).toBe(false);
    t.setConnected(true);
    expect(t.sentIds()).toEqual([first]);
    t.calls[0].answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sentIds()).toEqual([first, second]);
    t.calls[1].answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.states()).toEqual([`${first}:sent`, `${second}:sent`]);
  });

  it('a realtime send cut by a disconnect waits without a timer and goes again, same client id, on reconnection', async () => {
    const t = setup();
    await t.ready();
    const [id] = t.model.send(text());
    await vi.advanceTimersByTimeAsync(ACK_WAIT_MS - 100);
    t.setConnected(false);
    expect(t.calls[0].attempt.signal.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(ACK_WAIT_MS * 2);
    expect(t.states()).toEqual([`${id}:pending`]);
    t.setConnected(true);
    expect(t.sentIds()).toEqual([id, id]);
    // The wait starts afresh with the new attempt.
    await vi.advanceTimersByTimeAsync(ACK_WAIT_MS - 100);
    expect(t.states()).toEqual([`${id}:pending`]);
  });

  it('dialogs are lanes of their own: a dialog waiting for its answer does not hold another', async () => {
    const t = setup();
    await t.ready();
    const [group] = t.model.send(text(GROUP));
    const [later] = t.model.send(text(GROUP, 'ещё'));
    const [direct] = t.model.send(text(DIRECT));
    expect(t.sentIds()).toEqual([group, direct]);
    t.calls[0].answer.reject(new Error('forbidden'));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sentIds()).toEqual([group, direct, later]);
  });

  it('an empty text sends nothing', async () => {
    const t = setup();
    await t.ready();
    expect(t.model.send(text(GROUP, '   '))).toEqual([]);
    expect(t.model.getSnapshot().entries).toEqual([]);
  });
});

describe('secret sends', () => {
  const withCaption = { dialog: SECRET, text: ' подпись ', attachment: PHOTO, reply: null, file: new Blob(['abc']) };

  it('a file with a caption gives two entries: the caption goes only after the file is sent', async () => {
    const t = setup();
    await t.ready();
    const [file, caption] = t.model.send(withCaption);
    expect(t.model.getSnapshot().entries.map((entry) => [entry.text, entry.after])).toEqual([
      ['', null],
      ['подпись', file],
    ]);
    expect(t.sentIds()).toEqual([file]);
    expect(t.calls[0].attempt.file).toBe(withCaption.file);
    // The upload was done, the post failed: the retry posts the prepared request without the file.
    t.calls[0].attempt.keep({ ciphertext: 'x' });
    t.calls[0].answer.reject(new ApiError('internal_error', { status: 500 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.states()).toEqual([`${file}:failed`, `${caption}:pending`]);
    expect(t.sentIds()).toEqual([file]);
    t.model.retry(file);
    expect(t.calls[1].entry.prepared).toEqual({ ciphertext: 'x' });
    expect(t.calls[1].attempt.file).toBeNull();
    t.calls[1].answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sentIds()).toEqual([file, file, caption]);
    t.calls[2].answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    // Nothing is sent twice once sent.
    t.model.retry(file);
    t.model.retry(caption);
    expect(t.sentIds()).toEqual([file, file, caption]);
  });

  it('a secret send cut by an outage fails visibly and goes again on its own when the connection is back', async () => {
    const t = setup();
    await t.ready();
    const [id] = t.model.send(text(SECRET));
    t.setConnected(false);
    // REST attempts are not dropped by the disconnect: the request ends by itself.
    expect(t.calls[0].attempt.signal.aborted).toBe(false);
    t.calls[0].answer.reject(new TypeError('Failed to fetch'));
    await vi.advanceTimersByTimeAsync(ACK_WAIT_MS * 2);
    expect(t.model.getSnapshot().entries[0]).toMatchObject({ state: 'failed', failure: SEND_FAILED_TEXT, resume: true });
    t.setConnected(true);
    expect(t.sentIds()).toEqual([id, id]);
  });

  it('deleting a failed file leaves its caption failed, to be sent alone or deleted', async () => {
    const t = setup();
    await t.ready();
    const [file, caption] = t.model.send(withCaption);
    t.calls[0].answer.reject(new ApiError('payload_too_large', { status: 413 }));
    await vi.advanceTimersByTimeAsync(0);
    t.model.remove(file);
    expect(t.model.getSnapshot().entries).toEqual([
      expect.objectContaining({ clientId: caption, state: 'failed', after: null, failure: CAPTION_ALONE_TEXT }),
    ]);
    t.model.retry(caption);
    expect(t.sentIds()).toEqual([file, caption]);
  });
});

describe('the thread', () => {
  it('entries the thread shows by client id are done and leave the outbox; a caption may then go', async () => {
    const t = setup();
    await t.ready();
    const [file, caption] = t.model.send({ dialog: SECRET, text: 'подпись', attachment: PHOTO, reply: null, file: new Blob(['a']) });
    const [other] = t.model.send(text(GROUP));
    const thread = [{ clientId: null }, { clientId: file }];
    expect(visibleEntries(t.model.getSnapshot().entries, 'secret:3', thread).map((entry) => entry.clientId)).toEqual([caption]);
    // The relayed file came before its answer: the entry is done, its attempt dropped.
    t.model.settle('secret:3', thread);
    expect(t.calls[0].attempt.signal.aborted).toBe(true);
    expect(t.model.getSnapshot().entries.map((entry) => entry.clientId)).toEqual([caption, other]);
    expect(t.sentIds()).toEqual([file, other, caption]);
  });

  it.each([
    ['group:3', ['c1']],
    ['secret:3', ['s2']],
    [null, []],
  ])('same ids of two kinds are apart: %s shows %j', async (key, shown) => {
    const t = setup();
    await t.ready();
    t.model.send(text(GROUP));
    t.model.send(text(SECRET));
    expect(visibleEntries(t.model.getSnapshot().entries, key, []).map((entry) => entry.clientId)).toEqual(shown);
  });
});

describe('restart', () => {
  it('entries not yet sent are stored, and a new outbox reads them back and sends the pending ones', async () => {
    const t = setup({ connected: false });
    await t.ready();
    const [pending] = t.model.send(text(GROUP, 'ждёт'));
    const [sent] = t.model.send(text(DIRECT, 'ушло'));
    t.setConnected(true);
    t.calls[1].answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    const stored = t.saved[t.saved.length - 1];
    expect(parseOutbox(stored).map((entry) => entry.clientId)).toEqual([pending]);
    t.model.dispose();

    const next = setup({ stored });
    await next.ready();
    expect(next.states()).toEqual([`${pending}:pending`]);
    expect(next.sentIds()).toEqual([pending]);
    expect(next.calls[0].entry.text).toBe('ждёт');
    expect(sent).not.toBe(pending);
  });

  it('a secret file that was not uploaded cannot go after a restart: failed, with its name, to be deleted only', async () => {
    const t = setup({ connected: false });
    await t.ready();
    const [file, caption] = t.model.send({ dialog: SECRET, text: 'подпись', attachment: PHOTO, reply: null, file: new Blob(['a']) });
    await vi.advanceTimersByTimeAsync(0);
    const stored = t.saved[t.saved.length - 1];
    expect(stored).not.toContain('blob');
    const next = setup({ stored });
    await next.ready();
    expect(next.model.getSnapshot().entries[0]).toMatchObject({
      clientId: file,
      state: 'failed',
      retryable: false,
      failure: FILE_LOST_TEXT,
      attachment: { name: 'кот.png' },
    });
    next.model.retry(file);
    expect(next.calls).toHaveLength(0);
    expect(next.states()).toEqual([`${file}:failed`, `${caption}:pending`]);
  });

  it('entries written before the stored ones are read come after them, and nothing goes before the read', async () => {
    const first = setup({ connected: false });
    await first.ready();
    first.model.send(text(GROUP, 'старое'));
    await vi.advanceTimersByTimeAsync(0);
    const stored = first.saved[first.saved.length - 1];
    const t = setup({ stored });
    t.model.send(text(GROUP, 'новое'));
    expect(t.calls).toHaveLength(0);
    expect(t.services.save).not.toHaveBeenCalled();
    await t.ready();
    expect(t.calls.map((call) => call.entry.text)).toEqual(['старое']);
    expect(t.model.getSnapshot().entries.map((entry) => entry.text)).toEqual(['старое', 'новое']);
  });

  it('an unreadable store is never overwritten', async () => {
    const t = setup({ unreadable: true });
    await t.ready();
    t.model.send(text());
    expect(t.services.save).not.toHaveBeenCalled();
    expect(t.calls).toHaveLength(1);
  });

  it.each([
    ['not JSON', '{'],
    ['another version', JSON.stringify({ version: 9, entries: [{ clientId: 'a' }] })],
    ['an entry without a dialog', JSON.stringify({ version: 1, entries: [{ clientId: 'a', text: 'x' }] })],
    [
      'an entry of an unknown kind',
      JSON.stringify({ version: 1, entries: [{ clientId: 'a', text: 'x', dialog: { kind: 'bot', id: '1' } }] }),
    ],
    [
      'an entry with nothing to send',
      JSON.stringify({ version: 1, entries: [{ clientId: 'a', text: '', dialog: { kind: 'group', id: '1' } }] }),
    ],
  ])('stored text with %s reads as no entries', (_name, stored) => {
    expect(parseOutbox(stored)).toEqual([]);
  });

  it('the stored form keeps what the entry needs and reads back equal', () => {
    const entry: OutboxEntry = {
      clientId: 'c1',
      dialogKey: 'direct:7',
      dialog: DIRECT,
      text: 'ответ',
      attachment: { ...PHOTO, url: 'https://x/f.png' },
      reply: { id: '5', text: 'вопрос', senderName: 'Анна' },
      state: 'failed',
      createdAt: 5,
      after: null,
      prepared: null,
      failure: 'Недостаточно прав.',
      retryable: true,
      resume: false,
    };
    expect(parseOutbox(serialiseOutbox([entry, { ...entry, clientId: 'c2', state: 'sent' }]))).toEqual([entry]);
  });
});
