import { beforeEach, describe, expect, it, vi } from 'vitest';
import { RING_TIMEOUT_MS, type CallEngine } from './callEngine';
import { namedError, type FakeWorld } from './testing/fakes';
import { ME, PEER, settle, T0, useCallEngine } from './testing/engineRig';

const rig = useCallEngine();
const { invite, placeCall, acceptedIncomingCall } = rig;
let world: FakeWorld;
let engine: CallEngine;

beforeEach(() => {
  ({ world, engine } = rig);
});

describe('the caller after acceptance', () => {
  it('ignores an acceptance of another call, then offers on the matching one', async () => {
    const callId = await placeCall();
    world.signalling.deliver('call:accept', { call_id: 'other' });
    await settle();
    expect(world.peers).toHaveLength(0);

    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    const peer = world.peer();
    expect(peer.configuration).toEqual({ iceServers: world.ice });
    expect(peer.tracks).toHaveLength(2);
    expect(world.signalling.last('webrtc:offer')).toEqual({
      chanel: `user:${PEER}`,
      fromUid: ME,
      kind: 'video',
      sdp: { type: 'offer', sdp: 'v=0 offer 1' },
      call_id: callId,
    });
    expect(world.audio[0].state).toBe('suspended');
  });

  it('makes one offer for two acceptances arriving together', async () => {
    const callId = await placeCall();
    world.signalling.deliver('call:accept', { call_id: callId });
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    expect(world.peers).toHaveLength(1);
    expect(world.signalling.events().filter((e) => e === 'webrtc:offer')).toHaveLength(1);
  });

  it('takes answers and candidates of its own call only', async () => {
    const callId = await placeCall();
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    const peer = world.peer();

    world.signalling.deliver('webrtc:answer', { call_id: 'other', sdp: { type: 'answer', sdp: 'x' } });
    world.signalling.deliver('webrtc:ice', { call_id: 'other', candidate: { candidate: 'x' } });
    expect(peer.remoteDescription).toBeNull();
    expect(peer.candidates).toEqual([]);

    world.signalling.deliver('webrtc:answer', { call_id: callId, sdp: { type: 'answer', sdp: 'v=0 a' } });
    world.signalling.deliver('webrtc:ice', { call_id: callId, candidate: { candidate: 'c1', sdpMid: '0' } });
    await settle();
    expect(peer.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 a' });
    expect(peer.candidates).toEqual([{ candidate: 'c1', sdpMid: '0' }]);
  });

  it('sends its own candidates to the peer under the call id', async () => {
    const callId = await placeCall();
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    world.peer().onicecandidate?.({ candidate: { toJSON: () => ({ candidate: 'local', sdpMLineIndex: 0 }) } });
    world.peer().onicecandidate?.({ candidate: null });
    expect(world.signalling.sent.filter((e) => e.event === 'webrtc:ice')).toEqual([
      {
        event: 'webrtc:ice',
        payload: { chanel: `user:${PEER}`, fromUid: ME, candidate: { candidate: 'local', sdpMLineIndex: 0 }, call_id: callId },
      },
    ]);
  });

  it('counts the running time from the moment the connection is up and stops the ring timeout', async () => {
    const callId = await placeCall();
    vi.advanceTimersByTime(20_000);
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    world.peer().reach('connected');
    expect(engine.getSnapshot()).toMatchObject({ active: { status: 'active' }, elapsedSeconds: 0 });
    vi.advanceTimersByTime(5000);
    expect(engine.getSnapshot().elapsedSeconds).toBe(5);
    vi.advanceTimersByTime(RING_TIMEOUT_MS);
    expect(engine.getSnapshot().active?.status).toBe('active');
    expect(engine.getSnapshot().elapsedSeconds).toBe(30);
  });

  it('ends with no offer when media fail after acceptance, telling the peer and showing the media failure', async () => {
    const callId = await placeCall();
    world.devices.fail = () => namedError('NotReadableError');
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    expect(world.signalling.events()).not.toContain('webrtc:offer');
    expect(world.signalling.last('call:cancel')).toEqual({ chanel: `user:${PEER}`, from: ME, call_id: callId, reason: 'failed' });
    expect(engine.getSnapshot()).toMatchObject({
      active: null,
      ended: { peerName: 'Анна', outcome: 'Камера или микрофон заняты другим приложением.' },
    });
  });

  it('no longer ends at the ring time once the callee accepted', async () => {
    const callId = await placeCall();
    vi.advanceTimersByTime(RING_TIMEOUT_MS - 1000);
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    vi.advanceTimersByTime(RING_TIMEOUT_MS);
    expect(engine.getSnapshot().active?.callId).toBe(callId);
    expect(world.signalling.events()).toEqual(['call:invite', 'webrtc:offer']);
  });

  it('offers on "call:update" active while still ringing', async () => {
    const callId = await placeCall();
    world.signalling.deliver('call:update', { call_id: callId, state: 'active' });
    await settle();
    expect(world.signalling.last('webrtc:offer')?.call_id).toBe(callId);
  });
});

describe('an invitation', () => {
  it('rings with the caller, kind and call id, and tells the user when the window is not in front', async () => {
    world.attended = false;
    invite();
    expect(engine.getSnapshot().incoming).toEqual({ fromUid: PEER, fromName: 'Пётр', kind: 'video', callId: 'c-1' });
    expect(world.audio[0].oscillators.map((o) => o.frequency)).toEqual([880, 660]);
    expect(world.notifications).toEqual([
      {
        title: 'Пётр',
        body: 'Входящий видеозвонок',
        tag: 'call:c-1',
        requireInteraction: true,
        payload: { type: 'call', peerId: PEER },
      },
    ]);
  });

  it('raises no notification when the window is in front', () => {
    invite();
    expect(world.notifications).toEqual([]);
  });

  it.each([
    [
      'caller in fromUid, no meta',
      { from: undefined, fromUid: 42, meta: undefined, call_id: undefined },
      { fromUid: '42', fromName: 'Анна', kind: 'audio', callId: `42-${T0}` },
    ],
    [
      'caller in sender_id, unknown kind',
      { from: undefined, sender_id: 9, meta: { kind: 'screen' } },
      { fromUid: '9', fromName: 'ID 9', kind: 'audio', callId: 'c-1' },
    ],
  ])('reads the %s', (_name, patch, expected) => {
    invite(patch);
    expect(engine.getSnapshot().incoming).toEqual(expected);
  });

  it.each([
    ['addressed to another room', { chanel: 'user:8' }],
    ['without a caller', { from: undefined }],
  ])('is ignored when %s', (_name, patch) => {
    invite(patch);
    expect(engine.getSnapshot().incoming).toBeNull();
  });

  it('is ignored while busy, with no answer to the second caller', async () => {
    invite();
    invite({ from: '99', call_id: 'c-2' });
    expect(engine.getSnapshot().incoming?.callId).toBe('c-1');

    engine.rejectIncoming();
    await placeCall();
    invite({ from: '99', call_id: 'c-3' });
    expect(engine.getSnapshot().incoming).toBeNull();
    expect(world.signalling.events()).toEqual(['call:reject', 'call:invite']);
  });

  it('is declined with "call:reject" to the caller', () => {
    invite();
    engine.rejectIncoming();
    expect(world.signalling.sent).toEqual([{ event: 'call:reject', payload: { chanel: `user:${PEER}`, from: ME, call_id: 'c-1' } }]);
    expect(engine.getSnapshot().incoming).toBeNull();
    expect(world.audio[0].state).toBe('suspended');
  });

  it.each(['call:cancel', 'call:end', 'call:reject'])('stops ringing on "%s" for its call id only', (event) => {
    invite();
    world.signalling.deliver(event, { call_id: 'c-other' });
    world.signalling.deliver(event, {});
    expect(engine.getSnapshot().incoming).not.toBeNull();
    world.signalling.deliver(event, { call_id: 'c-1' });
    expect(engine.getSnapshot().incoming).toBeNull();
  });

  it('stops ringing on "call:update" ended for it, not for another call', () => {
    invite();
    // e.g. the server ending a second invitation that was ignored here
    world.signalling.deliver('call:update', { call_id: 'c-2', state: 'ended' });
    expect(engine.getSnapshot().incoming).not.toBeNull();
    world.signalling.deliver('call:update', { call_id: 'c-1', state: 'ended' });
    expect(engine.getSnapshot().incoming).toBeNull();
  });
});

describe('offers to the callee', () => {
  it.each([
    ['from another user', { fromUid: '99' }],
    ['for another call', { call_id: 'c-9' }],
    ['addressed to another room', { chanel: 'user:99' }],
  ])('ignores an offer %s', async (_name, patch) => {
    await acceptedIncomingCall();
    world.signalling.deliver('webrtc:offer', {
      chanel: `user:${ME}`,
      fromUid: PEER,
      sdp: { type: 'offer', sdp: 'v=0 o' },
      call_id: 'c-1',
      ...patch,
    });
    await settle();
    expect(world.peer().remoteDescription).toBeNull();
    expect(world.signalling.events()).not.toContain('webrtc:answer');
  });

  it('ignores an offer before any acceptance: no media captured, no answer', async () => {
    invite();
    world.signalling.deliver('webrtc:offer', { chanel: `user:${ME}`, fromUid: PEER, sdp: { type: 'offer', sdp: 'v' }, call_id: 'c-1' });
    await settle();
    expect(world.devices.requests).toHaveLength(0);
    expect(world.signalling.sent).toEqual([]);
  });
});
