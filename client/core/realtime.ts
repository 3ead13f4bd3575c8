// The realtime connection: Socket.IO over a WebSocket to the server origin, reconnecting without limit,
// joining the user's room on every connect, with an acknowledged send for outgoing messages.
import { io, type ManagerOptions, type SocketOptions } from 'socket.io-client';
import { serverOrigin } from './config';
import { currentSessionToken } from './sessionToken';

export const ACK_TIMEOUT_MS = 15_000;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type EventHandler = (...args: any[]) => void;

/** The part of a socket the connection and sendWithAck use. */
export interface EventChannel {
  on(event: string, handler: EventHandler): unknown;
  off(event: string, handler?: EventHandler): unknown;
  emit(event: string, ...args: unknown[]): unknown;
  /**
   * Takes back an emit of this very payload that still waits to be sent (the connection is down);
   * true when it was found. An emit that went out cannot be taken back.
   */
  withdraw?(event: string, payload: unknown): boolean;
}

interface SocketLike extends EventChannel {
  readonly connected: boolean;
  connect(): unknown;
  disconnect(): unknown;
  /** socket.io-client's queue of emits made while disconnected, sent in order on connect. */
  sendBuffer?: { data?: unknown[] }[];
}

export interface RealtimeConnection {
  readonly userId: string;
  /** True while the socket is connected. */
  readonly connected: boolean;
  /** Sends an event; while the connection is down it is queued and sent in order on reconnection. */
  emit(event: string, payload: unknown): void;
  /** Removes a queued emit of this very payload before it is sent; true when it was still queued. */
  withdraw?(event: string, payload: unknown): boolean;
  /** Subscriptions stay in place across reconnections. */
  on(event: string, handler: EventHandler): void;
  off(event: string, handler: EventHandler): void;
  /** Joins a dialog room; the room is joined again after every reconnection until it is left. */
  joinRoom(room: string): void;
  leaveRoom(room: string): void;
  /**
   * Calls `handler` after every reconnection (not the first connect), once the rooms are joined again:
   * what the server sent meanwhile was missed and must be fetched. Returns the unsubscribe function.
   */
  onReconnect?(handler: () => void): () => void;
  /** Unsubscribes every handler and disconnects for good. */
  close(): void;
}

export interface RealtimeOptions {
  /** Server origin; the configured one by default. */
  origin?: string;
  /** Session token for the connect packet; the token requests carry by default. */
  token?: string | null;
  /** Creates the socket (tests). */
  createSocket?: (url: string, options: Partial<ManagerOptions & SocketOptions>) => SocketLike;
}

/**
 * Socket settings: WebSocket only, connect at once, reconnect without limit after 1000 ms x 2^n
 * +-50 %, at most 5000 ms, 20000 ms per connection attempt. socket.io-client reads 0 as "unset", so no
 * value here may be 0. The connect packet carries the session token.
 */
export function realtimeSocketOptions(token: () => string | null): Partial<ManagerOptions & SocketOptions> {
  return {
    transports: ['websocket'],
    upgrade: false,
    autoConnect: true,
    forceNew: true,
    reconnection: true,
    reconnectionAttempts: Infinity,
    reconnectionDelay: 1000,
    reconnectionDelayMax: 5000,
    randomizationFactor: 0.5,
    timeout: 20_000,
    auth: (send: (data: object) => void) => {
      const value = token();
      send(value ? { token: value } : {});
    },
  };
}

