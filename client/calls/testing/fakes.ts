// Fakes of the platform objects the call engine uses: signalling socket, media devices and tracks,
// peer connection and audio context.
import { vi } from 'vitest';
import type { CallNotification, CallServices, CallSignalling, PeerConnectionLike } from '../callTypes';
import type { MediaDevicesLike } from '../media';
import type { ToneContext } from '../tones';

type Handler = (payload?: unknown) => void;

export class FakeSignalling implements CallSignalling {
  readonly sent: { event: string; payload: unknown }[] = [];
  readonly handlers = new Map<string, Set<Handler>>();
  closed = false;

  emit(event: string, payload: unknown): void {
    this.sent.push({ event, payload });
  }
  on(event: string, handler: Handler): void {
    if (!this.handlers.has(event)) this.handlers.set(event, new Set());
    this.handlers.get(event)!.add(handler);
  }
  off(event: string, handler: Handler): void {
    this.handlers.get(event)?.delete(handler);
  }
  close(): void {
    this.closed = true;
  }
  /** Delivers an incoming event to the subscribed handlers. */
  deliver(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }
  events(): string[] {
    return this.sent.map((entry) => entry.event);
  }
  last(event: string): Record<string, unknown> | undefined {
    return [...this.sent].reverse().find((entry) => entry.event === event)?.payload as Record<string, unknown> | undefined;
  }
  subscribedCount(): number {
    let count = 0;
    for (const set of this.handlers.values()) count += set.size;
    return count;
  }
}

export class FakeTrack {
  enabled = true;
  stopped = false;
  constructor(
    readonly kind: 'audio' | 'video',
    readonly label = '',
  ) {}
  stop(): void {
    this.stopped = true;
  }
}

export class FakeStream {
  constructor(readonly tracks: FakeTrack[]) {}
  getTracks(): FakeTrack[] {
    return this.tracks;
  }
  getAudioTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  allStopped(): boolean {
    return this.tracks.every((t) => t.stopped);
  }
}

export function asStream(stream: FakeStream): MediaStream {
  return stream as unknown as MediaStream;
}

export function camera(deviceId: string, label: string): MediaDeviceInfo {
  return { kind: 'videoinput', deviceId, label, groupId: '', toJSON: () => ({}) } as MediaDeviceInfo;
}

/**
 * Media devices answering each request with a new stream; `fail` rejects requests, `labelFor` names
 * the video track a given camera id yields.
 */
export class FakeMediaDevices implements MediaDevicesLike {
  readonly requests: MediaStreamConstraints[] = [];
  readonly streams: FakeStream[] = [];
  cameras: MediaDeviceInfo[] = [camera('cam-1', 'HD Webcam')];
  fail: ((constraints: MediaStreamConstraints) => unknown) | null = null;
  labelFor: (deviceId: string | undefined) => string = () => 'HD Webcam';
  /** When set, request number `index` (from 0) waits for the promise it gives before answering. */
  gate: ((index: number) => Promise<void> | null) | null = null;

  async getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream> {
    const held = this.gate?.(this.requests.length);
    this.requests.push(constraints);
    if (held) await held;
    const failure = this.fail?.(constraints);
    if (failure) throw failure;
    const tracks = [new FakeTrack('audio', 'Fake microphone')];
    if (constraints.video) {
      const video = constraints.video as MediaTrackConstraints;
      const exact = (video.deviceId as ConstrainDOMStringParameters | undefined)?.exact as string | undefined;
      tracks.push(new FakeTrack('video', this.labelFor(exact)));
    }
    const stream = new FakeStream(tracks);
    this.streams.push(stream);
    return asStream(stream);
  }

  async enumerateDevices(): Promise<MediaDeviceInfo[]> {
    return this.cameras;
  }
}

export function namedError(name: string, message = ''): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

export class FakePeerConnection implements PeerConnectionLike {
  connectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  ontrack: PeerConnectionLike['ontrack'] = null;
  onicecandidate: PeerConnectionLike['onicecandidate'] = null;
  onconnectionstatechange: PeerConnectionLike['onconnectionstatechange'] = null;
  readonly tracks: MediaStreamTrack[] = [];
  readonly candidates: RTCIceCandidateInit[] = [];
  closed = false;
  offers = 0;

  constructor(readonly configuration: RTCConfiguration) {}

