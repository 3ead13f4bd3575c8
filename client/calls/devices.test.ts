// The choice of microphone, camera and speaker, devices plugged in and removed during a call, and a
// video call that goes on without this side's camera.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CallEngine } from './callEngine';
import { deviceLists } from './devices';
import { NO_CAMERA_NOTICE } from './mediaSession';
import { camera, device, namedError, type FakeTrack, type FakeWorld } from './testing/fakes';
import { directDialog, ME, PEER, settle, useCallEngine } from './testing/engineRig';

const rig = useCallEngine();
let world: FakeWorld;
let engine: CallEngine;

beforeEach(() => {
  ({ world, engine } = rig);
});

const exactId = (wanted: boolean | MediaTrackConstraints | undefined) =>
  typeof wanted === 'object' ? ((wanted.deviceId as { exact?: string } | undefined)?.exact ?? null) : null;
const lastRequest = () => world.devices.requests[world.devices.requests.length - 1];
const sentTrack = (kind: 'audio' | 'video') => world.peer().sender(kind)?.track as unknown as FakeTrack | null;
const refuseVideo = (constraints: MediaStreamConstraints) =>
  constraints.video ? namedError('NotFoundError', 'Requested device not found') : null;

describe('deviceLists', () => {
  it('lists each role in the system order, leaving out the default entries and naming unnamed devices', () => {
    const lists = deviceLists([
      device('audioinput', 'default', 'По умолчанию'),
      device('audioinput', 'communications', 'Связь'),
      device('audioinput', 'mic-a', ''),
      device('audioinput', 'mic-b', '  Гарнитура  '),
      device('audioinput', 'mic-b', 'Гарнитура'),
      device('audiooutput', 'out-a', ''),
      device('videoinput', 'cam-a', 'USB camera'),
      device('videoinput', '', 'no id'),
    ]);
    expect(lists).toEqual({
      microphones: [
        { id: 'mic-a', label: 'Микрофон 1' },
        { id: 'mic-b', label: 'Гарнитура' },
      ],
      cameras: [{ id: 'cam-a', label: 'USB camera' }],
      speakers: [{ id: 'out-a', label: 'Динамик 1' }],
    });
  });
});

describe('a video call without a camera on this side', () => {
  it("is placed and offered as a video call, sending no video but receiving the peer's", async () => {
    world.devices.fail = refuseVideo;
    const callId = await rig.placeCall('video');
    expect(world.signalling.last('call:invite')).toMatchObject({ meta: { kind: 'video' } });
    world.signalling.deliver('call:accept', { call_id: callId });
    await settle();

    expect(world.signalling.last('webrtc:offer')).toMatchObject({ kind: 'video', call_id: callId });
    const peer = world.peer();
    expect(peer.tracks.map((t) => t.kind)).toEqual(['audio']);
    // A video line that receives the peer's video, with nothing of this side's on it.
    expect(peer.transceivers.map((t) => [t.receiver.track.kind, t.direction, t.sender.track === null])).toEqual([
      ['audio', 'sendrecv', false],
      ['video', 'sendrecv', true],
    ]);
    expect(engine.getSnapshot()).toMatchObject({ cameraOn: false, notice: NO_CAMERA_NOTICE, error: '' });
  });

  it("is accepted as a video call; the answer receives the caller's video and can send a camera plugged in later", async () => {
    world.devices.fail = refuseVideo;
    await rig.acceptedIncomingCall();
    expect(world.signalling.events()).toEqual(['call:accept']);
    expect(engine.getSnapshot()).toMatchObject({ active: { kind: 'video' }, cameraOn: false, notice: NO_CAMERA_NOTICE });
    world.signalling.deliver('webrtc:offer', {
      chanel: `user:${ME}`,
      fromUid: PEER,
      kind: 'video',
      sdp: { type: 'offer', sdp: 'v=0' },
      call_id: 'c-1',
    });
    await settle();
    const peer = world.peer();
    expect(peer.tracks.map((t) => t.kind)).toEqual(['audio']);
    expect(peer.transceivers.find((t) => t.receiver.track.kind === 'video')?.direction).toBe('sendrecv');
    peer.reach('connected');

    // The camera comes back: it is taken up without a new offer, and the notice goes.
    world.devices.fail = null;
    world.changeDevices();
    await settle();
    expect(sentTrack('video')?.kind).toBe('video');
    expect(engine.getSnapshot()).toMatchObject({ cameraOn: true, notice: '' });
    expect(world.signalling.events()).toEqual(['call:accept', 'webrtc:answer']);
  });

  it("fails as before when the microphone fails too, with the video call's text", async () => {
    world.devices.fail = () => namedError('NotAllowedError', 'Permission denied');
    await engine.startDirectCall(directDialog(), 'video');
    expect(world.signalling.sent).toEqual([]);
    expect(engine.getSnapshot().error).toMatch(/^Нет доступа к камере или микрофону/);
  });
});

