// Fakes of the platform objects the call engine uses: signalling socket, media devices and tracks,
// peer connection and audio context.
import { vi } from 'vitest';
import type { CallNotification, CallServices, CallSignalling, PeerConnectionLike, RtpSenderLike, TransceiverLike } from '../callTypes';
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
    readonly deviceId = '',
  ) {}
  stop(): void {
    this.stopped = true;
  }
  getSettings(): { deviceId: string } {
    return { deviceId: this.deviceId };
  }
}

export class FakeStream {
  constructor(readonly tracks: FakeTrack[]) {}
  addTrack(track: FakeTrack): void {
    this.tracks.push(track);
  }
  removeTrack(track: FakeTrack): void {
    const at = this.tracks.indexOf(track);
    if (at >= 0) this.tracks.splice(at, 1);
  }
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
  return device('videoinput', deviceId, label);
}

export function device(kind: MediaDeviceKind, deviceId: string, label: string): MediaDeviceInfo {
  return { kind, deviceId, label, groupId: '', toJSON: () => ({}) } as MediaDeviceInfo;
}

/**
 * Media devices answering each request with a new stream; `fail` rejects requests, `labelFor` names
 * the video track a given camera id yields.
 */
export class FakeMediaDevices implements MediaDevicesLike {
  readonly requests: MediaStreamConstraints[] = [];
  readonly streams: FakeStream[] = [];
  cameras: MediaDeviceInfo[] = [camera('cam-1', 'HD Webcam')];
  /** Microphones and speakers beside the cameras. */
  others: MediaDeviceInfo[] = [device('audioinput', 'mic-1', 'Built-in microphone'), device('audiooutput', 'out-1', 'Speakers')];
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
    const exactOf = (wanted: boolean | MediaTrackConstraints | undefined) =>
      typeof wanted === 'object' ? ((wanted.deviceId as ConstrainDOMStringParameters | undefined)?.exact as string | undefined) : undefined;
    const tracks: FakeTrack[] = [];
    if (constraints.audio) {
      const id = exactOf(constraints.audio) ?? this.others.find((d) => d.kind === 'audioinput')?.deviceId ?? '';
      tracks.push(new FakeTrack('audio', 'Fake microphone', id));
    }
    if (constraints.video) {
      const exact = exactOf(constraints.video);
      tracks.push(new FakeTrack('video', this.labelFor(exact), exact ?? this.cameras[0]?.deviceId ?? ''));
    }
    const stream = new FakeStream(tracks);
    this.streams.push(stream);
    return asStream(stream);
  }

  async enumerateDevices(): Promise<MediaDeviceInfo[]> {
    return [...this.others, ...this.cameras];
  }
}

export function namedError(name: string, message = ''): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

export class FakeSender implements RtpSenderLike {
  readonly replaced: (MediaStreamTrack | null)[] = [];
  constructor(public track: MediaStreamTrack | null) {}
  async replaceTrack(track: MediaStreamTrack | null): Promise<void> {
    this.replaced.push(track);
    this.track = track;
  }
}

export class FakeTransceiver implements TransceiverLike {
  readonly receiver: { track: MediaStreamTrack };
  mid: string | null = null;
  constructor(
    readonly sender: FakeSender,
    kind: 'audio' | 'video',
    public direction: RTCRtpTransceiverDirection,
  ) {
    this.receiver = { track: new FakeTrack(kind) as unknown as MediaStreamTrack };
  }
}

export class FakePeerConnection implements PeerConnectionLike {
  connectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  ontrack: PeerConnectionLike['ontrack'] = null;
  onicecandidate: PeerConnectionLike['onicecandidate'] = null;
  onconnectionstatechange: PeerConnectionLike['onconnectionstatechange'] = null;
  readonly tracks: MediaStreamTrack[] = [];
  readonly transceivers: FakeTransceiver[] = [];
  readonly candidates: RTCIceCandidateInit[] = [];
  readonly offerOptions: (RTCOfferOptions | undefined)[] = [];
  closed = false;
  offers = 0;

  constructor(readonly configuration: RTCConfiguration) {}

  addTrack(track: MediaStreamTrack): FakeSender {
    this.tracks.push(track);
    const sender = new FakeSender(track);
    this.transceivers.push(new FakeTransceiver(sender, track.kind as 'audio' | 'video', 'sendrecv'));
    return sender;
  }
  addTransceiver(kind: 'audio' | 'video', init: { direction: RTCRtpTransceiverDirection }): FakeTransceiver {
    const line = new FakeTransceiver(new FakeSender(null), kind, init.direction);
    this.transceivers.push(line);
    return line;
  }
  getTransceivers(): FakeTransceiver[] {
    return this.transceivers;
  }
  /** The sender of this side's `kind` media line. */
  sender(kind: 'audio' | 'video'): FakeSender | undefined {
    return this.transceivers.find((t) => t.receiver.track.kind === kind)?.sender;
  }
  async createOffer(options?: RTCOfferOptions): Promise<RTCSessionDescriptionInit> {
    this.offers += 1;
    this.offerOptions.push(options);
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
    // A remote offer brings an audio and a video line: the lines of this side's tracks take them, and
    // a line without a track of this side receives only, as a browser answers it.
    if (description.type === 'offer') {
      for (const kind of ['audio', 'video'] as const) {
        const line = this.transceivers.find((t) => t.receiver.track.kind === kind && t.mid === null && t.sender.track);
        if (line) line.mid = kind;
        else if (!this.transceivers.some((t) => t.mid === kind)) {
          const added = new FakeTransceiver(new FakeSender(null), kind, 'recvonly');
          added.mid = kind;
          this.transceivers.push(added);
        }
      }
    }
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
  /** Tags of the notifications withdrawn, in order. */
  withdrawn: string[];
  ice: RTCIceServer[];
  attended: boolean;
  /** The page-hide listeners the engine keeps. */
  pageHideListeners: Set<() => void>;
  /** The device-change listeners the engine keeps. */
  deviceListeners: Set<() => void>;
  /** A device was plugged in or removed: the device-change listeners are called. */
  changeDevices(): void;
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
    withdrawn: [],
    ice: [{ urls: ['stun:stun.test:3478'] }],
    attended: true,
    pageHideListeners: new Set(),
    deviceListeners: new Set(),
    changeDevices() {
      for (const listener of [...world.deviceListeners]) listener();
    },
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
      withdrawNotification: (tag) => world.withdrawn.push(tag),
      watchDevices: (listener) => {
        world.deviceListeners.add(listener);
        return () => world.deviceListeners.delete(listener);
      },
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
