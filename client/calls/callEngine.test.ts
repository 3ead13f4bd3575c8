import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Dialog } from '../messaging/dialogs';
import { createCallEngine, NOT_DIRECT_TEXT, NO_PEER_TEXT, RING_TIMEOUT_MS, type CallEngine } from './callEngine';
import { NO_MEDIA_DEVICES_TEXT } from './media';
import { makeDialog } from '../testing/testFixtures';
import { fakeWorld, namedError, type FakeStream, type FakeWorld } from './testing/fakes';

const ME = '7';
const PEER = '42';
const T0 = Date.UTC(2026, 0, 5, 12, 0, 0);

function dialog(patch: Partial<Dialog> = {}): Dialog {
  return makeDialog({ id: '100', title: 'Анна', members: `${ME},${PEER}`, ...patch });
}

let world: FakeWorld;
let engine: CallEngine;
let dialogs: Dialog[];

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  world = fakeWorld();
  dialogs = [dialog()];
  engine = createCallEngine({ userId: ME, dialogs: () => dialogs, services: world.services });
  engine.start();
});

afterEach(() => {
  engine.dispose();
  vi.useRealTimers();
});

/** Lets every pending promise of the engine settle. */
async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

function invite(patch: Record<string, unknown> = {}) {
  world.signalling.deliver('call:invite', {
    chanel: `user:${ME}`,
    from: PEER,
    meta: { kind: 'video', fromName: 'Пётр' },
    call_id: 'c-1',
    ...patch,
  });
}

async function placeCall(kind: 'audio' | 'video' = 'video') {
  await engine.startDirectCall(dialog(), kind);
  return engine.getSnapshot().active!.callId;
}

/** Places a call, has it accepted and answered, and brings the connection up. */
async function runningOutgoingCall() {
  const callId = await placeCall();
  world.signalling.deliver('call:accept', { call_id: callId });
  await settle();
  world.signalling.deliver('webrtc:answer', { call_id: callId, sdp: { type: 'answer', sdp: 'v=0 a' } });
  world.peer().reach('connected');
  return callId;
}

async function acceptedIncomingCall() {
  invite();
  await engine.acceptIncoming();
  await settle();
}

