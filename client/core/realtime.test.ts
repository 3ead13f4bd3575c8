import { afterEach, describe, expect, it, vi } from 'vitest';
import { openRealtimeConnection, realtimeSocketOptions, sendWithAck, type EventHandler } from './realtime';
import { setSessionToken } from './sessionToken';

/** A socket double: records emits and dispatches events to its listeners. */
class FakeSocket {
  connected = false;
  emitted: [string, unknown][] = [];
  listeners = new Map<string, EventHandler[]>();
  disconnected = false;

  on(event: string, handler: EventHandler) {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), handler]);
    return this;
  }

  off(event: string, handler?: EventHandler) {
    const list = this.listeners.get(event) ?? [];
    this.listeners.set(event, handler ? list.filter((h) => h !== handler) : []);
    return this;
  }

  emit(event: string, payload?: unknown) {
    if (this.bufferWhileDown && !this.connected) this.sendBuffer.push({ type: 2, data: [event, payload] });
    else this.emitted.push([event, payload]);
    return this;
  }

  /** Like socket.io-client: emits made while down wait here and go out in order on connect. */
  sendBuffer: { type: number; data: unknown[] }[] = [];
  bufferWhileDown = false;

  goDown() {
    this.bufferWhileDown = true;
    this.connected = false;
  }

  comeBack() {
    this.connected = true;
    for (const packet of this.sendBuffer.splice(0)) this.emitted.push([packet.data[0] as string, packet.data[1]]);
    this.receive('connect');
  }

  connects = 0;

  connect() {
    this.connects++;
    return this;
  }

  disconnect() {
    this.disconnected = true;
    this.connected = false;
    return this;
  }

  receive(event: string, payload?: unknown) {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  count(event: string) {
    return this.listeners.get(event)?.length ?? 0;
  }
}

afterEach(() => {
  vi.useRealTimers();
  setSessionToken(null);
});

async function outcome(promise: Promise<void>): Promise<string> {
  try {
    await promise;
    return 'ok';
  } catch (error) {
    return (error as Error).message;
  }
}

