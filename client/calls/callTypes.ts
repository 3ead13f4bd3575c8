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
  /** A running call's connection dropped and did not come back within the recovery time. */
  connectionLost: 'connection_lost',
  /** An invitation here ended before it was answered (the caller gave up, or nobody answered). */
  missed: 'missed_call',
} as const;

/** What the callee of a missed call reads, in the call window and in the desktop notification. */
export const MISSED_CALL_TEXT = 'Пропущенный звонок';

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
  /** The running call's connection dropped; it is being brought back. */
  reconnecting: boolean;
  /** A note on how the call goes on (a video call without this side's camera); empty when none. */
  notice: string;
  /** The microphones, cameras and speakers to choose from. */
  devices: DeviceLists;
  /** The devices chosen in this workspace; empty ids mean the system's default. */
  chosen: DeviceChoice;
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
  reconnecting: false,
  notice: '',
  devices: { microphones: [], cameras: [], speakers: [] },
  chosen: { microphone: '', camera: '', speaker: '' },
};

/** A device as the choice offers it: its id and a name to show. */
export interface DeviceOption {
  id: string;
  label: string;
}

export interface DeviceLists {
  microphones: readonly DeviceOption[];
  cameras: readonly DeviceOption[];
  speakers: readonly DeviceOption[];
}

export type DeviceRole = 'microphone' | 'camera' | 'speaker';

export type DeviceChoice = Readonly<Record<DeviceRole, string>>;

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
  ontrack: ((event: { streams: readonly MediaStream[]; track?: MediaStreamTrack }) => void) | null;
  onicecandidate: ((event: { candidate: { toJSON(): unknown } | null }) => void) | null;
  onconnectionstatechange: (() => void) | null;
  addTrack(track: MediaStreamTrack, stream: MediaStream): RtpSenderLike;
  /** A media line with no track of this side yet (a video call without a camera still receives video). */
  addTransceiver(kind: 'audio' | 'video', init: { direction: RTCRtpTransceiverDirection; streams?: MediaStream[] }): TransceiverLike;
  getTransceivers(): readonly TransceiverLike[];
  createOffer(options?: RTCOfferOptions): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void>;
  close(): void;
}

/** The part of RTCRtpSender the engine uses: swapping a device's track without a new offer. */
export interface RtpSenderLike {
  readonly track: MediaStreamTrack | null;
  replaceTrack(track: MediaStreamTrack | null): Promise<void>;
}

/** The part of RTCRtpTransceiver the engine uses. */
export interface TransceiverLike {
  /** Null until the transceiver is tied to a media line of a description. */
  readonly mid: string | null;
  readonly sender: RtpSenderLike;
  readonly receiver: { readonly track: MediaStreamTrack };
  direction: RTCRtpTransceiverDirection;
}

export interface CallNotification {
  title: string;
  body: string;
  tag: string;
  /** Stays until the user acts on it. */
  requireInteraction: boolean;
  /** An invitation's click only brings the window forward; a missed call's opens the chat with the caller. */
  payload: { type: 'call'; peerId: string } | { type: 'dialog'; dialogId: string };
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
  /** Raises a desktop notification (an invitation, a missed call). */
  notify(notification: CallNotification): void;
  /** Takes the notification with that tag off the screen, when one is shown. */
  withdrawNotification(tag: string): void;
  /** Calls `listener` when a device is plugged in or removed; answers the function that stops it. */
  watchDevices(listener: () => void): () => void;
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
  /** Chooses a device for this and later calls: a running call switches to it at once. */
  chooseDevice(role: DeviceRole, id: string): Promise<void>;
  /** Reads the device lists again (the device panel opens, a device came or went). */
  refreshDevices(): Promise<void>;
  probeMedia(kind: CallKind): Promise<boolean>;
  nameOf(userId: string): string;
  /** Opens the signalling connection and begins to listen; creating the engine has no effects. */
  start(): void;
  /** Ends a ringing or running call (telling the peer), then closes the connection and the tones. */
  dispose(): void;
}
