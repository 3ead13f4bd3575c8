// Call signalling: relayed only between the two parties of a known call, and "call:update" ends stale ringing.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Socket as ClientSocket } from 'socket.io-client';
import { RING_TIMEOUT_MS } from './calls';
import {
  api,
  collect,
  dropSockets,
  nextEvent,
  openSocket,
  registerUser,
  registerUsers,
  settle,
  startHarness,
  useHarness,
  type TestUser,
} from '../testing/harness';

// The same few users place calls one after another here, faster than anyone would: the invitation
// limit is raised (it has its own test in accountLimits.test.ts).
const h = useHarness({ iceServers: [{ urls: ['stun:stun.example.test:3478'] }], accountLimits: { 'call-invites': 1000 } });
let caller: TestUser;
let callee: TestUser;

beforeAll(async () => {
  [caller, callee] = await registerUsers(h, 'caller', 'callee');
});
afterEach(async () => {
  vi.useRealTimers();
  // Closing every connection ends the calls a test left running.
  await dropSockets(h);
});

/** A call id as the client makes it: caller, callee and a distinguishing tail. */
const cid = (tail: string, by = caller, to = callee) => `${by.id}-${to.id}-${tail}`;

const invite = (callId: string) => ({
  chanel: `user:${callee.id}`,
  from: String(caller.id),
  meta: { kind: 'audio', fromName: 'QIR Desktop' },
  call_id: callId,
});

/** The event a user sends in a call, addressed to `to`'s room, as the client builds it. */
function signal(event: string, by: TestUser, to: TestUser, callId: string): Record<string, unknown> {
  const base = { chanel: `user:${to.id}`, call_id: callId };
  switch (event) {
    case 'call:invite':
      return { ...base, from: String(by.id), meta: { kind: 'audio', fromName: 'QIR Desktop' } };
    case 'webrtc:offer':
      return { ...base, fromUid: String(by.id), kind: 'audio', sdp: { type: 'offer', sdp: 'v=0' } };
    case 'webrtc:answer':
      return { ...base, fromUid: String(by.id), sdp: { type: 'answer', sdp: 'v=0' } };
    case 'webrtc:ice':
      return { ...base, fromUid: String(by.id), candidate: { candidate: 'candidate:1 1 udp 1 10.0.0.1 9 typ host' } };
    default:
      return { ...base, from: String(by.id) };
  }
}

const ALL_EVENTS = ['call:invite', 'call:accept', 'call:reject', 'call:cancel', 'call:end', 'webrtc:offer', 'webrtc:answer', 'webrtc:ice'];

