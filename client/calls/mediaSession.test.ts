import { beforeEach, describe, expect, it } from 'vitest';
import type { CallEngine } from './callEngine';
import type { FakeStream, FakeWorld } from './testing/fakes';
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
