// The call engine: at most one voice or video call of a direct chat, signalled over a realtime
// connection of its own and carried by one WebRTC peer connection. It holds the state the call window
// renders (getSnapshot/subscribe) and the operations its buttons call. Platform objects (signalling
// socket, media devices, peer connection, audio context, timers, notifications) come in as services.
import { dialogPeerId, type Dialog } from '../messaging/dialogs';
import { asObject, textOrNull, type JsonObject } from '../messaging/wire';
import { acquireMedia, mediaErrorText, NO_MEDIA_DEVICES_TEXT, stopStream, type CallKind, type MediaDevicesLike } from './media';
import { createTonePlayer, INCOMING_RING, OUTGOING_RINGBACK, type ToneContext } from './tones';

export type { CallKind };
export { formatCallDuration } from './duration';

export const RING_TIMEOUT_MS = 25_000;
export const DURATION_TICK_MS = 1000;
/** The invitation's `fromName`: a fixed text, not the user's name. */
export const INVITE_FROM_NAME = 'QIR Desktop';
export const NOT_DIRECT_TEXT = 'Звонки в Kesta пока доступны только для direct-чатов.';
export const NO_PEER_TEXT = 'Не удалось определить собеседника.';

/** An invitation ringing on this client, not yet answered. */
export interface IncomingCall {
  fromUid: string;
  fromName: string;
  kind: CallKind;
  callId: string;
}

/** A call this client placed or accepted. */
export interface ActiveCall {
  peerId: string;
  peerName: string;
  kind: CallKind;
  callId: string;
  outgoing: boolean;
  status: 'ringing' | 'active';
}

export interface CallState {
  incoming: IncomingCall | null;
  active: ActiveCall | null;
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  microphoneOn: boolean;
  cameraOn: boolean;
  elapsedSeconds: number;
  error: string;
}

/** The signalling connection: a realtime connection that joins the user's room on every connect. */
export interface CallSignalling {
  emit(event: string, payload: unknown): void;
  on(event: string, handler: (payload?: unknown) => void): void;
  off(event: string, handler: (payload?: unknown) => void): void;
  close(): void;
}

/** The part of RTCPeerConnection the engine uses. */
export interface PeerConnectionLike {
  readonly connectionState: string;
  readonly localDescription: RTCSessionDescriptionInit | null;
  ontrack: ((event: { streams: readonly MediaStream[] }) => void) | null;
  onicecandidate: ((event: { candidate: { toJSON(): unknown } | null }) => void) | null;
  onconnectionstatechange: (() => void) | null;
  addTrack(track: MediaStreamTrack, stream: MediaStream): unknown;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void>;
  close(): void;
}

export interface CallNotification {
  title: string;
  body: string;
  tag: string;
  /** Stays until the user acts on it. */
  requireInteraction: boolean;
  payload: { type: 'call'; peerId: string };
}

