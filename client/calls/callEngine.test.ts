import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCallEngine, NOT_DIRECT_TEXT, NO_PEER_TEXT, RING_TIMEOUT_MS, type CallEngine } from './callEngine';
import { NO_MEDIA_DEVICES_TEXT } from './media';
import { fakeWorld, namedError, type FakeStream, type FakeWorld } from './testing/fakes';
import { directDialog, ME, PEER, settle, T0, useCallEngine } from './testing/engineRig';

const rig = useCallEngine();
const { invite, placeCall, runningOutgoingCall, acceptedIncomingCall } = rig;
let world: FakeWorld;
let engine: CallEngine;

beforeEach(() => {
  ({ world, engine } = rig);
});

describe('placing a call', () => {
  it('sends the invitation with the call id made of both users and the time, and rings back', async () => {
    await engine.startDirectCall(directDialog(), 'video');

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
    await engine.startDirectCall(directDialog(), 'audio');
    expect(world.signalling.sent).toEqual([]);
    expect(engine.getSnapshot()).toMatchObject({ active: null, error: textShown });
    expect(engine.canCall()).toBe(true);
  });

  it('says so when the view offers no media capture', async () => {
    world.services.mediaDevices = () => null;
    await engine.startDirectCall(directDialog(), 'video');
    expect(world.signalling.sent).toEqual([]);
    expect(engine.getSnapshot().error).toBe(NO_MEDIA_DEVICES_TEXT);
  });

  it.each([
    ['a group', directDialog({ kind: 'group' }), NOT_DIRECT_TEXT],
    ['a secret chat', directDialog({ kind: 'secret' }), NOT_DIRECT_TEXT],
    ['a direct chat without a peer', directDialog({ members: ME }), NO_PEER_TEXT],
  ])('refuses %s', async (_name, target, message) => {
    await expect(engine.startDirectCall(target, 'audio')).rejects.toThrow(message);
    expect(world.signalling.sent).toEqual([]);
  });

  it('does nothing while an invitation rings or a call runs', async () => {
    invite();
    await engine.startDirectCall(directDialog(), 'audio');
    expect(world.signalling.sent).toEqual([]);
    expect(world.devices.requests).toHaveLength(0);
  });

  it('takes the name from the dialog list when the dialog has no title', async () => {
    rig.setDialogs([directDialog({ id: '555', title: 'Пётр из списка' })]);
    await engine.startDirectCall(directDialog({ title: '' }), 'audio');
    expect(engine.getSnapshot().active?.peerName).toBe('Пётр из списка');
    expect(engine.nameOf('999')).toBe('ID 999');
  });

  it('ends by itself 25 s after the invitation when nobody answers, cancelling it with the server', async () => {
    const callId = await placeCall();
    vi.advanceTimersByTime(RING_TIMEOUT_MS - 1);
    expect(engine.getSnapshot().active?.callId).toBe(callId);
    vi.advanceTimersByTime(1);
    expect(engine.getSnapshot().active).toBeNull();
    expect(world.signalling.events()).toEqual(['call:invite', 'call:cancel']);
    expect(world.signalling.last('call:cancel')).toEqual({ chanel: `user:${PEER}`, from: ME, call_id: callId, reason: 'no_answer' });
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

  it('grows to a running call when the connection comes up and ends on the peer\'s "call:end"', async () => {
    await acceptedIncomingCall();
    world.peer().reach('connected');
    expect(engine.getSnapshot().active?.status).toBe('active');
    world.signalling.deliver('call:end', { call_id: 'c-1' });
    expect(engine.getSnapshot().active).toBeNull();
    expect(world.peer().closed).toBe(true);
  });
});

describe('ending the engine', () => {
  it('ends a running call properly and closes its connection', async () => {
    const callId = await runningOutgoingCall();
    engine.dispose();
    expect(world.signalling.last('call:end')).toEqual({ chanel: `user:${PEER}`, from: ME, call_id: callId, reason: 'closed' });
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
    await later.startDirectCall(directDialog(), 'audio');
    expect(idle.signalling.sent).toEqual([]);
    later.start();
    expect(opened).toEqual([ME]);
    expect(idle.signalling.subscribedCount()).toBe(9);
    later.dispose();
  });
});
