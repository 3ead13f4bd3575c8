// The media of a call: the probe before it, the capture of its microphone and camera, its one peer
// connection with the local tracks on it, the remote stream, the microphone and camera switches, and
// the switch to another microphone or camera while the call runs (the sender's track is replaced, so
// no new offer is needed).
import type { CallContext } from './callContext';
import type { PeerConnectionLike, RtpSenderLike } from './callTypes';
import { fallbackIceServers, usableIceServers } from './ice';
import {
  acquireCallMedia,
  audioCapture,
  mediaErrorText,
  NO_MEDIA_DEVICES_TEXT,
  stopStream,
  videoCapture,
  type CallKind,
  type MediaDevicesLike,
} from './media';

/** Said in a video call that goes on without this side's camera. */
export const NO_CAMERA_NOTICE = 'Камера недоступна: собеседник вас не видит, звонок идёт без вашего видео.';

/** Raised out of a media set-up that a reset overtook; its stream is already stopped. */
export class CallOvertaken extends Error {
  constructor() {
    super('call_reset');
  }
}

export interface MediaSessionEvents {
  /** One of this side's ICE candidates for the peer. */
  onCandidate(candidate: unknown): void;
  /** The state of the current connection changed ("connected", "failed", ...). */
  onConnectionState(status: string): void;
}

export type InputKind = 'audio' | 'video';

export interface MediaSession {
  /** The call's peer connection once it is set up; null before and after. */
  connection(): PeerConnectionLike | null;
  /** Asks for the devices of a call and lets them go at once; false (error text set) when refused. */
  probe(kind: CallKind): Promise<boolean>;
  /** The call's media and peer connection with `peerId`, set up once however often it is asked for. */
  ensureConnection(peerId: string, kind: CallKind): Promise<PeerConnectionLike>;
  /** Shows a media failure as the error text, unless a reset overtook the work begun in `started`. */
  showFailure(failure: unknown, kind: CallKind, started: number): void;
  /**
   * The peer's offer was taken: a video call without a camera here still opens its video line both
   * ways, so that a camera plugged in later can be sent without a new offer.
   */
  remoteOfferTaken(): void;
  /** The device the running call captures from for `kind`, or null when it captures none. */
  inputDevice(kind: InputKind): string | null;
  /**
   * Moves the running call to another microphone or camera (`deviceId` empty: the default). A camera
   * that cannot be opened leaves the call without this side's video, with the notice.
   */
  switchInput(kind: InputKind, deviceId: string): Promise<void>;
  toggleMicrophone(): void;
  toggleCamera(): void;
  /** Closes the peer connection and stops both streams; the state keeps them until it is reset. */
  close(): void;
}

function trackDevice(track: MediaStreamTrack | undefined): string | null {
  if (!track) return null;
  try {
    return track.getSettings?.().deviceId ?? '';
  } catch {
    return '';
  }
}