export interface CallServices {
  openSignalling(userId: string): CallSignalling;
  /** The view's media capture, or null when it offers none. */
  mediaDevices(): MediaDevicesLike | null;
  createPeerConnection(configuration: RTCConfiguration): PeerConnectionLike;
  fetchIceServers(): Promise<RTCIceServer[]>;
  /** A new audio output context for the tones, or null when the view offers none. */
  createAudioContext(): ToneContext | null;
  /** True when the document is visible and the window has the focus. */
  windowAttended(): boolean;
  /** Raises the desktop notification of an invitation. */
  notify(notification: CallNotification): void;
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface CallEngineOptions {
  userId: string;
  /** The current dialog list, for names. */
  dialogs(): readonly Dialog[];
  services: CallServices;
}

export interface CallEngine {
  getSnapshot(): CallState;
  subscribe(listener: () => void): () => void;
  /** True when neither an invitation nor a call is on. */
  canCall(): boolean;
  activeCall(): ActiveCall | null;
  /** Places a call; completes when the invitation is out or the attempt was dropped (error text set). */
  startDirectCall(dialog: Dialog, kind: CallKind): Promise<void>;
  acceptIncoming(): Promise<void>;
  rejectIncoming(): void;
  hangUp(): void;
  toggleMicrophone(): void;
  toggleCamera(): void;
  probeMedia(kind: CallKind): Promise<boolean>;
  nameOf(userId: string): string;
  /** Opens the signalling connection and begins to listen; creating the engine has no effects. */
  start(): void;
  /** Ends a ringing or running call (telling the peer), then closes the connection and the tones. */
  dispose(): void;
}

const INITIAL: CallState = {
  incoming: null,
  active: null,
  localStream: null,
  remoteStream: null,
  microphoneOn: true,
  cameraOn: true,
  elapsedSeconds: 0,
  error: '',
};

/** Raised out of a media set-up that a reset overtook; its stream is already stopped. */
class CallOvertaken extends Error {
  constructor() {
    super('call_reset');
  }
}

function text(value: unknown): string {
  return textOrNull(value) ?? '';
}

/** A session description as it travels: a {type, sdp} object, its JSON text, or a bare SDP text. */
function readDescription(value: unknown, type: RTCSdpType): RTCSessionDescriptionInit | null {
  if (typeof value === 'string') {
    const trimmed = value.trim();
    if (trimmed.startsWith('{')) {
      try {
        return readDescription(JSON.parse(trimmed), type);
      } catch {
        return null;
      }
    }
    return trimmed ? { type, sdp: value } : null;
  }
  const object = asObject(value);
  if (typeof object.sdp !== 'string') return null;
  const given = typeof object.type === 'string' ? (object.type as RTCSdpType) : type;
  return { type: given, sdp: object.sdp };
}

/** A description as plain data: a browser's description object would serialise to nothing useful. */
function plainDescription(description: RTCSessionDescriptionInit | null): RTCSessionDescriptionInit | null {
  return description ? { type: description.type, sdp: description.sdp } : null;
}

export function createCallEngine(options: CallEngineOptions): CallEngine {
  const me = String(options.userId);
  const ownRoom = `user:${me}`;
  const services = options.services;
  const tones = createTonePlayer(() => services.createAudioContext(), services);

  let state: CallState = INITIAL;
  const listeners = new Set<() => void>();
  const update = (patch: Partial<CallState>) => {
    const keys = Object.keys(patch) as (keyof CallState)[];
    if (keys.every((key) => Object.is(state[key], patch[key]))) return;
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };

  let signalling: CallSignalling | null = null;
  let peer: PeerConnectionLike | null = null;
  let peerPending: Promise<PeerConnectionLike> | null = null;
  let currentCallId = '';
  let currentPeerId = '';
  let offering = false;
  let accepting = false;
  let ringTimer: unknown = null;
  let durationTimer: unknown = null;
  // Every reset starts a new generation; work begun before it drops its results.
  let generation = 0;
  let disposed = false;

  const hasCall = () => state.incoming !== null || state.active !== null;

  const nameOf = (userId: string): string => {
    const dialog = options.dialogs().find((d) => d.kind === 'direct' && dialogPeerId(d, me) === String(userId));
    return dialog?.title || `ID ${userId}`;
  };

  const emit = (event: string, payload: JsonObject) => {
    if (!disposed) signalling?.emit(event, payload);
  };

  const clearRingTimer = () => {
    if (ringTimer !== null) services.clearTimeout(ringTimer);
    ringTimer = null;
  };

  const stopDuration = () => {
    if (durationTimer !== null) services.clearInterval(durationTimer);
    durationTimer = null;
  };

  const startDuration = () => {
    stopDuration();
    const started = services.now();
    durationTimer = services.setInterval(() => {
      update({ elapsedSeconds: Math.max(0, Math.floor((services.now() - started) / 1000)) });
    }, DURATION_TICK_MS);
  };

  const resetCall = () => {
    generation += 1;
    try {
      clearRingTimer();
      stopDuration();
      tones.stop();
    } catch {
      // ignored: the reset goes on
    }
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
    stopStream(state.localStream);
    stopStream(state.remoteStream);
    currentCallId = '';
    currentPeerId = '';
    offering = false;
    accepting = false;
    update({ ...INITIAL });
  };

  const probeMedia = async (kind: CallKind): Promise<boolean> => {
    const devices = services.mediaDevices();
    if (!devices) {
      update({ error: NO_MEDIA_DEVICES_TEXT });
      return false;
    }
    try {
      stopStream(await acquireMedia(devices, kind));
      update({ error: '' });
      return true;
    } catch (failure) {
      update({ error: mediaErrorText(failure, kind) });
      return false;
    }
  };

  const onConnectionState = (connection: PeerConnectionLike) => {
    if (connection !== peer) return;
    const status = connection.connectionState;
    if (status === 'connected') {
      tones.stop();
      clearRingTimer();
      if (state.active && state.active.status !== 'active') {
        update({ active: { ...state.active, status: 'active' }, elapsedSeconds: 0 });
        startDuration();
      }
    } else if (status === 'failed' || status === 'closed' || status === 'disconnected') {
      resetCall();
    }
  };

  const buildPeerConnection = async (peerId: string, kind: CallKind): Promise<PeerConnectionLike> => {
    const started = generation;
    const devices = services.mediaDevices();
    if (!devices) throw new Error(NO_MEDIA_DEVICES_TEXT);
    const stream = await acquireMedia(devices, kind);
    if (started !== generation) {
      stopStream(stream);
      throw new CallOvertaken();
    }
    const iceServers = await services.fetchIceServers();
    if (started !== generation) {
      stopStream(stream);
      throw new CallOvertaken();
    }
    const connection = services.createPeerConnection({ iceServers });
    for (const track of stream.getTracks()) connection.addTrack(track, stream);
    connection.ontrack = (event) => {
      const remote = event.streams?.[0];
      if (remote && connection === peer) update({ remoteStream: remote });
    };
    connection.onicecandidate = (event) => {
      if (!event.candidate || connection !== peer || !currentCallId) return;
      emit('webrtc:ice', {
        chanel: `user:${currentPeerId}`,
        fromUid: me,
        candidate: event.candidate.toJSON(),
        call_id: currentCallId,
      });
    };
    connection.onconnectionstatechange = () => onConnectionState(connection);
    peer = connection;
    currentPeerId = peerId;
    update({
      localStream: stream,
      microphoneOn: true,
      cameraOn: kind === 'video' && stream.getVideoTracks().length > 0,
      error: '',
    });
    return connection;
  };

  const ensurePeerConnection = (peerId: string, kind: CallKind): Promise<PeerConnectionLike> => {
    if (peer) return Promise.resolve(peer);
    if (!peerPending) {
      const pending = buildPeerConnection(peerId, kind);
      peerPending = pending;
      const settle = () => {
        if (peerPending === pending) peerPending = null;
      };
      pending.then(settle, settle);
    }
    return peerPending;
  };

  const showMediaFailure = (failure: unknown, kind: CallKind, started: number) => {
    if (failure instanceof CallOvertaken || started !== generation) return;
    update({ error: mediaErrorText(failure, kind) });
  };

  const offerIfCaller = async () => {
    const call = state.active;
    if (!call || !call.outgoing || offering) return;
    offering = true;
    const started = generation;
    try {
      const connection = await ensurePeerConnection(call.peerId, call.kind);
      const offer = await connection.createOffer();
      await connection.setLocalDescription(offer);
      if (started !== generation) return;
      emit('webrtc:offer', {
        chanel: `user:${call.peerId}`,
        fromUid: me,
        kind: call.kind,
        sdp: plainDescription(connection.localDescription ?? offer),
        call_id: call.callId,
      });
    } catch (failure) {
      // No offer goes out; the ring timeout ends the call.
      showMediaFailure(failure, call.kind, started);
    } finally {
      if (started === generation) offering = false;
    }
  };

  // ---- receiving -------------------------------------------------------------------------------

  const onInvite = (raw?: unknown) => {
    const payload = asObject(raw);
    if (payload.chanel !== ownRoom || hasCall()) return;
    const caller = textOrNull(payload.from) ?? textOrNull(payload.fromUid) ?? textOrNull(payload.sender_id);
    if (!caller) return;
    const meta = asObject(payload.meta);
    const kind: CallKind = meta.kind === 'video' ? 'video' : 'audio';
    const callId = textOrNull(payload.call_id) ?? `${caller}-${services.now()}`;
    const givenName = textOrNull(meta.fromName);
    const fromName = givenName ?? nameOf(caller);
    // A media error left from an earlier attempt does not belong to this invitation.
    update({ incoming: { fromUid: caller, fromName, kind, callId }, error: '' });
    tones.play(INCOMING_RING);
    if (!services.windowAttended()) {
      try {
        services.notify({
          title: givenName ?? (nameOf(caller) || 'QIR'),
          body: kind === 'video' ? 'Входящий видеозвонок' : 'Входящий аудиозвонок',
          tag: `call:${callId}`,
          requireInteraction: true,
          payload: { type: 'call', peerId: caller },
        });
      } catch {
        // no notification; the call window still rings
      }
    }
  };

  const onAccept = (raw?: unknown) => {
    const payload = asObject(raw);
    const call = state.active;
    if (!call || !call.outgoing || !currentCallId || text(payload.call_id) !== call.callId) return;
    tones.stop();
    void offerIfCaller();
  };

  const onUpdate = (raw?: unknown) => {
    const payload = asObject(raw);
    const given = text(payload.call_id);
    // While an invitation rings, its id is the one an update must name.
    const known = currentCallId || state.incoming?.callId || '';
    if (given && known && given !== known) return;
    if (!currentCallId && given && hasCall()) currentCallId = given;
    if (payload.state === 'active') {
      if (!hasCall()) return;
      tones.stop();
      const call = state.active;
      if (call && call.outgoing && call.status === 'ringing') void offerIfCaller();
    } else if (payload.state === 'ended') {
      if (hasCall()) resetCall();
    }
  };

  const onFinished = (raw?: unknown) => {
    const given = text(asObject(raw).call_id);
    if (!given) return;
    if (given === currentCallId || given === state.incoming?.callId) resetCall();
  };

  const onOffer = (raw?: unknown) => {
    const payload = asObject(raw);
    const call = state.active;
    const sender = textOrNull(payload.fromUid) ?? textOrNull(payload.from);
    const given = text(payload.call_id);
    if (payload.chanel !== ownRoom || !call || call.outgoing || sender !== call.peerId) return;
    if (given && given !== currentCallId) return;
    const connection = peer;
    const description = readDescription(payload.sdp, 'offer');
    if (!connection || !description) return;
    const started = generation;
    // The remote description is set before anything is awaited, so candidates arriving meanwhile
    // queue behind it on the connection.
    const answering = connection
      .setRemoteDescription(description)
      .then(() => connection.createAnswer())
      .then(async (answer) => {
        await connection.setLocalDescription(answer);
        if (started !== generation || connection !== peer) return;
        emit('webrtc:answer', {
          chanel: `user:${sender}`,
          fromUid: me,
          sdp: plainDescription(connection.localDescription ?? answer),
          call_id: currentCallId,
        });
      });
    answering.catch(() => undefined);
  };

  const onAnswer = (raw?: unknown) => {
    const payload = asObject(raw);
    const connection = peer;
    if (!connection || !currentCallId || text(payload.call_id) !== currentCallId) return;
    const description = readDescription(payload.sdp, 'answer');
    if (description) connection.setRemoteDescription(description).catch(() => undefined);
  };

  const onIce = (raw?: unknown) => {
    const payload = asObject(raw);
    const connection = peer;
    if (!connection || !currentCallId || text(payload.call_id) !== currentCallId) return;
    let candidate: unknown = payload.candidate;
    if (typeof candidate === 'string' && candidate.trim().startsWith('{')) {
      try {
        candidate = JSON.parse(candidate);
      } catch {
        return;
      }
    }
    if (!candidate || typeof candidate !== 'object') return;
    try {
      connection.addIceCandidate(candidate as RTCIceCandidateInit).catch(() => undefined);
    } catch {
      // a candidate the connection refuses is ignored
    }
  };

  const handlers: [string, (payload?: unknown) => void][] = [
    ['call:invite', onInvite],
    ['call:update', onUpdate],
    ['call:accept', onAccept],
    ['call:reject', onFinished],
    ['call:end', onFinished],
    ['call:cancel', onFinished],
    ['webrtc:offer', onOffer],
    ['webrtc:answer', onAnswer],
    ['webrtc:ice', onIce],
  ];

  // ---- user operations -------------------------------------------------------------------------

  const startDirectCall = async (dialog: Dialog, kind: CallKind): Promise<void> => {
    if (dialog.kind !== 'direct') throw new Error(NOT_DIRECT_TEXT);
    if (disposed || !signalling || hasCall()) return;
    if (!(await probeMedia(kind))) return;
    // An invitation may have come in, or another call started, while the devices were asked.
    if (disposed || hasCall()) return;
    const peerId = dialogPeerId(dialog, me);
    if (!peerId) throw new Error(NO_PEER_TEXT);
    const callId = `${me}-${peerId}-${services.now()}`;
    currentCallId = callId;
    currentPeerId = peerId;
    update({
      active: { peerId, peerName: dialog.title || nameOf(peerId), kind, callId, outgoing: true, status: 'ringing' },
    });
    tones.play(OUTGOING_RINGBACK);
    emit('call:invite', {
      chanel: `user:${peerId}`,
      from: me,
      meta: { kind, fromName: INVITE_FROM_NAME },
      call_id: callId,
    });
    clearRingTimer();
    ringTimer = services.setTimeout(() => {
      ringTimer = null;
      resetCall();
    }, RING_TIMEOUT_MS);
  };

  const acceptIncoming = async (): Promise<void> => {
    const invitation = state.incoming;
    if (!invitation || accepting) return;
    accepting = true;
    try {
      if (!(await probeMedia(invitation.kind))) return;
      if (state.incoming !== invitation) return;
      tones.stop();
      currentCallId = invitation.callId;
      currentPeerId = invitation.fromUid;
      const started = generation;
      try {
        await ensurePeerConnection(invitation.fromUid, invitation.kind);
      } catch (failure) {
        // The invitation stays with its buttons; nothing is sent.
        showMediaFailure(failure, invitation.kind, started);
        return;
      }
      if (state.incoming !== invitation) return;
      update({
        incoming: null,
        active: {
          peerId: invitation.fromUid,
          peerName: invitation.fromName,
          kind: invitation.kind,
          callId: invitation.callId,
          outgoing: false,
          status: 'ringing',
        },
      });
      emit('call:accept', { chanel: `user:${invitation.fromUid}`, from: me, call_id: invitation.callId });
    } finally {
      if (state.incoming === invitation || state.active?.callId === invitation.callId) accepting = false;
    }
  };

  const rejectIncoming = () => {
    const invitation = state.incoming;
    if (!invitation) return;
    tones.stop();
    emit('call:reject', { chanel: `user:${invitation.fromUid}`, from: me, call_id: invitation.callId });
    resetCall();
  };

  const hangUp = () => {
    const call = state.active;
    if (!call) return;
    const event = call.outgoing && call.status === 'ringing' ? 'call:cancel' : 'call:end';
    emit(event, { chanel: `user:${call.peerId}`, from: me, call_id: call.callId });
    resetCall();
  };

  const toggleTrack = (track: MediaStreamTrack | undefined, current: boolean): boolean => {
    if (!track) return !current;
    track.enabled = !track.enabled;
    return track.enabled;
  };

  return {
    getSnapshot: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    canCall: () => !hasCall(),
    activeCall: () => state.active,
    startDirectCall,
    acceptIncoming,
    rejectIncoming,
    hangUp,
    toggleMicrophone() {
      update({ microphoneOn: toggleTrack(state.localStream?.getAudioTracks()[0], state.microphoneOn) });
    },
    toggleCamera() {
      update({ cameraOn: toggleTrack(state.localStream?.getVideoTracks()[0], state.cameraOn) });
    },
    probeMedia,
    nameOf,
    start() {
      if (disposed || signalling) return;
      signalling = services.openSignalling(me);
      for (const [event, handler] of handlers) signalling.on(event, handler);
    },
    dispose() {
      if (disposed) return;
      if (state.incoming) rejectIncoming();
      else if (state.active) hangUp();
      resetCall();
      disposed = true;
      if (signalling) {
        for (const [event, handler] of handlers) signalling.off(event, handler);
        signalling.close();
        signalling = null;
      }
      tones.close();
      listeners.clear();
    },
  };
}
