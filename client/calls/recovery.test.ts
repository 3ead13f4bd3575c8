// A running call whose connection drops: the window is told, the caller renews the ICE session with a
// new offer the callee answers, and only a connection that stays down for RECOVERY_MS ends the call.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CALL_OUTCOMES, RECOVERY_MS, type CallEngine } from './callEngine';
import type { FakeWorld } from './testing/fakes';
import { ME, PEER, settle, useCallEngine } from './testing/engineRig';

const rig = useCallEngine();
let world: FakeWorld;
let engine: CallEngine;

beforeEach(() => {
  ({ world, engine } = rig);
});

const offers = () => world.signalling.sent.filter((entry) => entry.event === 'webrtc:offer').map((entry) => entry.payload);

describe('the caller of a dropped call', () => {
  it.each(['disconnected', 'failed'])('on "%s" says it is reconnecting and sends an ICE restart offer under the call id', async (state) => {
    const callId = await rig.runningOutgoingCall();
    const peer = world.peer();
    world.peer().reach(state);
    await settle();

    expect(engine.getSnapshot()).toMatchObject({ reconnecting: true, active: { status: 'active' } });
    expect(peer.offerOptions).toEqual([undefined, { iceRestart: true }]);
    expect(offers()).toHaveLength(2);
    expect(offers()[1]).toEqual({
      chanel: `user:${PEER}`,
      fromUid: ME,
      kind: 'video',
      sdp: { type: 'offer', sdp: 'v=0 offer 2' },
      call_id: callId,
    });
    // Nothing ends the call meanwhile.
    expect(world.signalling.events().filter((e) => e.startsWith('call:'))).toEqual(['call:invite']);
  });

  it('goes on as before when the connection comes back within the recovery time: same connection, timer running', async () => {
    const callId = await rig.runningOutgoingCall();
    vi.advanceTimersByTime(3000);
    world.peer().reach('disconnected');
    await settle();
    vi.advanceTimersByTime(RECOVERY_MS - 1);
    world.signalling.deliver('webrtc:answer', { call_id: callId, sdp: { type: 'answer', sdp: 'v=0 restarted' } });
    await settle();
    expect(world.peer().remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 restarted' });
    world.peer().reach('connected');

    vi.advanceTimersByTime(RECOVERY_MS);
    expect(engine.getSnapshot()).toMatchObject({ reconnecting: false, active: { callId, status: 'active' }, ended: null });
    expect(engine.getSnapshot().elapsedSeconds).toBeGreaterThanOrEqual(3 + 9);
    expect(world.peers).toHaveLength(1);
    expect(world.signalling.events()).not.toContain('call:end');
  });

  it('renews again on a second drop and ends only 10 s after the first, as «Связь потеряна»', async () => {
    const callId = await rig.runningOutgoingCall();
    world.peer().reach('disconnected');
    await settle();
    vi.advanceTimersByTime(4000);
    world.peer().reach('failed');
    await settle();
    expect(offers()).toHaveLength(3);
    vi.advanceTimersByTime(RECOVERY_MS - 4000 - 1);
    expect(engine.getSnapshot().active).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(world.signalling.last('call:end')).toEqual({ chanel: `user:${PEER}`, from: ME, call_id: callId, reason: 'failed' });
    expect(engine.getSnapshot()).toMatchObject({ active: null, reconnecting: false, ended: { outcome: CALL_OUTCOMES.connectionLost } });
  });

  it('a call that never came up is not brought back: it ends at once', async () => {
    const callId = await rig.placeCall();
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    world.peer().reach('disconnected');
    expect(engine.getSnapshot()).toMatchObject({ active: null, ended: { outcome: CALL_OUTCOMES.failed } });
  });
});

describe('the callee of a dropped call', () => {
  it("waits for the caller's restart offer, answers it on the same connection, and sends no offer of its own", async () => {
    await rig.acceptedIncomingCall();
    const peer = world.peer();
    peer.reach('connected');
    peer.reach('disconnected');
    await settle();
    expect(engine.getSnapshot().reconnecting).toBe(true);
    expect(peer.offers).toBe(0);

    world.signalling.deliver('webrtc:offer', {
      chanel: `user:${ME}`,
      fromUid: PEER,
      kind: 'video',
      sdp: { type: 'offer', sdp: 'v=0 restart' },
      call_id: 'c-1',
    });
    await settle();
    expect(peer.remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 restart' });
    expect(world.signalling.last('webrtc:answer')).toMatchObject({ call_id: 'c-1', sdp: { type: 'answer' } });
    peer.reach('connected');
    expect(engine.getSnapshot().reconnecting).toBe(false);
    expect(world.peers).toHaveLength(1);
  });

  it.each<[string, Record<string, unknown>, string | null]>([
    ['the caller gives up bringing it back', { reason: 'failed' }, CALL_OUTCOMES.connectionLost],
    ['the caller hangs up', {}, null],
  ])('ends when %s', async (_name, extra, outcome) => {
    await rig.acceptedIncomingCall();
    world.peer().reach('connected');
    world.peer().reach('disconnected');
    world.signalling.deliver('call:end', { call_id: 'c-1', ...extra });
    expect(engine.getSnapshot().active).toBeNull();
    expect(engine.getSnapshot().ended?.outcome ?? null).toBe(outcome);
    expect(world.signalling.events().filter((e) => e === 'call:end')).toEqual([]);
  });

  it('says «Связь потеряна» when the server ends the call meanwhile', async () => {
    await rig.acceptedIncomingCall();
    world.peer().reach('connected');
    world.peer().reach('disconnected');
    world.signalling.deliver('call:update', { call_id: 'c-1', state: 'ended' });
    expect(engine.getSnapshot().ended?.outcome).toBe(CALL_OUTCOMES.connectionLost);
  });
});
