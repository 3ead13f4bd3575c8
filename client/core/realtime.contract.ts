// The realtime connection against a real Socket.IO server: user room on every connect, emits queued
// while down, handlers kept across reconnection, token in the connect packet, close for good.
import { createServer, type Server as HttpServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { Server, type Socket } from 'socket.io';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { openRealtimeConnection, sendWithAck, type RealtimeConnection } from './realtime';

interface Seen {
  socketId: string;
  event: string;
  payload: unknown;
}

let http: HttpServer;
let io: Server;
let origin: string;
let seen: Seen[];
let tokens: unknown[];
let connection: RealtimeConnection | null;

function waitFor(check: () => boolean, timeoutMs = 8000): Promise<void> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (check()) resolve();
      else if (Date.now() - started > timeoutMs) reject(new Error('condition not met in time'));
      else setTimeout(poll, 10);
    };
    poll();
  });
}

async function listen(port = 0): Promise<void> {
  http = createServer();
  io = new Server(http, { transports: ['websocket'] });
  io.on('connection', (socket: Socket) => {
    tokens.push(socket.handshake.auth?.token);
    socket.onAny((event, payload) => {
      seen.push({ socketId: socket.id, event, payload });
      if (event === 'join') void socket.join(String(payload));
      if (event === 'new message') socket.emit('message:ack', { tmpId: (payload as { tmpId: string }).tmpId });
      if (event === 'push') socket.emit('pushed', payload);
    });
  });
  await new Promise<void>((resolve) => http.listen(port, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
}

async function stop(): Promise<void> {
  io.disconnectSockets(true);
  // The callback, not the returned promise, waits for the HTTP server to close too.
  await new Promise<void>((resolve) => {
    void io.close(() => resolve());
  });
}

beforeEach(async () => {
  seen = [];
  tokens = [];
  connection = null;
  await listen();
});

afterEach(async () => {
  connection?.close();
  await stop();
});

describe('realtime connection against Socket.IO', () => {
  it('joins the user room, queues an early emit, and carries the token', async () => {
    connection = openRealtimeConnection('42', { origin, token: 'tok-42' });
    connection.joinRoom('chat:7'); // before the connection is up: queued
    await waitFor(() => seen.filter((s) => s.event === 'join').length === 2);
    expect(
      seen
        .filter((s) => s.event === 'join')
        .map((s) => s.payload)
        .sort(),
    ).toEqual(['chat:7', 'user:42']);
    expect(tokens).toEqual(['tok-42']);
  });

  it.each([
    ['a lost transport', () => io.sockets.sockets.forEach((socket) => socket.conn.close())],
    ['a disconnect ordered by the server', () => io.disconnectSockets(true)],
  ])('re-joins the user room after %s, keeping handlers', async (_name, drop) => {
    connection = openRealtimeConnection('5', { origin, token: null });
    const pushed: unknown[] = [];
    connection.on('pushed', (payload) => pushed.push(payload));
    await waitFor(() => seen.some((s) => s.event === 'join'));
    const firstSocket = seen[0].socketId;
    drop();
    await waitFor(() => seen.some((s) => s.event === 'join' && s.socketId !== firstSocket));
    connection.emit('push', { n: 1 });
    await waitFor(() => pushed.length === 1);
    expect(pushed).toEqual([{ n: 1 }]);
    expect(tokens).toEqual([undefined, undefined]);
  });

  it('sends emits made while down once the connection is back', async () => {
    connection = openRealtimeConnection('6', { origin });
    await waitFor(() => seen.some((s) => s.event === 'join'));
    const port = Number(new URL(origin).port);
    await stop();
    await waitFor(() => !connection!.connected);
    connection.emit('typing', { chanel: 'user:1', from: '6' });
    connection.emit('stop typing', { chanel: 'user:1', from: '6' });
    seen = [];
    await listen(port);
    await waitFor(() => seen.some((s) => s.event === 'stop typing'), 15_000);
    expect(seen.map((s) => s.event).filter((e) => e !== 'join')).toEqual(['typing', 'stop typing']);
  }, 20_000);

  it('is back in its dialog room after the server restarts, and says so once the room is joined', async () => {
    connection = openRealtimeConnection('7', { origin });
    const reconnected: number[] = [];
    connection.onReconnect!(() => reconnected.push(1));
    await waitFor(() => seen.some((s) => s.event === 'join'));
    connection.joinRoom('chat:7');
    await waitFor(() => seen.some((s) => s.payload === 'chat:7'));
    const port = Number(new URL(origin).port);
    await stop();
    await waitFor(() => !connection!.connected);
    seen = [];
    await listen(port);
    await waitFor(() => reconnected.length === 1, 15_000);
    await waitFor(() => seen.some((s) => s.payload === 'chat:7'));
    await waitFor(() => reconnected.length === 1 && [...io.sockets.sockets.values()].some((socket) => socket.rooms.has('chat:7')));
    const rooms = [...io.sockets.sockets.values()].map((socket) => [...socket.rooms].filter((r) => r !== socket.id).sort());
    expect(rooms).toEqual([['chat:7', 'user:7']]);
    expect(seen.filter((s) => s.event === 'join').map((s) => s.payload)).toEqual(['user:7', 'chat:7']);
  }, 20_000);

  it('never sends later a message whose acknowledgement timed out while the connection was down', async () => {
    connection = openRealtimeConnection('8', { origin });
    await waitFor(() => seen.some((s) => s.event === 'join'));
    const port = Number(new URL(origin).port);
    await stop();
    await waitFor(() => !connection!.connected);
    const late = sendWithAck(connection, 'new message', { tmpId: 'kesta_1_late' }, 'kesta_1_late', 300);
    await expect(late).rejects.toThrow('message_timeout');
    connection.emit('typing', { from: '8' });
    seen = [];
    await listen(port);
    await waitFor(() => seen.some((s) => s.event === 'typing'), 15_000);
    await expect(sendWithAck(connection, 'new message', { tmpId: 'kesta_2_again' }, 'kesta_2_again')).resolves.toBeUndefined();
    expect(seen.filter((s) => s.event === 'new message').map((s) => s.payload)).toEqual([{ tmpId: 'kesta_2_again' }]);
  }, 20_000);

  it('completes an acknowledged send', async () => {
    connection = openRealtimeConnection('9', { origin });
    await expect(sendWithAck(connection, 'new message', { tmpId: 'kesta_1_x' }, 'kesta_1_x')).resolves.toBeUndefined();
  });

  it('stays closed after close', async () => {
    connection = openRealtimeConnection('3', { origin });
    await waitFor(() => seen.some((s) => s.event === 'join'));
    connection.close();
    await waitFor(() => io.sockets.sockets.size === 0);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(io.sockets.sockets.size).toBe(0);
    expect(connection.connected).toBe(false);
  });
});