describe('placing a call', () => {
  it('sends the invitation with the call id made of both users and the time, and rings back', async () => {
    await engine.startDirectCall(dialog(), 'video');

    expect(world.signalling.sent).toEqual([
      {
        event: 'call:invite',
        payload: {
          chanel: `user:${PEER}`,
          from: ME,
          meta: { kind: 'video', fromName: 'QIR Desktop' },
          call_id: `${ME}-${PEER}-${T0}`,
        },
      },
    ]);
    expect(engine.getSnapshot().active).toEqual({
      peerId: PEER,
      peerName: 'Анна',
      kind: 'video',
      callId: `${ME}-${PEER}-${T0}`,
      outgoing: true,
      status: 'ringing',
    });
    expect(engine.canCall()).toBe(false);
    // The probe's stream is let go at once; no peer connection before the callee accepts.
    expect(world.devices.streams[0].allStopped()).toBe(true);
    expect(world.peers).toHaveLength(0);
    expect(world.audio[0].oscillators.map((o) => o.frequency)).toEqual([425, 425]);
  });

  it.each([
    [
      'a refused device',
      () => namedError('NotAllowedError', 'Permission denied'),
      'Нет доступа к микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
    ],
    ['a busy device', () => namedError('NotReadableError', 'Could not start audio source'), 'Микрофон занят другим приложением.'],
  ])('sends nothing and shows the error text after %s', async (_name, failure, textShown) => {
    world.devices.fail = failure;
    await engine.startDirectCall(dialog(), 'audio');
    expect(world.signalling.sent).toEqual([]);
    expect(engine.getSnapshot()).toMatchObject({ active: null, error: textShown });
    expect(engine.canCall()).toBe(true);
  });

  it('says so when the view offers no media capture', async () => {
    world.services.mediaDevices = () => null;
    await engine.startDirectCall(dialog(), 'video');
    expect(world.signalling.sent).toEqual([]);
    expect(engine.getSnapshot().error).toBe(NO_MEDIA_DEVICES_TEXT);
  });

  it.each([
    ['a group', dialog({ kind: 'group' }), NOT_DIRECT_TEXT],
    ['a secret chat', dialog({ kind: 'secret' }), NOT_DIRECT_TEXT],
    ['a direct chat without a peer', dialog({ members: ME }), NO_PEER_TEXT],
  ])('refuses %s', async (_name, target, message) => {
    await expect(engine.startDirectCall(target, 'audio')).rejects.toThrow(message);
    expect(world.signalling.sent).toEqual([]);
  });

  it('does nothing while an invitation rings or a call runs', async () => {
    invite();
    await engine.startDirectCall(dialog(), 'audio');
    expect(world.signalling.sent).toEqual([]);
    expect(world.devices.requests).toHaveLength(0);
  });

  it('takes the name from the dialog list when the dialog has no title', async () => {
    dialogs = [dialog({ id: '555', title: 'Пётр из списка' })];
    await engine.startDirectCall(dialog({ title: '' }), 'audio');
    expect(engine.getSnapshot().active?.peerName).toBe('Пётр из списка');
    expect(engine.nameOf('999')).toBe('ID 999');
  });

  it('ends by itself 25 s after the invitation when nobody answers, sending nothing', async () => {
    const callId = await placeCall();
    vi.advanceTimersByTime(RING_TIMEOUT_MS - 1);
    expect(engine.getSnapshot().active?.callId).toBe(callId);
    vi.advanceTimersByTime(1);
    expect(engine.getSnapshot().active).toBeNull();
    expect(world.signalling.events()).toEqual(['call:invite']);
    expect(world.audio[0].state).toBe('suspended');
  });

  it('hangs up a ringing call with "call:cancel" and a running one with "call:end"', async () => {
    const ringing = await placeCall();
    engine.hangUp();
    expect(world.signalling.last('call:cancel')).toEqual({ chanel: `user:${PEER}`, from: ME, call_id: ringing });

    const running = await runningOutgoingCall();
    const peer = world.peer();
    const local = engine.getSnapshot().localStream as unknown as FakeStream;
    engine.hangUp();
    expect(world.signalling.last('call:end')).toEqual({ chanel: `user:${PEER}`, from: ME, call_id: running });
    expect(peer.closed).toBe(true);
    expect(local.allStopped()).toBe(true);
    expect(engine.getSnapshot()).toMatchObject({ active: null, localStream: null, elapsedSeconds: 0 });
  });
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

  it('ends without telling the peer when the connection fails', async () => {
    await runningOutgoingCall();
    const sentBefore = world.signalling.sent.length;
    world.peer().reach('failed');
    expect(engine.getSnapshot().active).toBeNull();
    expect(world.signalling.sent).toHaveLength(sentBefore);
  });

  it('ends the call window with no offer when media fail after acceptance; the timeout closes it', async () => {
    const callId = await placeCall();
    world.devices.fail = () => namedError('NotReadableError');
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    expect(world.signalling.events()).not.toContain('webrtc:offer');
    expect(engine.getSnapshot().error).toBe('Камера или микрофон заняты другим приложением.');
    vi.advanceTimersByTime(RING_TIMEOUT_MS);
    expect(engine.getSnapshot().active).toBeNull();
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

describe('accepting', () => {
  it('sets up media and the connection, then sends "call:accept" and answers the caller\'s offer', async () => {
    await acceptedIncomingCall();
    expect(world.signalling.sent).toEqual([{ event: 'call:accept', payload: { chanel: `user:${PEER}`, from: ME, call_id: 'c-1' } }]);
    expect(engine.getSnapshot()).toMatchObject({
      incoming: null,
      active: { peerId: PEER, peerName: 'Пётр', kind: 'video', callId: 'c-1', outgoing: false, status: 'ringing' },
      microphoneOn: true,
      cameraOn: true,
    });

    world.signalling.deliver('webrtc:offer', {
      chanel: `user:${ME}`,
      fromUid: PEER,
      kind: 'video',
      sdp: { type: 'offer', sdp: 'v=0 o' },
      call_id: 'c-1',
    });
    await settle();
    expect(world.peer().remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 o' });
    expect(world.signalling.last('webrtc:answer')).toEqual({
      chanel: `user:${PEER}`,
      fromUid: ME,
      sdp: { type: 'answer', sdp: 'v=0 answer' },
      call_id: 'c-1',
    });
    // Only the caller offers.
    expect(world.peer().offers).toBe(0);
  });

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

  it('keeps the invitation ringing with the error text when the devices are refused', async () => {
    invite({ meta: { kind: 'audio' } });
    world.devices.fail = () => namedError('NotFoundError', 'Requested device not found');
    await engine.acceptIncoming();
    expect(engine.getSnapshot()).toMatchObject({
      incoming: { callId: 'c-1' },
      active: null,
      error: 'Микрофон не найден на этом компьютере.',
    });
    expect(world.signalling.sent).toEqual([]);

    world.devices.fail = null;
    await engine.acceptIncoming();
    await settle();
    expect(world.signalling.events()).toEqual(['call:accept']);
    expect(engine.getSnapshot().error).toBe('');
  });

  it.each([
    ['the probe', 0],
    ["the call's own media", 1],
  ])('lets the media go and sends nothing when the caller cancels while %s start', async (_name, held) => {
    invite();
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    world.devices.gate = (index) => (index === held ? gate : null);
    const accepting = engine.acceptIncoming();
    await settle();
    world.signalling.deliver('call:cancel', { call_id: 'c-1' });
    open();
    await accepting;
    await settle();
    expect(world.devices.requests).toHaveLength(held + 1);
    expect(world.signalling.sent).toEqual([]);
    expect(world.peers).toHaveLength(0);
    expect(world.devices.streams.every((s) => s.allStopped())).toBe(true);
    expect(engine.getSnapshot()).toMatchObject({ incoming: null, active: null, localStream: null, error: '' });
  });

  it('grows to a running call when the connection comes up and ends on the peer\'s "call:end"', async () => {
    await acceptedIncomingCall();
    world.peer().reach('connected');
    expect(engine.getSnapshot().active?.status).toBe('active');
    world.signalling.deliver('call:end', { call_id: 'c-1' });
    expect(engine.getSnapshot().active).toBeNull();
    expect(world.peer().closed).toBe(true);
  });
});

describe('microphone and camera', () => {
  it('turn the same track off and on, sending nothing', async () => {
    await acceptedIncomingCall();
    const stream = engine.getSnapshot().localStream as unknown as FakeStream;
    const [audio, video] = stream.tracks;
    const sent = world.signalling.sent.length;

    engine.toggleMicrophone();
    expect(audio.enabled).toBe(false);
    expect(engine.getSnapshot().microphoneOn).toBe(false);
    engine.toggleCamera();
    expect(video.enabled).toBe(false);
    expect(engine.getSnapshot().cameraOn).toBe(false);
    engine.toggleMicrophone();
    expect(audio.enabled).toBe(true);
    expect(engine.getSnapshot().microphoneOn).toBe(true);

    expect(engine.getSnapshot().localStream).toBe(stream);
    expect(world.peers).toHaveLength(1);
    expect(world.signalling.sent).toHaveLength(sent);
  });

  it('start with the camera off in a voice call', async () => {
    invite({ meta: { kind: 'audio' } });
    await engine.acceptIncoming();
    expect(engine.getSnapshot()).toMatchObject({ microphoneOn: true, cameraOn: false });
  });
});

describe('ending the engine', () => {
  it('ends a running call properly and closes its connection', async () => {
    const callId = await runningOutgoingCall();
    engine.dispose();
    expect(world.signalling.last('call:end')).toEqual({ chanel: `user:${PEER}`, from: ME, call_id: callId });
    expect(world.signalling.closed).toBe(true);
    expect(world.signalling.subscribedCount()).toBe(0);
    expect(world.audio[0].state).toBe('closed');
  });

  it('declines a ringing invitation', () => {
    invite();
    engine.dispose();
    expect(world.signalling.events()).toEqual(['call:reject']);
  });
});

describe('the signalling connection', () => {
  it('is opened by start, not by creating the engine; before it nothing can be placed', async () => {
    const idle = fakeWorld();
    const opened: string[] = [];
    idle.services.openSignalling = (userId) => {
      opened.push(userId);
      return idle.signalling;
    };
    const later = createCallEngine({ userId: ME, dialogs: () => [], services: idle.services });
    expect(opened).toEqual([]);
    await later.startDirectCall(dialog(), 'audio');
    expect(idle.signalling.sent).toEqual([]);
    later.start();
    expect(opened).toEqual([ME]);
    expect(idle.signalling.subscribedCount()).toBe(9);
    later.dispose();
  });
});