describe('choosing devices', () => {
  beforeEach(() => {
    world.devices.others.push(device('audioinput', 'mic-2', 'Гарнитура'), device('audiooutput', 'out-2', 'Наушники'));
    world.devices.cameras.push(camera('cam-2', 'USB camera'));
  });

  it('lists the devices when asked', async () => {
    await engine.refreshDevices();
    expect(engine.getSnapshot().devices).toEqual({
      microphones: [
        { id: 'mic-1', label: 'Built-in microphone' },
        { id: 'mic-2', label: 'Гарнитура' },
      ],
      cameras: [
        { id: 'cam-1', label: 'HD Webcam' },
        { id: 'cam-2', label: 'USB camera' },
      ],
      speakers: [
        { id: 'out-1', label: 'Speakers' },
        { id: 'out-2', label: 'Наушники' },
      ],
    });
  });

  it('moves a running call to the chosen microphone and camera by replacing the sent tracks, keeping a muted microphone muted', async () => {
    await rig.runningOutgoingCall();
    const stream = engine.getSnapshot().localStream!;
    const [oldAudio, oldVideo] = [sentTrack('audio')!, sentTrack('video')!];
    engine.toggleMicrophone();
    const offers = world.peer().offers;

    await engine.chooseDevice('microphone', 'mic-2');
    await engine.chooseDevice('camera', 'cam-2');

    expect([sentTrack('audio')!.deviceId, sentTrack('video')!.deviceId]).toEqual(['mic-2', 'cam-2']);
    expect(sentTrack('audio')!.enabled).toBe(false);
    expect([oldAudio.stopped, oldVideo.stopped]).toEqual([true, true]);
    expect(engine.getSnapshot().localStream).toBe(stream);
    expect(stream.getTracks()).toEqual([sentTrack('audio'), sentTrack('video')]);
    expect(world.peer().offers).toBe(offers);
  });

  it('keeps the choice for the next calls', async () => {
    await engine.chooseDevice('microphone', 'mic-2');
    await engine.chooseDevice('camera', 'cam-2');
    await engine.chooseDevice('speaker', 'out-2');
    await rig.runningOutgoingCall();
    engine.hangUp();
    expect(engine.getSnapshot().chosen).toEqual({ microphone: 'mic-2', camera: 'cam-2', speaker: 'out-2' });
    await rig.acceptedIncomingCall();
    expect([exactId(lastRequest().audio), exactId(lastRequest().video)]).toEqual(['mic-2', 'cam-2']);
  });

  it('leaves the choice to the system for a chosen device that is unplugged', async () => {
    await engine.chooseDevice('microphone', 'mic-2');
    world.devices.others = world.devices.others.filter((d) => d.deviceId !== 'mic-2');
    await rig.acceptedIncomingCall();
    expect(exactId(lastRequest().audio)).toBeNull();
    expect(world.signalling.events()).toEqual(['call:accept']);
  });

  it('follows devices unplugged and plugged back during a call', async () => {
    await engine.chooseDevice('microphone', 'mic-2');
    await rig.runningOutgoingCall();
    expect(sentTrack('audio')!.deviceId).toBe('mic-2');

    // The chosen microphone goes: the call moves to the system's one.
    world.devices.others = world.devices.others.filter((d) => d.deviceId !== 'mic-2');
    world.changeDevices();
    await settle();
    expect(sentTrack('audio')!.deviceId).toBe('mic-1');
    expect(engine.getSnapshot().devices.microphones.map((m) => m.id)).toEqual(['mic-1']);

    // It comes back: the call returns to it.
    world.devices.others.push(device('audioinput', 'mic-2', 'Гарнитура'));
    world.changeDevices();
    await settle();
    expect(sentTrack('audio')!.deviceId).toBe('mic-2');

    // The camera in use goes and none can be opened: the call goes on without this side's video.
    world.devices.cameras = [];
    world.devices.fail = refuseVideo;
    world.changeDevices();
    await settle();
    expect(sentTrack('video')).toBeNull();
    expect(engine.getSnapshot()).toMatchObject({ cameraOn: false, notice: NO_CAMERA_NOTICE, active: { status: 'active' } });
    expect(engine.getSnapshot().localStream!.getVideoTracks()).toEqual([]);
  });

  it('stops listening to device changes when it ends', () => {
    expect(world.deviceListeners.size).toBe(1);
    engine.dispose();
    expect(world.deviceListeners.size).toBe(0);
  });
});
