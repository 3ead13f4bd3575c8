import { beforeEach, describe, expect, it } from 'vitest';
import type { CallEngine } from './callEngine';
import { FakeStream, FakeTrack, type FakeWorld } from './testing/fakes';
import { deferred } from '../testing/deferred';
import { settle, useCallEngine } from './testing/engineRig';

const rig = useCallEngine();
const { invite, acceptedIncomingCall } = rig;
let world: FakeWorld;
let engine: CallEngine;

beforeEach(() => {
  ({ world, engine } = rig);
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

describe('media set-up overtaken by a reset', () => {
  it.each([
    ['the probe', 0],
    ["the call's own media", 1],
  ])('lets the media go and sends nothing when the caller cancels while %s start', async (_name, held) => {
    invite();
    const gate = deferred();
    world.devices.gate = (index) => (index === held ? gate.promise : null);
    const accepting = engine.acceptIncoming();
    await settle();
    world.signalling.deliver('call:cancel', { call_id: 'c-1' });
    gate.resolve();
    await accepting;
    await settle();
    expect(world.devices.requests).toHaveLength(held + 1);
    expect(world.signalling.sent).toEqual([]);
    expect(world.peers).toHaveLength(0);
    expect(world.devices.streams.every((s) => s.allStopped())).toBe(true);
    expect(engine.getSnapshot()).toMatchObject({ incoming: null, active: null, localStream: null, error: '' });
  });
});

describe('a set-up that fails once the devices are captured', () => {
  it.each([
    [
      'the peer connection refuses its configuration',
      (w: FakeWorld) => {
        w.services.createPeerConnection = () => {
          throw new DOMException('bad ICE server', 'InvalidAccessError');
        };
      },
    ],
    [
      'the ICE list cannot be read',
      (w: FakeWorld) => {
        w.services.fetchIceServers = () => Promise.reject(new Error('ice_failed'));
      },
    ],
  ])('lets the devices go when %s; the invitation keeps ringing and a retry captures once more', async (_name, breakIt) => {
    invite({ meta: { kind: 'audio' } });
    breakIt(world);
    await engine.acceptIncoming();
    await settle();
    expect(world.devices.streams.length).toBeGreaterThanOrEqual(2);
    expect(world.devices.streams.every((s) => s.allStopped())).toBe(true);
    expect(world.signalling.sent).toEqual([]);
    expect(engine.getSnapshot()).toMatchObject({
      incoming: { callId: 'c-1' },
      localStream: null,
      error: 'Не удалось включить микрофон для звонка.',
    });

    await engine.acceptIncoming();
    await settle();
    expect(world.devices.streams.every((s) => s.allStopped())).toBe(true);
  });

  it('builds the peer connection with the usable ICE entries only, keeping the fallback when none is', async () => {
    world.ice = [
      { urls: 'turn:turn.test:3478' },
      { urls: ['stun:ok.test:3478', 'stun bad url'] },
      { urls: 'turns:turn.test:5349', username: 'u', credential: 'p' },
    ];
    await acceptedIncomingCall();
    expect(world.peer().configuration.iceServers).toEqual([
      { urls: ['stun:ok.test:3478'] },
      { urls: 'turns:turn.test:5349', username: 'u', credential: 'p' },
    ]);
  });
});

describe('the remote stream', () => {
  it('is the stream the peer sends, and takes in a track the peer opened without a stream', async () => {
    await acceptedIncomingCall();
    const remote = new FakeStream([new FakeTrack('audio')]);
    world.peer().ontrack?.({ streams: [remote as unknown as MediaStream] });
    expect(engine.getSnapshot().remoteStream).toBe(remote);

    const camera = new FakeTrack('video');
    world.peer().ontrack?.({ streams: [], track: camera as unknown as MediaStreamTrack });
    world.peer().ontrack?.({ streams: [], track: camera as unknown as MediaStreamTrack });
    expect(remote.tracks.map((t) => t.kind)).toEqual(['audio', 'video']);
  });
});