/** Every call event each socket receives, in order, as [event, call id]. */
function record(...sockets: ClientSocket[]): Array<[string, unknown]>[] {
  return sockets.map((s) => {
    const seen: Array<[string, unknown]> = [];
    for (const event of ALL_EVENTS) s.on(event, (p) => seen.push([event, p?.call_id]));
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
    await startCall(a, b, cid('x1'));
    const offer = {
      chanel: `user:${callee.id}`,
      fromUid: String(caller.id),
      kind: 'video',
      sdp: { type: 'offer', sdp: 'v=0' },
      call_id: cid('x1'),
    };
    const gotOffer = nextEvent(b, 'webrtc:offer');
    a.emit('webrtc:offer', offer);
    expect(await gotOffer).toEqual(offer);
    const answer = { chanel: `user:${caller.id}`, fromUid: String(callee.id), sdp: { type: 'answer', sdp: 'v=0' }, call_id: cid('x1') };
    const gotAnswer = nextEvent(a, 'webrtc:answer');
    b.emit('webrtc:answer', answer);
    expect(await gotAnswer).toEqual(answer);
  });

  it("refuses rooms that are not another user's", async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const seen = collect(b, 'call:invite');
    const mine = collect(a, 'call:invite');
    a.emit('call:invite', { ...invite(cid('bad1')), chanel: `chat:1` });
    a.emit('call:invite', { ...invite(cid('bad2')), chanel: `user:${caller.id}` });
    await settle(a);
    await settle(b);
    expect(seen).toEqual([]);
    expect(mine).toEqual([]);
  });

  it.each([
    ['call:accept', 'answered_elsewhere'],
    ['call:reject', 'declined_elsewhere'],
  ])(
    "when one device sends %s, the callee's other devices get call:update ended with the reason %s; the caller gets the event",
    async (event, reason) => {
      const a = await openSocket(h, caller.token);
      const desk = await openSocket(h, callee.token);
      const laptop = await openSocket(h, callee.token);
      const laptopUpdates = collect(laptop, 'call:update');
      const deskUpdates = collect(desk, 'call:update');
      const callId = cid(`c-1-${event}`);
      const ringing = nextEvent(laptop, 'call:invite');
      a.emit('call:invite', invite(callId));
      await ringing;
      const relayed = nextEvent(a, event);
      desk.emit(event, { chanel: `user:${caller.id}`, from: String(callee.id), call_id: callId });
      expect((await relayed).call_id).toBe(callId);
      await settle(desk);
      await settle(laptop);
      expect(laptopUpdates).toEqual([{ call_id: callId, state: 'ended', reason }]);
      expect(deskUpdates).toEqual([]);
    },
  );

  it('relays an ICE restart of a running call (a new offer, answer and candidates) like the first negotiation', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const callId = cid('restart');
    await startCall(a, b, callId);
    for (const round of ['v=0 first', 'v=0 ice restart']) {
      const offered = nextEvent(b, 'webrtc:offer');
      a.emit('webrtc:offer', { ...signal('webrtc:offer', caller, callee, callId), sdp: { type: 'offer', sdp: round } });
      expect((await offered).sdp).toEqual({ type: 'offer', sdp: round });
      const answered = nextEvent(a, 'webrtc:answer');
      b.emit('webrtc:answer', { ...signal('webrtc:answer', callee, caller, callId), sdp: { type: 'answer', sdp: round } });
      expect((await answered).sdp).toEqual({ type: 'answer', sdp: round });
      const candidate = nextEvent(b, 'webrtc:ice');
      a.emit('webrtc:ice', signal('webrtc:ice', caller, callee, callId));
      expect((await candidate).call_id).toBe(callId);
    }
    // The call is still on: the callee's new invitation finds both busy.
    const refused = nextEvent(b, 'call:update');
    b.emit('call:invite', signal('call:invite', callee, caller, cid('again', callee, caller)));
    expect(await refused).toMatchObject({ state: 'ended', error: 'busy' });
  });

  it('a caller who drops while ringing ends the invitation for the callee', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const ringing = nextEvent(b, 'call:invite');
    a.emit('call:invite', invite(cid('c-2')));
    await ringing;
    const ended = nextEvent(b, 'call:update');
    a.disconnect();
    expect(await ended).toEqual({ call_id: cid('c-2'), state: 'ended' });
  });

  it.each(['ringing', 'active'] as const)(
    "a third user's events for a call that is %s reach neither party and leave the call running",
    async (state) => {
      const stranger = await registerUser(h, `stranger${state}`);
      const a = await openSocket(h, caller.token);
      const b = await openSocket(h, callee.token);
      const c = await openSocket(h, stranger.token);
      const callId = cid(`run-${state}`);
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
      expect(atCallee).toEqual(
        state === 'active'
          ? [
              ['webrtc:offer', callId],
              ['webrtc:ice', callId],
            ]
          : [],
      );
      expect(atCaller).toEqual(
        state === 'active'
          ? [
              ['webrtc:answer', callId],
              ['webrtc:ice', callId],
              ['call:end', callId],
            ]
          : [
              ['call:accept', callId],
              ['call:end', callId],
            ],
      );
    },
  );

  it("relays a party's event only in its turn of the call", async () => {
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
      const callId = cid(`turn-${i}`);
      await startCall(a, b, callId, c.ringOnly);
      atCaller.length = 0;
      atCallee.length = 0;
      const sent = c.name.includes('nobody') ? `${callId}-unknown` : callId;
      (c.by === caller ? a : b).emit(c.event, signal(c.event, c.by, c.to, sent));
      await settleAll(a, b);
      expect({ case: c.name, caller: atCaller, callee: atCallee }).toEqual({ case: c.name, caller: [], callee: [] });
      // Each case's call ends before the next one rings: a user is in one call at a time.
      a.emit('call:end', signal('call:end', caller, callee, callId));
      await settleAll(a, b);
    }
  });

  it('forgets an ended call: its events stop, and a new call can be placed, even under the same id', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    await startCall(a, b, cid('again-1'));
    const ended = nextEvent(b, 'call:end');
    a.emit('call:end', signal('call:end', caller, callee, cid('again-1')));
    await ended;
    const [atCaller, atCallee] = record(a, b);
    a.emit('webrtc:ice', signal('webrtc:ice', caller, callee, cid('again-1')));
    b.emit('call:end', signal('call:end', callee, caller, cid('again-1')));
    await settleAll(a, b);
    expect(atCaller).toEqual([]);
    expect(atCallee).toEqual([]);

    // The callee calls back under a fresh id; then the caller calls under the old id once more.
    const ringing = nextEvent(a, 'call:invite');
    b.emit('call:invite', signal('call:invite', callee, caller, cid('again-2', callee, caller)));
    expect((await ringing).call_id).toBe(cid('again-2', callee, caller));
    const cancelled = nextEvent(a, 'call:cancel');
    b.emit('call:cancel', signal('call:cancel', callee, caller, cid('again-2', callee, caller)));
    expect((await cancelled).call_id).toBe(cid('again-2', callee, caller));
    await startCall(a, b, cid('again-1'));
    const offered = nextEvent(b, 'webrtc:offer');
    a.emit('webrtc:offer', signal('webrtc:offer', caller, callee, cid('again-1')));
    expect((await offered).call_id).toBe(cid('again-1'));
  });

  it('a declined invitation is over: the caller hears the decline once, and nothing after', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    await startCall(a, b, cid('no-1'), true);
    const declined = nextEvent(a, 'call:reject');
    b.emit('call:reject', signal('call:reject', callee, caller, cid('no-1')));
    await declined;
    const [atCaller] = record(a);
    b.emit('call:reject', signal('call:reject', callee, caller, cid('no-1')));
    b.emit('call:accept', signal('call:accept', callee, caller, cid('no-1')));
    await settleAll(b, a);
    expect(atCaller).toEqual([]);
  });

  it('an invitation nobody answers ends for the callee after the ring timeout and is forgotten', async () => {
    // The server rings as long as the client does.
    expect(RING_TIMEOUT_MS).toBe(25000);
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    // Only timers started from here on are fake: the server's ring timer among them, not the open connections'.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await startCall(a, b, cid('late-1'), true);
    const updates = collect(b, 'call:update');
    vi.advanceTimersByTime(RING_TIMEOUT_MS - 1);
    await settleAll(a, b);
    expect(updates).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await settleAll(a, b);
    expect(updates).toEqual([{ call_id: cid('late-1'), state: 'ended' }]);

    // A late acceptance is told the call is over, so the callee's window does not wait for ever.
    const [atCaller] = record(a);
    const told = nextEvent(b, 'call:update');
    b.emit('call:accept', signal('call:accept', callee, caller, cid('late-1')));
    expect(await told).toEqual({ call_id: cid('late-1'), state: 'ended' });
    await settleAll(b, a);
    expect(atCaller).toEqual([]);
    await startCall(a, b, cid('late-1'));
  });

  it('an answered call no longer has a ring timeout', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await startCall(a, b, cid('answered'));
    const updates = [...collect(a, 'call:update'), ...collect(b, 'call:update')];
    const [atCallee] = record(b);
    vi.advanceTimersByTime(RING_TIMEOUT_MS * 2);
    vi.useRealTimers();
    await settleAll(a, b);
    expect(updates).toEqual([]);
    const offered = nextEvent(b, 'webrtc:offer');
    a.emit('webrtc:offer', signal('webrtc:offer', caller, callee, cid('answered')));
    await offered;
    expect(atCallee).toEqual([['webrtc:offer', cid('answered')]]);
  });

  type Ending =
    | 'caller cancels'
    | 'callee declines'
    | 'caller reports failure'
    | 'callee reports failure'
    | 'callee drops'
    | 'caller drops';
  it.each<[Ending, boolean, string, string]>([
    ['caller cancels', true, 'call:cancel', 'callee'],
    ['callee declines', true, 'call:reject', 'caller'],
    ['caller reports failure', false, 'call:end', 'callee'],
    ['callee reports failure', false, 'call:end', 'caller'],
    ['callee drops', false, 'call:update', 'caller'],
    ['caller drops', true, 'call:update', 'callee'],
  ])(
    'when the %s, the other party hears it, a late acceptance is told "ended", and both can call again',
    async (ending, ringOnly, heard, by) => {
      let a = await openSocket(h, caller.token);
      let b = await openSocket(h, callee.token);
      const callId = cid(`end-${ending.replace(/ /g, '-')}`);
      await startCall(a, b, callId, ringOnly);
      const other = by === 'callee' ? b : a;
      const hearing = nextEvent(other, heard);
      const failure = { reason: 'failed' };
      if (ending === 'caller cancels') a.emit('call:cancel', signal('call:cancel', caller, callee, callId));
      if (ending === 'callee declines') b.emit('call:reject', signal('call:reject', callee, caller, callId));
      if (ending === 'caller reports failure') a.emit('call:end', { ...signal('call:end', caller, callee, callId), ...failure });
      if (ending === 'callee reports failure') b.emit('call:end', { ...signal('call:end', callee, caller, callId), ...failure });
      if (ending === 'callee drops') b.disconnect();
      if (ending === 'caller drops') a.disconnect();
      const got = await hearing;
      expect(got.call_id).toBe(callId);
      if (heard === 'call:end') expect(got.reason).toBe('failed');
      if (ending === 'callee drops') b = await openSocket(h, callee.token);
      if (ending === 'caller drops') a = await openSocket(h, caller.token);

      const told = nextEvent(b, 'call:update');
      b.emit('call:accept', signal('call:accept', callee, caller, callId));
      expect(await told).toEqual({ call_id: callId, state: 'ended' });
      // Nobody is left busy: the same users call each other again, both ways.
      await startCall(a, b, `${callId}-again`);
      a.emit('call:end', signal('call:end', caller, callee, `${callId}-again`));
      await settleAll(a, b);
      const back = nextEvent(a, 'call:invite');
      b.emit('call:invite', signal('call:invite', callee, caller, cid(`${ending.replace(/ /g, '-')}-back`, callee, caller)));
      await back;
    },
  );
});

