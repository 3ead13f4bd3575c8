// What the call engine shows and needs: the state the call window renders, the engine's operations,
// and the platform objects it is given (signalling socket, media devices, peer connection, audio
// context, timers, notifications).
import type { Dialog } from '../messaging/records';
import type { CallKind, MediaDevicesLike } from './media';
import type { ToneContext } from './tones';

export type { CallKind };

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

/**
 * A call that just ended in a way the user is told of, shown for OUTCOME_SHOWN_MS before the window
 * closes. `outcome` is a word: the server's refusal (busy, blocked, user_not_found, user_offline,
 * calls_limit, ...), one of the engine's CALL_OUTCOMES, or a media failure's own Russian text.
 */
export interface EndedCall {
  peerName: string;
  kind: CallKind;
  outcome: string;
}

/** The words of the outcomes the engine itself reports. */
export const CALL_OUTCOMES = {
  /** The callee declined ("call:reject"). */
  rejected: 'call_rejected',
  /** Nobody answered within the ring time. */
  noAnswer: 'no_answer',
  /** The callee's last connection went while the call rang. */
  unavailable: 'user_offline',
  /** The connection failed, or the call could not be set up. */
  failed: 'call_failed',
} as const;

/** Why this side ended a call, as told to the peer and the server in the end event's `reason`. */
export type EndReason = 'no_answer' | 'failed' | 'closed';

export interface CallState {
  incoming: IncomingCall | null;
  active: ActiveCall | null;
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  microphoneOn: boolean;
  cameraOn: boolean;
  elapsedSeconds: number;
  error: string;
  /** The outcome of the call that just ended, while it is shown. */
  ended: EndedCall | null;
}

/** The state with no invitation and no call. */
export const IDLE_CALL_STATE: CallState = {
  incoming: null,
  active: null,
  localStream: null,
  remoteStream: null,
  microphoneOn: true,
  cameraOn: true,
  elapsedSeconds: 0,
  error: '',
  ended: null,
};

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
  /** Calls `listener` when the page is being closed or left; answers the function that stops it. */
  watchPageHide(listener: () => void): () => void;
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
