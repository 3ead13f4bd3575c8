// Calls: the ICE server list and the relay of call and WebRTC signalling between user rooms.
// The server keeps every call it has seen an invitation for (caller, callee, state) and relays an
// event only between the two parties of the call it names, so nobody else can end, answer or feed
// candidates into someone else's call. The relay also sends "call:update" so that no device keeps
// ringing for a call that is over. A user is in one call at a time; a call ends when either party's
// last connection goes, when a party ends it (the clients send "call:end" with a reason when their
// connection fails), or when it rings unanswered for RING_TIMEOUT_MS; an acceptance that comes too late
// is answered "ended"; the number of calls the server keeps is capped.
import type { Socket } from 'socket.io';
import { parseId, type ServerContext } from '../context';
import { BlockStore } from '../store/blocks';
import { UserStore } from '../store/users';
import { displayName } from './names';

/** How long an unanswered invitation may ring before the callee is told it ended: the client's ring time. */
export const RING_TIMEOUT_MS = 25000;
/** How long an answered call is remembered when nobody hangs up through the server (a lost connection). */
export const ACTIVE_CALL_TIMEOUT_MS = 12 * 60 * 60 * 1000;

const MAX_CALL_ID = 200;
/** Calls kept at once when the configuration names no number. */
export const DEFAULT_CALL_LIMIT = 1000;

type Role = 'caller' | 'callee' | 'either';
type CallState = 'ringing' | 'active';

/** What an event may do: who sends it, in which call state, and what it does to the call. */
interface EventRule {
  senderField: 'from' | 'fromUid';
  sender: Role;
  /** States in which the event is relayed; an invitation is the only event that starts a call. */
  states: CallState[] | 'new';
  effect?: 'answer' | 'decline' | 'finish';
}

const RULES: Record<string, EventRule> = {
  'call:invite': { senderField: 'from', sender: 'caller', states: 'new' },
  'call:accept': { senderField: 'from', sender: 'callee', states: ['ringing'], effect: 'answer' },
  'call:reject': { senderField: 'from', sender: 'callee', states: ['ringing'], effect: 'decline' },
  // The caller cancels while its side still rings, which may be after the callee accepted.
  'call:cancel': { senderField: 'from', sender: 'either', states: ['ringing', 'active'], effect: 'finish' },
  'call:end': { senderField: 'from', sender: 'either', states: ['ringing', 'active'], effect: 'finish' },
  // Media negotiation starts once the callee has accepted; only the caller makes offers.
  'webrtc:offer': { senderField: 'fromUid', sender: 'caller', states: ['active'] },
  'webrtc:answer': { senderField: 'fromUid', sender: 'callee', states: ['active'] },
  'webrtc:ice': { senderField: 'fromUid', sender: 'either', states: ['active'] },
};

interface Call {
  callId: string;
  caller: number;
  callee: number;
  state: CallState;
  /** The connection that placed the call: if it drops while ringing, nobody can cancel any more. */
  callerSocket: string;
  /** The connection that accepted the call, once it is answered. */
  calleeSocket: string | null;
  timer: NodeJS.Timeout | undefined;
}