describe('who may ring whom', () => {
  let stranger: TestUser;
  beforeAll(async () => {
    stranger = await registerUser(h, 'third_party');
  });

  const refusalOf = async (from: ClientSocket, payload: Record<string, unknown>) => {
    const refused = nextEvent(from, 'call:update');
    from.emit('call:invite', payload);
    return refused;
  };

  it.each([
    ['names another caller', () => cid('squat', caller, callee), 'bad_call_id'],
    ['names another callee', () => cid('squat', stranger, caller), 'bad_call_id'],
    ['has no caller and callee in front', () => `${Date.now()}`, 'bad_call_id'],
  ])('refuses an invitation whose call id %s, and the rightful caller can still use it', async (_name, makeId, error) => {
    const s = await openSocket(h, stranger.token);
    const b = await openSocket(h, callee.token);
    const a = await openSocket(h, caller.token);
    const [atCallee] = record(b);
    const callId = makeId();
    expect(await refusalOf(s, { ...signal('call:invite', stranger, callee, callId) })).toEqual({ call_id: callId, state: 'ended', error });
    await settleAll(s, b);
    expect(atCallee).toEqual([]);
    await startCall(a, b, cid('squat'));
  });

  it('one call at a time: a user in a call, ringing or answered, is busy for everyone else', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const s = await openSocket(h, stranger.token);
    await startCall(a, b, cid('first'), true);
    const [atCallee, atStranger] = record(b, s);
    const toCallee = cid('second', stranger, callee);
    expect(await refusalOf(s, signal('call:invite', stranger, callee, toCallee))).toEqual({
      call_id: toCallee,
      state: 'ended',
      error: 'busy',
    });
    // Nor may the callee, while it rings, call out.
    const fromCallee = cid('second', callee, stranger);
    expect(await refusalOf(b, signal('call:invite', callee, stranger, fromCallee))).toMatchObject({ error: 'busy' });
    await settleAll(s, b);
    expect(atCallee).toEqual([]);
    expect(atStranger).toEqual([]);
    // Once the call is over both are free again.
    b.emit('call:reject', signal('call:reject', callee, caller, cid('first')));
    await settleAll(b, a);
    const ringing = nextEvent(b, 'call:invite');
    s.emit('call:invite', signal('call:invite', stranger, callee, cid('third', stranger, callee)));
    expect((await ringing).call_id).toBe(cid('third', stranger, callee));
  });

  it('refuses an invitation to a user with no connection as "user_offline", and rings once they are back', async () => {
    const a = await openSocket(h, caller.token);
    const [atCaller] = record(a);
    expect(await refusalOf(a, signal('call:invite', caller, callee, cid('away')))).toEqual({
      call_id: cid('away'),
      state: 'ended',
      error: 'user_offline',
    });
    expect(atCaller).toEqual([]);
    const b = await openSocket(h, callee.token);
    await startCall(a, b, cid('back'));
  });

  it("a caller's new invitation replaces its own one still ringing, which ends for that callee", async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const s = await openSocket(h, stranger.token);
    await startCall(a, b, cid('given-up'), true);
    const ended = nextEvent(b, 'call:update');
    const ringing = nextEvent(s, 'call:invite');
    a.emit('call:invite', signal('call:invite', caller, stranger, cid('next', caller, stranger)));
    expect(await ended).toEqual({ call_id: cid('given-up'), state: 'ended' });
    expect((await ringing).call_id).toBe(cid('next', caller, stranger));
  });

  it("an answered call ends when a party's last connection goes, not before", async () => {
    const a = await openSocket(h, caller.token);
    const desk = await openSocket(h, callee.token);
    const phone = await openSocket(h, callee.token);
    await startCall(a, desk, cid('lasting'));
    const updates = collect(a, 'call:update');
    phone.disconnect();
    await settle(a);
    expect(updates).toEqual([]);
    const ended = nextEvent(a, 'call:update');
    desk.disconnect();
    expect(await ended).toEqual({ call_id: cid('lasting'), state: 'ended' });
    // The caller is free again.
    const b = await openSocket(h, callee.token);
    await startCall(a, b, cid('after'));
  });

  it("relays the invitation under the caller's own id and name, with no field beyond the known ones", async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
    const ringing = nextEvent(b, 'call:invite');
    a.emit('call:invite', {
      ...invite(cid('named')),
      fromUid: String(stranger.id),
      sender_id: String(stranger.id),
      padding: 'x'.repeat(100_000),
      meta: { kind: 'video', fromName: 'Служба безопасности банка', avatar: 'x'.repeat(100_000) },
    });
    expect(await ringing).toEqual({
      chanel: `user:${callee.id}`,
      from: String(caller.id),
      meta: { kind: 'video', fromName: 'caller' },
      call_id: cid('named'),
    });
  });
});

describe('the number of calls', () => {
  it('refuses an invitation clearly once the server keeps as many calls as it may', async () => {
    const small = await startHarness({ callLimit: 1 });
    try {
      const [u1, u2, u3, u4] = await Promise.all(['pp1', 'pp2', 'pp3', 'pp4'].map((n) => registerUser(small, n)));
      const s1 = await openSocket(small, u1.token);
      const s2 = await openSocket(small, u2.token);
      const s3 = await openSocket(small, u3.token);
      const s4 = await openSocket(small, u4.token);
      const ringing = nextEvent(s2, 'call:invite');
      s1.emit('call:invite', signal('call:invite', u1, u2, cid('a', u1, u2)));
      await ringing;
      const seen = collect(s4, 'call:invite');
      const refused = nextEvent(s3, 'call:update');
      s3.emit('call:invite', signal('call:invite', u3, u4, cid('b', u3, u4)));
      expect(await refused).toEqual({ call_id: cid('b', u3, u4), state: 'ended', error: 'calls_limit' });
      await settle(s4);
      expect(seen).toEqual([]);
    } finally {
      await small.close();
    }
  });
});
