// Call signalling: relayed to the named user room only, and "call:update" ends stale ringing.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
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

const invite = (callId: string) => ({
  chanel: `user:${callee.id}`, from: String(caller.id), meta: { kind: 'audio', fromName: 'QIR Desktop' }, call_id: callId,
});

describe('call signalling', () => {
  it('answers the configured ICE list', async () => {
    expect((await api(h, 'GET', '/ice')).body).toEqual({ iceServers: [{ urls: ['stun:stun.example.test:3478'] }] });
  });

  it('relays offer and answer between the two user rooms, unchanged', async () => {
    const a = await openSocket(h, caller.token);
    const b = await openSocket(h, callee.token);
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
});