describe('sendWithAck', () => {
  it('ignores acknowledgements for other tmp ids and completes on its own', async () => {
    const socket = new FakeSocket();
    const sent = sendWithAck(socket, 'group:message', { text: 'x' }, 'kesta_1_a');
    expect(socket.emitted).toEqual([['group:message', { text: 'x' }]]);
    let settled = false;
    void sent.then(
      () => (settled = true),
      () => (settled = true),
    );
    socket.receive('message:ack', { tmpId: 'kesta_2_b' });
    await Promise.resolve();
    expect(settled).toBe(false);
    socket.receive('message:ack', { tmpId: 'kesta_1_a' });
    expect(await outcome(sent)).toBe('ok');
    expect(socket.count('message:ack') + socket.count('message:error')).toBe(0);
  });

  it('fails with the acknowledgement error text', async () => {
    const socket = new FakeSocket();
    const sent = sendWithAck(socket, 'new message', {}, '7');
    socket.receive('message:ack', { tmpId: 7, error: 'dialog_not_found' });
    expect(await outcome(sent)).toBe('dialog_not_found');
    expect(socket.count('message:ack')).toBe(0);
  });

  it('fails after 15000 ms with message_timeout and leaves no handler behind', async () => {
    vi.useFakeTimers();
    const socket = new FakeSocket();
    const sent = outcome(sendWithAck(socket, 'new message', {}, 't1'));
    vi.advanceTimersByTime(14_999);
    expect(socket.count('message:ack')).toBe(1);
    vi.advanceTimersByTime(1);
    expect(await sent).toBe('message_timeout');
    expect(socket.count('message:ack') + socket.count('message:error')).toBe(0);
    socket.receive('message:ack', { tmpId: 't1' }); // late: changes nothing
    expect(vi.getTimerCount()).toBe(0);
  });

  it('fails every waiting send on message:error', async () => {
    const socket = new FakeSocket();
    const first = outcome(sendWithAck(socket, 'new message', {}, 'a'));
    const second = outcome(sendWithAck(socket, 'group:message', {}, 'b'));
    socket.receive('message:error', {});
    expect(await Promise.all([first, second])).toEqual(['message_error', 'message_error']);
    expect(socket.count('message:ack') + socket.count('message:error')).toBe(0);
    const third = outcome(sendWithAck(socket, 'new message', {}, 'c'));
    socket.receive('message:error', { error: 'rate_limited' });
    expect(await third).toBe('rate_limited');
  });

  it('clears its timer once settled', async () => {
    vi.useFakeTimers();
    const socket = new FakeSocket();
    const sent = outcome(sendWithAck(socket, 'new message', {}, 'a'));
    socket.receive('message:ack', { tmpId: 'a' });
    expect(await sent).toBe('ok');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('openRealtimeConnection', () => {
  function open(userId = '42', token?: string | null) {
    const socket = new FakeSocket();
    const created: { url: string; options: Record<string, unknown> }[] = [];
    const connection = openRealtimeConnection(userId, {
      origin: 'https://localhost:3010',
      token,
      createSocket: (url, options) => {
        created.push({ url, options: options as Record<string, unknown> });
        return socket;
      },
    });
    return { socket, connection, created };
  }

  it('takes back a send that timed out while it still waited for the connection, and nothing else', async () => {
    vi.useFakeTimers();
    const { socket, connection } = open('42');
    socket.goDown();
    connection.emit('typing', { n: 1 });
    const payload = { tmpId: 't1', text: 'привет' };
    const sent = outcome(sendWithAck(connection, 'new message', payload, 't1'));
    connection.emit('stop typing', { n: 2 });
    vi.advanceTimersByTime(15_000);
    expect(await sent).toBe('message_timeout');
    socket.comeBack();
    expect(socket.emitted.map(([event]) => event)).toEqual(['typing', 'stop typing', 'join']);
  });

  it('leaves a timed-out send alone once it went out', async () => {
    vi.useFakeTimers();
    const { socket, connection } = open('42');
    socket.connected = true;
    const sent = outcome(sendWithAck(connection, 'new message', { tmpId: 't2' }, 't2'));
    vi.advanceTimersByTime(15_000);
    expect(await sent).toBe('message_timeout');
    expect(socket.emitted.map(([event]) => event)).toEqual(['new message']);
  });

  it('joins the user room on the first connect and after every reconnection', () => {
    const { socket } = open('42');
    expect(socket.emitted).toEqual([]);
    socket.receive('connect');
    socket.receive('disconnect', 'transport close');
    socket.receive('connect');
    expect(socket.emitted).toEqual([
      ['join', 'user:42'],
      ['join', 'user:42'],
    ]);
  });

  it('uses the WebSocket transport and the stated reconnection settings, none of them 0', () => {
    const { created } = open();
    const [{ url, options }] = created;
    expect(url).toBe('https://localhost:3010');
    expect(options).toMatchObject({
      transports: ['websocket'],
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 5000,
      randomizationFactor: 0.5,
      timeout: 20000,
      autoConnect: true,
    });
    for (const value of Object.values(options)) expect(value).not.toBe(0);
  });

  it('sends the session token in the connect packet, read at each connect', () => {
    const options = realtimeSocketOptions(() => token);
    let token: string | null = null;
    const packets: object[] = [];
    const auth = options.auth as (cb: (data: object) => void) => void;
    auth((data) => packets.push(data));
    token = 'tok-9';
    auth((data) => packets.push(data));
    expect(packets).toEqual([{}, { token: 'tok-9' }]);
  });

  it('takes the request token by default', () => {
    setSessionToken('tok-1');
    const { created } = open('1');
    const packets: object[] = [];
    (created[0].options.auth as (cb: (data: object) => void) => void)((data) => packets.push(data));
    expect(packets).toEqual([{ token: 'tok-1' }]);
  });

  it('joins and leaves dialog rooms with the bare room name', () => {
    const { socket, connection } = open();
    connection.joinRoom('chat:5');
    connection.leaveRoom('chat:5');
    expect(socket.emitted).toEqual([
      ['join', 'chat:5'],
      ['leave', 'chat:5'],
    ]);
  });

  it('joins the dialog rooms it is in again after a reconnection, once each, and not the rooms it left', () => {
    const { socket, connection } = open('42');
    socket.connected = true;
    socket.receive('connect');
    connection.joinRoom('chat:5');
    connection.joinRoom('channel:6');
    connection.leaveRoom('channel:6');
    socket.emitted = [];
    socket.goDown();
    connection.joinRoom('chat:8'); // waits in the send queue: not joined a second time
    socket.comeBack();
    expect(socket.emitted).toEqual([
      ['join', 'chat:8'],
      ['join', 'user:42'],
      ['join', 'chat:5'],
    ]);
    socket.emitted = [];
    socket.receive('disconnect', 'transport close');
    socket.receive('connect');
    expect(socket.emitted).toEqual([
      ['join', 'user:42'],
      ['join', 'chat:5'],
      ['join', 'chat:8'],
    ]);
  });

  it('reports every reconnection after the rooms are joined, never the first connect, and nothing after close', () => {
    const { socket, connection } = open('42');
    const seen: string[][] = [];
    const stop = connection.onReconnect!(() => seen.push(socket.emitted.map(([, room]) => String(room))));
    connection.onReconnect!(() => {
      throw new Error('a failing handler does not stop the others');
    });
    socket.connected = true;
    socket.receive('connect');
    connection.joinRoom('chat:5');
    expect(seen).toEqual([]);
    socket.emitted = [];
    socket.receive('disconnect', 'transport close');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    socket.receive('connect');
    expect(seen).toEqual([['user:42', 'chat:5']]);
    stop();
    socket.receive('connect');
    expect(seen).toHaveLength(1);
    const again = connection.onReconnect!(() => seen.push(['again']));
    connection.close();
    socket.receive('connect');
    expect(seen).toHaveLength(1);
    again();
  });

  it('retries a disconnect ordered by the server with doubling delays, and not after close', () => {
    vi.useFakeTimers();
    const { socket, connection } = open();
    socket.receive('disconnect', 'io server disconnect');
    vi.advanceTimersByTime(999);
    expect(socket.connects).toBe(0);
    vi.advanceTimersByTime(1);
    expect(socket.connects).toBe(1);
    socket.receive('disconnect', 'io server disconnect');
    vi.advanceTimersByTime(1999);
    expect(socket.connects).toBe(1);
    vi.advanceTimersByTime(1);
    expect(socket.connects).toBe(2);
    socket.receive('disconnect', 'transport close'); // socket.io-client's own reconnection handles this one
    socket.receive('disconnect', 'io server disconnect');
    connection.close();
    vi.advanceTimersByTime(10_000);
    expect(socket.connects).toBe(2);
  });

  it('removes every handler and disconnects for good on close', () => {
    const { socket, connection } = open();
    const handler = vi.fn();
    connection.on('new message', handler);
    connection.on('user typing', handler);
    connection.close();
    expect(socket.disconnected).toBe(true);
    expect(socket.count('new message') + socket.count('user typing') + socket.count('connect')).toBe(0);
    socket.receive('new message', {});
    connection.emit('typing', {});
    expect(handler).not.toHaveBeenCalled();
    expect(socket.emitted).toEqual([]);
  });
});
