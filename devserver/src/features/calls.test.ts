// Call signalling: relayed only between the two parties of a known call, and "call:update" ends stale ringing.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Socket as ClientSocket } from 'socket.io-client';
import { RING_TIMEOUT_MS } from './calls';
import { api, collect, nextEvent, openSocket, registerUser, settle, startHarness, type Harness, type TestUser } from '../testing/harness';

let h: Harness;
let caller: TestUser;
let callee: TestUser;

beforeAll(async () => {
  h = await startHarness({ iceServers: [{ urls: ['stun:stun.example.test:3478'] }] });
  caller = await registerUser(h, 'caller');
  callee = await registerUser(h, 'callee');
});
afterAll(() => h.close());
afterEach(() => {
  vi.useRealTimers();
});

const invite = (callId: string) => ({
  chanel: `user:${callee.id}`, from: String(caller.id), meta: { kind: 'audio', fromName: 'QIR Desktop' }, call_id: callId,
});

/** The event a user sends in a call, addressed to `to`'s room, as the client builds it. */
function signal(event: string, by: TestUser, to: TestUser, callId: string): Record<string, unknown> {
  const base = { chanel: `user:${to.id}`, call_id: callId };
  switch (event) {
    case 'call:invite': return { ...base, from: String(by.id), meta: { kind: 'audio', fromName: 'QIR Desktop' } };
    case 'webrtc:offer': return { ...base, fromUid: String(by.id), kind: 'audio', sdp: { type: 'offer', sdp: 'v=0' } };
    case 'webrtc:answer': return { ...base, fromUid: String(by.id), sdp: { type: 'answer', sdp: 'v=0' } };
    case 'webrtc:ice': return { ...base, fromUid: String(by.id), candidate: { candidate: 'candidate:1 1 udp 1 10.0.0.1 9 typ host' } };
    default: return { ...base, from: String(by.id) };
  }
}

const ALL_EVENTS = ['call:invite', 'call:accept', 'call:reject', 'call:cancel', 'call:end', 'webrtc:offer', 'webrtc:answer', 'webrtc:ice'];

/** Every call event each socket receives, in order, as [event, call id]. */
function record(...sockets: ClientSocket[]): Array<[string, unknown]>[] {
  return sockets.map((s) => {
    const seen: Array<[string, unknown]> = [];
    for (const event of ALL_EVENTS) s.on(event, (p: any) => seen.push([event, p?.call_id]));
    return seen;
  });
}

async function settleAll(...sockets: ClientSocket[]): Promise<void> {
  for (const s of sockets) await settle(s);
}

/** caller invites callee and, unless `ringOnly`, the callee accepts. */
async function startCall(a: ClientSocket, b: ClientSocket, callId: string, ringOnly = false): Promise<void> {
  const ringing = nextEvent(b, 'call:invite');
  a.emit('call:invite', signal('call:invite', caller, callee, callId));
  await ringing;
  if (ringOnly) return;
  const accepted = nextEvent(a, 'call:accept');
  b.emit('call:accept', signal('call:accept', callee, caller, callId));
  await accepted;
}