  addTrack(track: MediaStreamTrack): void {
    this.tracks.push(track);
  }
  async createOffer(): Promise<RTCSessionDescriptionInit> {
    this.offers += 1;
    return { type: 'offer', sdp: `v=0 offer ${this.offers}` };
  }
  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    return { type: 'answer', sdp: 'v=0 answer' };
  }
  async setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    this.localDescription = description;
  }
  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    this.remoteDescription = description;
  }
  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    this.candidates.push(candidate);
  }
  close(): void {
    this.closed = true;
    this.connectionState = 'closed';
  }
  /** Moves to a connection state and tells the handler, as the browser would. */
  reach(state: string): void {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
}

export class FakeAudioContext implements ToneContext {
  state = 'running';
  currentTime = 10;
  readonly destination = {} as AudioNode;
  readonly oscillators: {
    type: string;
    frequency: number;
    startAt: number;
    stopAt: number;
    stopped: boolean;
    ramps: [string, number, number][];
  }[] = [];
  resumes = 0;
  suspends = 0;

  createOscillator(): OscillatorNode {
    const record = { type: '', frequency: 0, startAt: -1, stopAt: -1, stopped: false, ramps: [] as [string, number, number][] };
    this.oscillators.push(record);
    const node = {
      set type(value: string) {
        record.type = value;
      },
      frequency: {
        set value(v: number) {
          record.frequency = v;
        },
      },
      // The gain an oscillator feeds keeps the ramp log of its burst.
      connect: (target: { __ramps?: [string, number, number][] }) => {
        if (target.__ramps) record.ramps = target.__ramps;
      },
      start: (at: number) => {
        record.startAt = at;
      },
      stop: (at?: number) => {
        if (at === undefined) record.stopped = true;
        else record.stopAt = at;
      },
      onended: null,
    };
    return node as unknown as OscillatorNode;
  }

  createGain(): GainNode {
    const log: [string, number, number][] = [];
    const gain = {
      __ramps: log,
      gain: {
        setValueAtTime: (v: number, t: number) => log.push(['set', v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => log.push(['ramp', v, t]),
      },
      connect: () => undefined,
      disconnect: () => undefined,
    };
    return gain as unknown as GainNode;
  }

  async resume(): Promise<void> {
    this.resumes += 1;
    this.state = 'running';
  }
  async suspend(): Promise<void> {
    this.suspends += 1;
    this.state = 'suspended';
  }
  async close(): Promise<void> {
    this.state = 'closed';
  }
}

export interface FakeWorld {
  services: CallServices;
  signalling: FakeSignalling;
  devices: FakeMediaDevices;
  peers: FakePeerConnection[];
  audio: FakeAudioContext[];
  notifications: CallNotification[];
  ice: RTCIceServer[];
  attended: boolean;
  /** The page-hide listeners the engine keeps. */
  pageHideListeners: Set<() => void>;
  /** The window is being closed: the page-hide listeners are called. */
  hidePage(): void;
  /** The last peer connection made. */
  peer(): FakePeerConnection;
}

/** Services over fakes; timers and the clock are vitest's (use fake timers). */
export function fakeWorld(): FakeWorld {
  const world: FakeWorld = {
    signalling: new FakeSignalling(),
    devices: new FakeMediaDevices(),
    peers: [],
    audio: [],
    notifications: [],
    ice: [{ urls: ['stun:stun.test:3478'] }],
    attended: true,
    pageHideListeners: new Set(),
    hidePage() {
      for (const listener of [...world.pageHideListeners]) listener();
    },
    peer() {
      const last = world.peers[world.peers.length - 1];
      if (!last) throw new Error('no peer connection was made');
      return last;
    },
    services: {
      openSignalling: () => world.signalling,
      mediaDevices: () => world.devices,
      createPeerConnection: (configuration) => {
        const peer = new FakePeerConnection(configuration);
        world.peers.push(peer);
        return peer;
      },
      fetchIceServers: vi.fn(async () => world.ice),
      createAudioContext: () => {
        const context = new FakeAudioContext();
        world.audio.push(context);
        return context;
      },
      windowAttended: () => world.attended,
      notify: (notification) => world.notifications.push(notification),
      watchPageHide: (listener) => {
        world.pageHideListeners.add(listener);
        return () => world.pageHideListeners.delete(listener);
      },
      now: () => Date.now(),
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      setInterval: (callback, ms) => setInterval(callback, ms),
      clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    },
  };
  return world;
}
