import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { outboxKey } from '../../../core/keyStore';
import { outboxDialog } from '../../../messaging/outbox';
import { makeMessage } from '../../../testing/messageFixtures';
import { FAILURE_WORDS } from '../../failureText';
import { fakeDialog, fakePaneContext } from '../testing/fakePaneContext';
import { outboxFor, startOutbox } from './outboxServices';

const store = vi.hoisted(() => new Map<string, string>());

vi.mock('../../../core/keyStore', async (original) => ({
  ...(await original<typeof import('../../../core/keyStore')>()),
  readCredential: vi.fn(async (key: string) => ({ ok: true, value: store.get(key) ?? null })),
  saveCredential: vi.fn(async (key: string, value: string) => void store.set(key, value)),
}));

// The sealed payload is the messaging layer's; here it only has to carry the client id.
vi.mock('../../../messaging/messages', async (original) => ({
  ...(await original<typeof import('../../../messaging/messages')>()),
  prepareMessageEvent: vi.fn(async (_me: string, _dialog: unknown, outgoing: { text?: string | null }, tmpId: string) => ({
    event: 'group:message',
    payload: { tmpId, text: outgoing.text },
  })),
}));

const group = fakeDialog({ id: '3', kind: 'group' });

function setup() {
  const context = fakePaneContext({ dialogs: [group] });
  let connected = true;
  context.realtime.connected = () => connected;
  const stop = startOutbox(context);
  const outbox = outboxFor(context);
  const sends = () => context.emitted.filter((item) => item.event === 'group:message').map((item) => item.payload as { tmpId: string });
  const setConnected = (up: boolean) => {
    connected = up;
    context.emitEvent(up ? 'connect' : 'disconnect');
  };
  return { context, outbox, stop, sends, setConnected };
}

beforeEach(() => {
  store.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('the workspace outbox', () => {
  it('emits under the client id, is sent on its acknowledgement and leaves when the thread holds the relayed message', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    const [id] = t.outbox.send({ dialog: outboxDialog(group), text: 'привет', attachment: null, reply: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sends()).toEqual([{ tmpId: id, text: 'привет' }]);
    t.context.emitEvent('message:ack', { tmpId: 'someone-else', id: '1' });
    expect(t.outbox.getSnapshot().entries[0].state).toBe('pending');
    t.context.emitEvent('message:ack', { tmpId: id, id: '41' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.outbox.getSnapshot().entries[0].state).toBe('sent');
    t.context.set({
      thread: { ...t.context.getSnapshot().thread, dialogKey: 'group:3', messages: [makeMessage({ id: '41', clientId: id })] },
    });
    expect(t.outbox.getSnapshot().entries).toEqual([]);
    t.stop();
  });

  it('a refusal in the acknowledgement fails the entry with its Russian text', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    const [id] = t.outbox.send({ dialog: outboxDialog(group), text: 'привет', attachment: null, reply: null });
    await vi.advanceTimersByTimeAsync(0);
    t.context.emitEvent('message:ack', { tmpId: id, error: 'forbidden' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.outbox.getSnapshot().entries[0]).toMatchObject({ state: 'failed', failure: FAILURE_WORDS.forbidden });
    t.stop();
  });

  it('keeps what is not sent under the user key, and a new workspace sends it again under the same client id', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    t.setConnected(false);
    const [id] = t.outbox.send({ dialog: outboxDialog(group), text: 'ждёт', attachment: null, reply: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sends()).toEqual([]);
    expect(store.get(outboxKey('1'))).toContain('ждёт');
    t.stop();

    const next = setup();
    await vi.advanceTimersByTimeAsync(0);
    expect(next.sends()).toEqual([{ tmpId: id, text: 'ждёт' }]);
    next.stop();
  });

  it('a drop takes the queued emit back and sends it again on reconnection', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    const withdraw = vi.fn(() => true);
    t.context.realtime.channel().withdraw = withdraw;
    const [id] = t.outbox.send({ dialog: outboxDialog(group), text: 'привет', attachment: null, reply: null });
    await vi.advanceTimersByTimeAsync(0);
    t.setConnected(false);
    expect(withdraw).toHaveBeenCalledWith('group:message', { tmpId: id, text: 'привет' });
    t.setConnected(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sends().map((send) => send.tmpId)).toEqual([id, id]);
    t.stop();
  });
});
