// The media of a call: the probe before it, the capture of its microphone and camera, its one peer
// connection with the local tracks on it, the remote stream, and the microphone and camera switches.
import type { CallContext } from './callContext';
import type { PeerConnectionLike } from './callTypes';
import { fallbackIceServers, usableIceServers } from './ice';
import { acquireMedia, mediaErrorText, NO_MEDIA_DEVICES_TEXT, stopStream, type CallKind } from './media';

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

export interface MediaSession {
  /** The call's peer connection once it is set up; null before and after. */
  connection(): PeerConnectionLike | null;
  /** Asks for the devices of a call and lets them go at once; false (error text set) when refused. */
  probe(kind: CallKind): Promise<boolean>;
  /** The call's media and peer connection with `peerId`, set up once however often it is asked for. */
  ensureConnection(peerId: string, kind: CallKind): Promise<PeerConnectionLike>;
  /** Shows a media failure as the error text, unless a reset overtook the work begun in `started`. */
  showFailure(failure: unknown, kind: CallKind, started: number): void;
  toggleMicrophone(): void;
  toggleCamera(): void;
  /** Closes the peer connection and stops both streams; the state keeps them until it is reset. */
  close(): void;
}

export function createMediaSession(context: CallContext, events: MediaSessionEvents): MediaSession {
  const { services, store } = context;
  let peer: PeerConnectionLike | null = null;
  let peerPending: Promise<PeerConnectionLike> | null = null;

  const probe = async (kind: CallKind): Promise<boolean> => {
    const devices = services.mediaDevices();
    if (!devices) {
      store.update({ error: NO_MEDIA_DEVICES_TEXT });
      return false;
    }
    try {
      stopStream(await acquireMedia(devices, kind));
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
    const stream = await acquireMedia(devices, kind);
    let made: PeerConnectionLike | null = null;
    try {
      if (started !== context.generation) throw new CallOvertaken();
      const iceServers = usableIceServers(await services.fetchIceServers(), () => fallbackIceServers());
      if (started !== context.generation) throw new CallOvertaken();
      made = services.createPeerConnection({ iceServers });
      for (const track of stream.getTracks()) made.addTrack(track, stream);
    } catch (failure) {
      // Whatever fails once the devices are captured lets them go.
      stopStream(stream);
      try {
        made?.close();
      } catch {
        // already closed
      }
      throw failure;
    }
    const connection = made;
    connection.ontrack = (event) => {
      const remote = event.streams?.[0];
      if (remote && connection === peer) store.update({ remoteStream: remote });
    };
    connection.onicecandidate = (event) => {
      if (event.candidate && connection === peer) events.onCandidate(event.candidate.toJSON());
    };
    connection.onconnectionstatechange = () => {
      if (connection === peer) events.onConnectionState(connection.connectionState);
    };
    peer = connection;
    context.peerId = peerId;
    store.update({
      localStream: stream,
      microphoneOn: true,
      cameraOn: kind === 'video' && stream.getVideoTracks().length > 0,
      error: '',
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

  return {
    connection: () => peer,
    probe,
    ensureConnection,
    showFailure(failure, kind, started) {
      if (failure instanceof CallOvertaken || started !== context.generation) return;
      store.update({ error: mediaErrorText(failure, kind) });
    },
    toggleMicrophone() {
      const state = store.state();
      store.update({ microphoneOn: toggleTrack(state.localStream?.getAudioTracks()[0], state.microphoneOn) });
    },
    toggleCamera() {
      const state = store.state();
      store.update({ cameraOn: toggleTrack(state.localStream?.getVideoTracks()[0], state.cameraOn) });
    },
    close() {
      const closing = peer;
      peer = null;
      peerPending = null;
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