describe('call signalling', () => {
  it('answers the configured ICE list', async () => {
    expect((await api(h, 'GET', '/ice')).body).toEqual({ iceServers: [{ urls: ['stun:stun.example.test:3478'] }] });
  });

  it('relays offer and answer between the two user rooms, unchanged', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    await startCall(a, b, 'x1');
    const offer = { chanel: `user:${callee.id}`, fromUid: String(caller.id), kind: 'video', sdp: { type: 'offer', sdp: 'v=0' }, call_id: 'x1' };
    const gotOffer = nextEvent(b, 'webrtc:offer');
    a.emit('webrtc:offer', offer);
    expect(await gotOffer).toEqual(offer);
    const answer = { chanel: `user:${caller.id}`, fromUid: String(callee.id), sdp: { type: 'answer', sdp: 'v=0' }, call_id: 'x1' };
    const gotAnswer = nextEvent(a, 'webrtc:answer');
    b.emit('webrtc:answer', answer);
    expect(await gotAnswer).toEqual(answer);
  });

  it('refuses rooms that are not another user\'s', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const seen = collect(b, 'call:invite');
    const mine = collect(a, 'call:invite');
    a.emit('call:invite', { ...invite('bad1'), chanel: `chat:1` });
    a.emit('call:invite', { ...invite('bad2'), chanel: `user:${caller.id}` });
    await settle(a);
    await settle(b);
    expect(seen).toEqual([]);
    expect(mine).toEqual([]);
  });

  it('when one device accepts, the callee\'s other devices get call:update ended; the caller gets the accept', async () => {
    const a = await openSocket(h, caller.token);
    const desk = await openSocket(h, callee.token);
    const laptop = await openSocket(h, callee.token);
    const laptopUpdates = collect(laptop, 'call:update');
    const deskUpdates = collect(desk, 'call:update');
    const ringing = nextEvent(laptop, 'call:invite');
    a.emit('call:invite', invite('c-1'));
    await ringing;
    const accepted = nextEvent(a, 'call:accept');
    desk.emit('call:accept', { chanel: `user:${caller.id}`, from: String(callee.id), call_id: 'c-1' });
    expect((await accepted).call_id).toBe('c-1');
    await settle(desk);
    await settle(laptop);
    expect(laptopUpdates).toEqual([{ call_id: 'c-1', state: 'ended' }]);
    expect(deskUpdates).toEqual([]);
  });

  it('a caller who drops while ringing ends the invitation for the callee', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const ringing = nextEvent(b, 'call:invite');
    a.emit('call:invite', invite('c-2'));
    await ringing;
    const ended = nextEvent(b, 'call:update');
    a.disconnect();
    expect(await ended).toEqual({ call_id: 'c-2', state: 'ended' });
  });

  it.each(['ringing', 'active'] as const)('a third user\'s events for a call that is %s reach neither party and leave the call running', async (state) => {
    const stranger = await registerUser(h, `stranger${state}`);
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const c = await openSocket(h, stranger.token);
    const callId = `run-${state}`;
    await startCall(a, b, callId, state === 'ringing');
    const [atCaller, atCallee, atStranger] = record(a, b, c);
    for (const event of ALL_EVENTS) {
      for (const party of [caller, callee]) c.emit(event, signal(event, stranger, party, callId));
    }
    // Nor can a party turn its call's events on someone outside it.
    a.emit('call:end', signal('call:end', caller, stranger, callId));
    b.emit('webrtc:ice', signal('webrtc:ice', callee, stranger, callId));
    await settleAll(c, a, b, c);
    expect(atCaller).toEqual([]);
    expect(atCallee).toEqual([]);
    expect(atStranger).toEqual([]);

    // The call is untouched: its own parties still reach each other.
    if (state === 'active') {
      a.emit('webrtc:offer', signal('webrtc:offer', caller, callee, callId));
      b.emit('webrtc:answer', signal('webrtc:answer', callee, caller, callId));
      b.emit('webrtc:ice', signal('webrtc:ice', callee, caller, callId));
      a.emit('webrtc:ice', signal('webrtc:ice', caller, callee, callId));
    } else {
      b.emit('call:accept', signal('call:accept', callee, caller, callId));
    }
    b.emit('call:end', signal('call:end', callee, caller, callId));
    await settleAll(a, b, a);
    expect(atCallee).toEqual(state === 'active' ? [['webrtc:offer', callId], ['webrtc:ice', callId]] : []);
    expect(atCaller).toEqual(
      state === 'active'
        ? [['webrtc:answer', callId], ['webrtc:ice', callId], ['call:end', callId]]
        : [['call:accept', callId], ['call:end', callId]],
    );
  });

  it('relays a party\'s event only in its turn of the call', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const [atCaller, atCallee] = record(a, b);
    const cases: Array<{ name: string; ringOnly: boolean; event: string; by: TestUser; to: TestUser }> = [
      { name: 'offer before the callee accepted', ringOnly: true, event: 'webrtc:offer', by: caller, to: callee },
      { name: 'candidate before the callee accepted', ringOnly: true, event: 'webrtc:ice', by: caller, to: callee },
      { name: 'the caller accepting its own call', ringOnly: true, event: 'call:accept', by: caller, to: callee },
      { name: 'an offer from the callee', ringOnly: false, event: 'webrtc:offer', by: callee, to: caller },
      { name: 'an answer from the caller', ringOnly: false, event: 'webrtc:answer', by: caller, to: callee },
      { name: 'a late decline after another device accepted', ringOnly: false, event: 'call:reject', by: callee, to: caller },
      { name: 'a second acceptance', ringOnly: false, event: 'call:accept', by: callee, to: caller },
      { name: 'an event for a call nobody placed', ringOnly: false, event: 'call:end', by: caller, to: callee },
    ];
    for (const [i, c] of cases.entries()) {
      const callId = `turn-${i}`;
      await startCall(a, b, callId, c.ringOnly);
      atCaller.length = 0;
      atCallee.length = 0;
      const sent = c.name.includes('nobody') ? `${callId}-unknown` : callId;
      (c.by === caller ? a : b).emit(c.event, signal(c.event, c.by, c.to, sent));
      await settleAll(a, b);
      expect({ case: c.name, caller: atCaller, callee: atCallee }).toEqual({ case: c.name, caller: [], callee: [] });
    }
  });

  it('forgets an ended call: its events stop, and a new call can be placed, even under the same id', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    await startCall(a, b, 'again-1');
    const ended = nextEvent(b, 'call:end');
    a.emit('call:end', signal('call:end', caller, callee, 'again-1'));
    await ended;
    const [atCaller, atCallee] = record(a, b);
    a.emit('webrtc:ice', signal('webrtc:ice', caller, callee, 'again-1'));
    b.emit('call:end', signal('call:end', callee, caller, 'again-1'));
    await settleAll(a, b);
    expect(atCaller).toEqual([]);
    expect(atCallee).toEqual([]);

    // The callee calls back under a fresh id; then the caller calls under the old id once more.
    const ringing = nextEvent(a, 'call:invite');
    b.emit('call:invite', signal('call:invite', callee, caller, 'again-2'));
    expect((await ringing).call_id).toBe('again-2');
    const cancelled = nextEvent(a, 'call:cancel');
    b.emit('call:cancel', signal('call:cancel', callee, caller, 'again-2'));
    expect((await cancelled).call_id).toBe('again-2');
    await startCall(a, b, 'again-1');
    const offered = nextEvent(b, 'webrtc:offer');
    a.emit('webrtc:offer', signal('webrtc:offer', caller, callee, 'again-1'));
    expect((await offered).call_id).toBe('again-1');
  });

  it('a declined invitation is over: the caller hears the decline once, and nothing after', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    await startCall(a, b, 'no-1', true);
    const declined = nextEvent(a, 'call:reject');
    b.emit('call:reject', signal('call:reject', callee, caller, 'no-1'));
    await declined;
    const [atCaller] = record(a);
    b.emit('call:reject', signal('call:reject', callee, caller, 'no-1'));
    b.emit('call:accept', signal('call:accept', callee, caller, 'no-1'));
    await settleAll(b, a);
    expect(atCaller).toEqual([]);
  });

  it('an invitation nobody answers ends for the callee after the ring timeout and is forgotten', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    // Only timers started from here on are fake: the server's ring timer among them, not the open connections'.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await startCall(a, b, 'late-1', true);
    const updates = collect(b, 'call:update');
    vi.advanceTimersByTime(RING_TIMEOUT_MS - 1);
    await settleAll(a, b);
    expect(updates).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await settleAll(a, b);
    expect(updates).toEqual([{ call_id: 'late-1', state: 'ended' }]);

    const [atCaller] = record(a);
    b.emit('call:accept', signal('call:accept', callee, caller, 'late-1'));
    await settleAll(b, a);
    expect(atCaller).toEqual([]);
    await startCall(a, b, 'late-1');
  });
});