export function createMediaSession(context: CallContext, events: MediaSessionEvents): MediaSession {
  const { services, store } = context;
  let peer: PeerConnectionLike | null = null;
  let peerPending: Promise<PeerConnectionLike> | null = null;
  const senders: Partial<Record<InputKind, RtpSenderLike>> = {};
  let switching: Promise<void> = Promise.resolve();

  const choice = () => {
    const { microphone, camera } = store.state().chosen;
    return { microphone, camera };
  };

  const probe = async (kind: CallKind): Promise<boolean> => {
    const devices = services.mediaDevices();
    if (!devices) {
      store.update({ error: NO_MEDIA_DEVICES_TEXT });
      return false;
    }
    try {
      stopStream(await acquireCallMedia(devices, kind, choice()));
      store.update({ error: '' });
      return true;
    } catch (failure) {
      store.update({ error: mediaErrorText(failure, kind) });
      return false;
    }
  };

  const build = async (peerId: string, kind: CallKind): Promise<PeerConnectionLike> => {
    const started = context.generation;
    const devices = services.mediaDevices();
    if (!devices) throw new Error(NO_MEDIA_DEVICES_TEXT);
    const stream = await acquireCallMedia(devices, kind, choice());
    const withoutCamera = kind === 'video' && stream.getVideoTracks().length === 0;
    // The caller makes the offer, so its own video line must be in it; the callee's comes with the offer.
    const offering = store.state().active?.outgoing === true;
    let made: PeerConnectionLike | null = null;
    try {
      if (started !== context.generation) throw new CallOvertaken();
      const iceServers = usableIceServers(await services.fetchIceServers(), () => fallbackIceServers());
      if (started !== context.generation) throw new CallOvertaken();
      made = services.createPeerConnection({ iceServers });
      for (const track of stream.getTracks()) senders[track.kind as InputKind] = made.addTrack(track, stream);
      // The call's kind stays "video" on the wire: this side receives the peer's video, and sends its
      // own once a camera turns up.
      if (withoutCamera && offering) senders.video = made.addTransceiver('video', { direction: 'sendrecv', streams: [stream] }).sender;
    } catch (failure) {
      // Whatever fails once the devices are captured lets them go.
      stopStream(stream);
      delete senders.audio;
      delete senders.video;
      try {
        made?.close();
      } catch {
        // already closed
      }
      throw failure;
    }
    const connection = made;
    connection.ontrack = (event) => {
      if (connection !== peer) return;
      const remote = event.streams?.[0];
      if (remote) store.update({ remoteStream: remote });
      // A line the peer opened without a stream of its own (a camera it may send later) joins the peer's stream.
      else if (event.track && store.state().remoteStream?.getTracks().includes(event.track) === false)
        store.state().remoteStream?.addTrack(event.track);
    };
    connection.onicecandidate = (event) => {
      if (event.candidate && connection === peer) events.onCandidate(event.candidate.toJSON());
    };
    connection.onconnectionstatechange = () => {
      if (connection === peer) events.onConnectionState(connection.connectionState);
    };
    peer = connection;
    context.peerId = peerId;
    // A microphone or camera turned off while the call still rang stays off.
    const { microphoneOn, cameraOn } = store.state();
    for (const track of stream.getAudioTracks()) track.enabled = microphoneOn;
    for (const track of stream.getVideoTracks()) track.enabled = cameraOn;
    store.update({
      localStream: stream,
      microphoneOn,
      cameraOn: kind === 'video' && !withoutCamera && cameraOn,
      error: '',
      notice: withoutCamera ? NO_CAMERA_NOTICE : '',
    });
    return connection;
  };

  const ensureConnection = (peerId: string, kind: CallKind): Promise<PeerConnectionLike> => {
    if (peer) return Promise.resolve(peer);
    if (!peerPending) {
      const pending = build(peerId, kind);
      peerPending = pending;
      const settle = () => {
        if (peerPending === pending) peerPending = null;
      };
      pending.then(settle, settle);
    }
    return peerPending;
  };

  const toggleTrack = (track: MediaStreamTrack | undefined, current: boolean): boolean => {
    if (!track) return !current;
    track.enabled = !track.enabled;
    return track.enabled;
  };

  /** Puts `track` in the place of the local stream's track of its kind, stopping the one it replaces. */
  const swapLocalTrack = (stream: MediaStream, kind: InputKind, track: MediaStreamTrack | null) => {
    const old = kind === 'audio' ? stream.getAudioTracks()[0] : stream.getVideoTracks()[0];
    if (old) {
      stream.removeTrack(old);
      old.stop();
    }
    if (track) stream.addTrack(track);
  };

  const switchNow = async (kind: InputKind, deviceId: string, devices: MediaDevicesLike): Promise<void> => {
    const connection = peer;
    const stream = store.state().localStream;
    const sender = senders[kind];
    const started = context.generation;
    if (!connection || !stream || !sender) return;
    let fresh: MediaStream;
    try {
      fresh =
        kind === 'audio'
          ? await devices.getUserMedia({ audio: audioCapture(deviceId || undefined), video: false })
          : await devices.getUserMedia({ audio: false, video: videoCapture(deviceId || undefined) });
    } catch (failure) {
      if (started !== context.generation || connection !== peer) return;
      if (kind === 'audio') {
        // The microphone in use keeps working; the choice could not be taken up.
        store.update({ error: mediaErrorText(failure, 'audio') });
        return;
      }
      // No camera left to send from: the call goes on without this side's video.
      await sender.replaceTrack(null).catch(() => undefined);
      swapLocalTrack(stream, 'video', null);
      store.update({ cameraOn: false, notice: NO_CAMERA_NOTICE });
      return;
    }
    const track = (kind === 'audio' ? fresh.getAudioTracks() : fresh.getVideoTracks())[0];
    if (started !== context.generation || connection !== peer || !track) {
      stopStream(fresh);
      return;
    }
    const state = store.state();
    const hadCamera = stream.getVideoTracks().length > 0;
    track.enabled = kind === 'audio' ? state.microphoneOn : hadCamera ? state.cameraOn : true;
    try {
      await sender.replaceTrack(track);
    } catch {
      stopStream(fresh);
      return;
    }
    if (started !== context.generation || connection !== peer) {
      stopStream(fresh);
      return;
    }
    swapLocalTrack(stream, kind, track);
    if (kind === 'audio') store.update({ error: '' });
    else store.update({ cameraOn: track.enabled, notice: '', error: '' });
  };

  return {
    connection: () => peer,
    probe,
    ensureConnection,
    showFailure(failure, kind, started) {
      if (failure instanceof CallOvertaken || started !== context.generation) return;
      store.update({ error: mediaErrorText(failure, kind) });
    },
    remoteOfferTaken() {
      if (!peer || senders.video?.track) return;
      const line = peer.getTransceivers().find((t) => t.mid !== null && t.receiver.track?.kind === 'video');
      if (!line) return;
      if (line.direction === 'recvonly') line.direction = 'sendrecv';
      senders.video = line.sender;
    },
    inputDevice(kind) {
      const stream = store.state().localStream;
      return trackDevice(kind === 'audio' ? stream?.getAudioTracks()[0] : stream?.getVideoTracks()[0]);
    },
    switchInput(kind, deviceId) {
      const devices = services.mediaDevices();
      if (!devices) return Promise.resolve();
      // One switch at a time: two quick choices end on the last one.
      switching = switching.then(() => switchNow(kind, deviceId, devices)).catch(() => undefined);
      return switching;
    },
    toggleMicrophone() {
      const state = store.state();
      store.update({ microphoneOn: toggleTrack(state.localStream?.getAudioTracks()[0], state.microphoneOn) });
    },
    toggleCamera() {
      const state = store.state();
      const track = state.localStream?.getVideoTracks()[0];
      // In a call going on without this side's camera there is nothing to turn on.
      if (state.localStream && !track) return;
      store.update({ cameraOn: toggleTrack(track, state.cameraOn) });
    },
    close() {
      const closing = peer;
      peer = null;
      peerPending = null;
      delete senders.audio;
      delete senders.video;
      if (closing) {
        closing.ontrack = null;
        closing.onicecandidate = null;
        closing.onconnectionstatechange = null;
        try {
          closing.close();
        } catch {
          // already closed
        }
      }
      stopStream(store.state().localStream);
      stopStream(store.state().remoteStream);
    },
  };
}
