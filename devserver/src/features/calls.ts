// Calls: the ICE server list and the relay of call and WebRTC signalling between user rooms.
// The relay also sends "call:update" so that no device keeps ringing for a call that is over.
import type { Socket } from 'socket.io';
import { parseId, type ServerContext } from '../context';

/** How long an unanswered invitation may ring before the callee is told it ended. */
export const RING_TIMEOUT_MS = 30000;

const CALL_EVENTS = ['call:invite', 'call:accept', 'call:reject', 'call:cancel', 'call:end'];
const WEBRTC_EVENTS = ['webrtc:offer', 'webrtc:answer', 'webrtc:ice'];
const MAX_CALL_ID = 200;

interface RingingCall {
  caller: number;
  callee: number;
  callerSocket: string;
  timer: NodeJS.Timeout;
}

export function register(ctx: ServerContext): void {
  ctx.route('GET', '/ice', () => ({ json: { iceServers: ctx.config.iceServers } }), { public: true });

  const ringing = new Map<string, RingingCall>();

  function endRinging(callId: string, notify: number[]): void {
    const call = ringing.get(callId);
    if (!call) return;
    clearTimeout(call.timer);
    ringing.delete(callId);
    for (const user of notify) ctx.emitToUser(user, 'call:update', { call_id: callId, state: 'ended' });
  }

  /** The peer of a signalling event: the other user's room named in `chanel`; the sender must be me. */
  function relayTarget(me: number, payload: Record<string, unknown>, senderField: 'from' | 'fromUid'): number | null {
    const m = typeof payload.chanel === 'string' ? /^user:([0-9]{1,15})$/.exec(payload.chanel) : null;
    if (!m) return null;
    const peer = Number(m[1]);
    if (peer === me) return null;
    const claimed = payload[senderField] ?? payload[senderField === 'from' ? 'fromUid' : 'from'];
    if (parseId(claimed) !== me) return null;
    return peer;
  }

  function callIdOf(payload: Record<string, unknown>): string | null {
    const id = payload.call_id;
    return typeof id === 'string' && id.length > 0 && id.length <= MAX_CALL_ID ? id : null;
  }

  const handle = (event: string, senderField: 'from' | 'fromUid') => (socket: Socket, me: number, payload: unknown) => {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
    const p = payload as Record<string, unknown>;
    const peer = relayTarget(me, p, senderField);
    if (peer == null) return;
    ctx.emitToUser(peer, event, payload);

    const callId = callIdOf(p);
    if (!callId) return;
    if (event === 'call:invite') {
      endRinging(callId, []);
      const timer = setTimeout(() => endRinging(callId, [peer]), RING_TIMEOUT_MS);
      timer.unref();
      ringing.set(callId, { caller: me, callee: peer, callerSocket: socket.id, timer });
    } else if (event === 'call:accept' || event === 'call:reject') {
      const call = ringing.get(callId);
      if (call && call.callee === me && call.caller === peer) {
        endRinging(callId, []);
        // The callee's other devices are still ringing: for them the invitation is over.
        socket.to(`user:${me}`).emit('call:update', { call_id: callId, state: 'ended' });
      }
    } else if (event === 'call:cancel' || event === 'call:end') {
      const call = ringing.get(callId);
      if (call && (call.caller === me || call.callee === me)) endRinging(callId, []);
    }
  };

  for (const event of CALL_EVENTS) ctx.onSocket(event, handle(event, 'from'));
  for (const event of WEBRTC_EVENTS) ctx.onSocket(event, handle(event, 'fromUid'));

  // A caller whose connection drops while ringing can no longer cancel: end the invitation for them.
  ctx.onSocketDisconnect((socket) => {
    for (const [callId, call] of ringing) if (call.callerSocket === socket.id) endRinging(callId, [call.callee]);
  });
}
