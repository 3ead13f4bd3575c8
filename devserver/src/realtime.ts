// Socket.IO on the server's origin: token check at connect, Origin check on the handshake,
// the room rules of "join"/"leave", and dispatch of the events feature modules register.
import type { Server as HttpsServer } from 'node:https';
import { Server, type Socket } from 'socket.io';
import { parseId, type ServerContext } from './context';
import { applyEventFault } from './features/faults';

/** How often connections of sessions ended elsewhere are looked for. */
export const ENDED_SESSION_SWEEP_MS = 5000;

/** The room a user may join, or null when refused. */
export function roomAllowed(ctx: ServerContext, userId: number, room: unknown): string | null {
  if (typeof room !== 'string') return null;
  const m = /^(user|chat|channel):([0-9]{1,15})$/.exec(room.trim());
  if (!m) return null;
  const id = parseId(m[2]);
  if (id == null) return null;
  if (m[1] === 'user') return id === userId ? `user:${id}` : null;
  const kind = m[1] === 'chat' ? 'group' : 'channel';
  return ctx.isMember(userId, kind, id) ? `${m[1]}:${id}` : null;
}

export function attachRealtime(ctx: ServerContext, server: HttpsServer): Server {
  const allowOrigin = ctx.config.allowOrigin;
  const io = new Server(server, {
    serveClient: false,
    maxHttpBufferSize: ctx.config.bodyLimit,
    cors: { origin: allowOrigin },
    // A browser always names its page's origin on the handshake; only the application's is let in.
    allowRequest: (req, callback) => {
      const origin = req.headers.origin;
      callback(null, origin === undefined || origin === allowOrigin);
    },
  });

  io.use((socket, next) => {
    const auth = socket.handshake.auth as Record<string, unknown> | undefined;
    const userId = ctx.userForToken(auth?.token);
    if (userId == null) return next(new Error('unauthorized'));
    socket.data.userId = userId;
    socket.data.token = auth?.token;
    next();
  });

  io.on('connection', (socket: Socket) => {
    const userId = socket.data.userId as number;
    void socket.join(`user:${userId}`);

    socket.on('join', (room: unknown) => {
      const allowed = roomAllowed(ctx, userId, room);
      if (allowed) void socket.join(allowed);
      else socket.emit('join:refused', { room: typeof room === 'string' ? room : null, error: 'forbidden' });
    });
    socket.on('leave', (room: unknown) => {
      if (typeof room === 'string' && room !== `user:${userId}`) void socket.leave(room.trim());
    });

    socket.on('disconnect', () => {
      for (const handler of ctx.disconnectHandlers) {
        try {
          handler(socket, userId);
        } catch (err) {
          console.error('[devserver] disconnect handler failed', err);
        }
      }
    });

    for (const [event, handler] of ctx.socketHandlers) {
      socket.on(event, (payload: unknown) => {
        // A user whose sessions were all revoked (account deleted) is dropped on the next event.
        if (!socket.connected) return;
        // A session a device ban ended gets no further event served.
        if (ctx.userForToken(socket.data.token) == null) {
          socket.disconnect(true);
          return;
        }
        if (applyEventFault(ctx, event, payload, (ack) => socket.emit('message:ack', ack))) return;
        Promise.resolve()
          .then(() => handler(socket, userId, payload))
          .catch((err) => console.error(`[devserver] realtime ${event} failed`, err));
      });
    }
  });

  // Bans are also set by the admin command in another process: look for ended sessions now and then.
  const sweep = setInterval(() => ctx.closeEndedConnections(), ENDED_SESSION_SWEEP_MS);
  sweep.unref();
  server.once('close', () => clearInterval(sweep));
  ctx.attachRealtime(io);
  return io;
}
