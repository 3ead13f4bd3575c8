// The workspace's side of the messaging connection. Subscriptions are kept here, so panes may
// subscribe before the connection opens; they are handed to the connection once it is attached and
// survive its reconnections.
import { sendWithAck, type EventChannel, type EventHandler, type RealtimeConnection } from '../../core/realtime';
import type { PaneRealtime } from './paneContext';

export interface RealtimeHub {
  /** The connection as panes use it. */
  readonly pane: PaneRealtime;
  on(event: string, handler: EventHandler): () => void;
  /** Takes the opened connection and subscribes everything subscribed so far. */
  attach(connection: RealtimeConnection): void;
  /** Drops every subscription and closes the connection. */
  close(): void;
}

export function createRealtimeHub(): RealtimeHub {
  let connection: RealtimeConnection | null = null;
  const subscriptions = new Set<[string, EventHandler]>();

  function on(event: string, handler: EventHandler): () => void {
    const entry: [string, EventHandler] = [event, handler];
    subscriptions.add(entry);
    connection?.on(event, handler);
    return () => {
      if (!subscriptions.delete(entry)) return;
      connection?.off(event, handler);
    };
  }

  const channel: EventChannel = {
    on: (event, handler) => on(event, handler),
    off: (event, handler) => {
      for (const entry of [...subscriptions]) {
        if (entry[0] === event && (!handler || entry[1] === handler)) {
          subscriptions.delete(entry);
          connection?.off(event, entry[1]);
        }
      }
    },
    emit: (event, ...args) => connection?.emit(event, args[0]),
    withdraw: (event, payload) => connection?.withdraw?.(event, payload) ?? false,
  };

  return {
    on,
    pane: {
      on,
      emit: (event, payload) => connection?.emit(event, payload),
      sendWithAck: (event, payload, tmpId) => sendWithAck(channel, event, payload, tmpId),
      joinRoom: (room) => connection?.joinRoom(room),
      leaveRoom: (room) => connection?.leaveRoom(room),
      channel: () => channel,
      connected: () => connection?.connected ?? false,
    },
    attach(opened) {
      connection = opened;
      for (const [event, handler] of subscriptions) opened.on(event, handler);
    },
    close() {
      subscriptions.clear();
      connection?.close();
      connection = null;
    },
  };
}