export function openRealtimeConnection(userId: string, options: RealtimeOptions = {}): RealtimeConnection {
  const origin = options.origin ?? serverOrigin();
  const tokenSource = () => (options.token !== undefined ? options.token : currentSessionToken());
  const create = options.createSocket ?? ((url, settings) => io(url, settings) as unknown as SocketLike);
  const socket = create(origin, realtimeSocketOptions(tokenSource));
  const userRoom = `user:${userId}`;
  const handlers = new Set<[string, EventHandler]>();
  let closed = false;
  // Dialog rooms joined and not left. A new connection is in no room at all, so each reconnection joins
  // them again; a room joined while the connection was down is already in the socket's send queue.
  const rooms = new Set<string>();
  const queuedJoins = new Set<string>();
  const reconnectHandlers = new Set<() => void>();
  let connects = 0;

  // socket.io-client reconnects by itself after every loss except a disconnect ordered by the server;
  // that one is retried here with the same doubling delays (1000 ms up to 5000 ms).
  let serverDropRetry: ReturnType<typeof setTimeout> | undefined;
  let serverDrops = 0;
  const joinUserRoom = () => {
    serverDrops = 0;
    socket.emit('join', userRoom);
    for (const room of rooms) if (!queuedJoins.has(room)) socket.emit('join', room);
    queuedJoins.clear();
    connects += 1;
    if (connects === 1) return;
    for (const handler of [...reconnectHandlers]) {
      try {
        handler();
      } catch (error) {
        console.error(error);
      }
    }
  };
  const onDisconnect = (reason?: unknown) => {
    if (closed || reason !== 'io server disconnect') return;
    const delay = Math.min(5000, 1000 * 2 ** serverDrops++);
    clearTimeout(serverDropRetry);
    serverDropRetry = setTimeout(() => {
      if (!closed) socket.connect();
    }, delay);
  };
  socket.on('connect', joinUserRoom);
  socket.on('disconnect', onDisconnect);

  const connection: RealtimeConnection = {
    userId,
    get connected() {
      return !closed && socket.connected;
    },
    emit(event, payload) {
      if (!closed) socket.emit(event, payload);
    },
    withdraw(event, payload) {
      const buffer = socket.sendBuffer;
      if (!Array.isArray(buffer)) return false;
      const index = buffer.findIndex((packet) => packet?.data?.[0] === event && packet.data[1] === payload);
      if (index < 0) return false;
      buffer.splice(index, 1);
      return true;
    },
    on(event, handler) {
      if (closed) return;
      handlers.add([event, handler]);
      socket.on(event, handler);
    },
    off(event, handler) {
      for (const entry of handlers) {
        if (entry[0] === event && entry[1] === handler) handlers.delete(entry);
      }
      socket.off(event, handler);
    },
    joinRoom(room) {
      if (closed) return;
      rooms.add(room);
      if (socket.connected) queuedJoins.delete(room);
      else queuedJoins.add(room);
      socket.emit('join', room);
    },
    leaveRoom(room) {
      if (closed) return;
      rooms.delete(room);
      queuedJoins.delete(room);
      socket.emit('leave', room);
    },
    onReconnect(handler) {
      if (closed) return () => undefined;
      reconnectHandlers.add(handler);
      return () => reconnectHandlers.delete(handler);
    },
    close() {
      if (closed) return;
      closed = true;
      for (const [event, handler] of handlers) socket.off(event, handler);
      handlers.clear();
      reconnectHandlers.clear();
      rooms.clear();
      clearTimeout(serverDropRetry);
      socket.off('connect', joinUserRoom);
      socket.off('disconnect', onDisconnect);
      socket.disconnect();
    },
  };
  return connection;
}

function nonEmpty(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  const text = String(value);
  return text === '' ? null : text;
}

/**
 * Emits an event and waits for "message:ack" with the same tmpId. Fails with the acknowledgement's
 * error, with the error of any "message:error" (else "message_error"), or with "message_timeout".
 * Its handlers and timer are gone once it settles, whichever way. A send that times out while it still
 * waits for the connection is taken back, so the user who sends again after "message_timeout" does not
 * get the message twice when the connection returns.
 */
export function sendWithAck(
  connection: EventChannel,
  event: string,
  payload: unknown,
  tmpId: string,
  timeoutMs: number = ACK_TIMEOUT_MS,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const stop = () => {
      clearTimeout(timer);
      connection.off('message:ack', onAck);
      connection.off('message:error', onError);
    };
    const onAck = (ack?: { tmpId?: unknown; error?: unknown }) => {
      if (String(ack?.tmpId) !== String(tmpId)) return;
      stop();
      const error = nonEmpty(ack?.error);
      if (error) reject(new Error(error));
      else resolve();
    };
    const onError = (report?: { error?: unknown }) => {
      stop();
      reject(new Error(nonEmpty(report?.error) ?? 'message_error'));
    };
    const timer = setTimeout(() => {
      stop();
      connection.withdraw?.(event, payload);
      reject(new Error('message_timeout'));
    }, timeoutMs);
    connection.on('message:ack', onAck);
    connection.on('message:error', onError);
    try {
      connection.emit(event, payload);
    } catch (error) {
      stop();
      reject(error);
    }
  });
}