export function register(ctx: ServerContext): void {
  ctx.route('GET', '/ice', () => ({ json: { iceServers: ctx.config.iceServers } }), { public: true });

  const calls = new Map<string, Call>();
  /** The one call each user is in. */
  const callOfUser = new Map<number, Call>();
  const limit = ctx.config.callLimit ?? DEFAULT_CALL_LIMIT;
  const blocks = new BlockStore(ctx.db);
  const users = new UserStore(ctx.db);

  function forget(call: Call, notify: number[] = []): void {
    clearTimeout(call.timer);
    calls.delete(call.callId);
    for (const user of [call.caller, call.callee]) if (callOfUser.get(user) === call) callOfUser.delete(user);
    for (const user of notify) ctx.emitToUser(user, 'call:update', { call_id: call.callId, state: 'ended' });
  }

  /** (Re)starts the call's expiry: it is forgotten then, and `notify` are told it ended. */
  function expireAfter(call: Call, ms: number, notify: number[]): void {
    clearTimeout(call.timer);
    call.timer = setTimeout(() => forget(call, notify), ms);
    call.timer.unref();
  }

  /** How many connections a user has open; without a realtime server, as if one. */
  function connectionsOf(user: number): number {
    const io = ctx.io;
    return io ? (io.sockets.adapter.rooms.get(`user:${user}`)?.size ?? 0) : 1;
  }

  /** The other user's room named in `chanel`; the sender claimed in the payload must be me. */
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

  /** Whether I may send the event to `peer` in this call: I hold the role and `peer` is the other party. */
  function isParty(call: Call, me: number, peer: number, role: Role): boolean {
    if (me === call.caller && peer === call.callee) return role !== 'callee';
    if (me === call.callee && peer === call.caller) return role !== 'caller';
    return false;
  }

  /** Why an invitation from `me` to `peer` under `callId` is refused, or null when it may ring. */
  function inviteRefusal(me: number, peer: number, callId: string): string | null {
    // A call id names its caller and callee, so nobody can take up an id another caller will use.
    if (!callId.startsWith(`${me}-${peer}-`)) return 'bad_call_id';
    if (calls.has(callId)) return 'call_id_in_use';
    if (!users.exists(peer)) return 'user_not_found';
    if (blocks.between(me, peer)) return 'blocked';
    if (connectionsOf(peer) === 0) return 'user_offline';
    if (callOfUser.has(me) || callOfUser.has(peer)) return 'busy';
    if (calls.size >= limit) return 'calls_limit';
    if (!ctx.limiter.allows('call-invites', me)) return 'rate_limited';
    return null;
  }

  /**
   * An acceptance by the callee `me` of `peer`'s call that is over (forgotten, or answered on another
   * connection). The call id names caller and callee, so only that callee is ever told.
   */
  function isLateAcceptance(call: Call | undefined, socketId: string, me: number, peer: number, callId: string): boolean {
    if (!call) return callId.startsWith(`${peer}-${me}-`);
    return call.callee === me && call.caller === peer && call.state === 'active' && call.calleeSocket !== socketId;
  }

  /** The payload as relayed: whoever it claims to come from, it names the connection's user. */
  function asSentBy(me: number, payload: Record<string, unknown>, invitation: boolean): Record<string, unknown> {
    if (invitation) {
      // An invitation carries only what the callee's window shows, so it cannot carry anything else
      // to a stranger: the room, the caller, the call id and the call's kind.
      const card = users.card(me);
      const meta =
        payload.meta && typeof payload.meta === 'object' && !Array.isArray(payload.meta) ? (payload.meta as Record<string, unknown>) : {};
      return {
        chanel: payload.chanel,
        from: String(me),
        call_id: payload.call_id,
        meta: { kind: meta.kind === 'video' ? 'video' : 'audio', fromName: card ? displayName(card) : `ID ${me}` },
      };
    }
    const out: Record<string, unknown> = { ...payload };
    for (const field of ['from', 'fromUid', 'sender_id']) if (field in out) out[field] = String(me);
    return out;
  }

  const handle = (event: string, rule: EventRule) => (socket: Socket, me: number, payload: unknown) => {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
    const p = payload as Record<string, unknown>;
    const peer = relayTarget(me, p, rule.senderField);
    const callId = callIdOf(p);
    // Every call event names its call; one without an id could not be told apart from another call.
    if (peer == null || callId == null) return;
    const call = calls.get(callId);

    if (rule.states === 'new') {
      // A caller's new invitation replaces its own one still ringing (the client gives up ringing
      // on its own and tells nobody): that one ends for its callee.
      const own = callOfUser.get(me);
      const wellFormed = callId.startsWith(`${me}-${peer}-`);
      if (wellFormed && own && own.state === 'ringing' && own.caller === me && own.callId !== callId) forget(own, [own.callee]);
      const refusal = inviteRefusal(me, peer, callId);
      if (refusal) {
        socket.emit('call:update', { call_id: callId, state: 'ended', error: refusal });
        return;
      }
      const placed: Call = {
        callId,
        caller: me,
        callee: peer,
        state: 'ringing',
        callerSocket: socket.id,
        calleeSocket: null,
        timer: undefined,
      };
      calls.set(callId, placed);
      callOfUser.set(me, placed);
      callOfUser.set(peer, placed);
      expireAfter(placed, RING_TIMEOUT_MS, [peer]);
      ctx.emitToUser(peer, event, asSentBy(me, p, true));
      return;
    }

    if (rule.effect === 'answer' && isLateAcceptance(call, socket.id, me, peer, callId)) {
      // The callee's window would wait for the caller for ever: the call is over.
      socket.emit('call:update', { call_id: callId, state: 'ended' });
      return;
    }
    if (!call || !rule.states.includes(call.state) || !isParty(call, me, peer, rule.sender)) return;
    ctx.emitToUser(peer, event, asSentBy(me, p, false));

    if (rule.effect === 'answer') {
      call.state = 'active';
      call.calleeSocket = socket.id;
      expireAfter(call, ACTIVE_CALL_TIMEOUT_MS, []);
    } else if (rule.effect) {
      forget(call);
    }
    if (rule.effect === 'answer' || rule.effect === 'decline') {
      // The callee's other devices are still ringing: for them the invitation is over, and it was
      // not missed.
      const reason = rule.effect === 'answer' ? 'answered_elsewhere' : 'declined_elsewhere';
      socket.to(`user:${me}`).emit('call:update', { call_id: callId, state: 'ended', reason });
    }
  };

  for (const [event, rule] of Object.entries(RULES)) ctx.onSocket(event, handle(event, rule));

  ctx.onSocketDisconnect((socket, userId) => {
    // A caller whose connection drops while ringing can no longer cancel: end the invitation for them.
    for (const call of [...calls.values()]) {
      if (call.state === 'ringing' && call.callerSocket === socket.id) forget(call, [call.callee]);
    }
    // A user with no connection left is in no call any more: the other party is told it ended.
    const call = callOfUser.get(userId);
    if (call && connectionsOf(userId) === 0) {
      forget(call, [call.caller === userId ? call.callee : call.caller]);
    }
  });
}
