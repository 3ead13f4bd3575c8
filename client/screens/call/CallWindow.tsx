// The call window: a modal panel over the workspace while an invitation rings here or a call is
// placed, connecting or running, and for a moment after a call ended, saying how. It renders the
// engine's state and calls its operations; it keeps no state of its own. The backdrop does not close
// it: it goes when the call state ends.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Mic, MicOff, Phone, PhoneOff, Settings2, Video, VideoOff } from 'lucide-react';
import { formatCallDuration } from '../../calls/duration';
import type { CallEngine, CallState } from '../../calls/callEngine';
import { useLayer } from '../components/useLayer';
import { callOutcomeText, failureText } from '../failureText';
import { DevicePanel, DEVICES_BUTTON_TEXT, useSpeaker } from './DevicePanel';
import { useSnapshot } from '../viewModel';
import './call.css';

/** Shown for a failure that carries no text of its own for the user. */
export const CALL_FAILED_TEXT = 'Не удалось начать звонок.';
/** The status line while a dropped connection is being brought back. */
export const RECONNECTING_TEXT = 'Восстанавливаем соединение…';
/** The camera button of a video call going on without this side's camera. */
export const NO_CAMERA_BUTTON_TEXT = 'Камера недоступна';

export type CallWindowEngine = Pick<
  CallEngine,
  | 'getSnapshot'
  | 'subscribe'
  | 'acceptIncoming'
  | 'rejectIncoming'
  | 'hangUp'
  | 'toggleMicrophone'
  | 'toggleCamera'
  | 'chooseDevice'
  | 'refreshDevices'
>;

type ShownCall = Pick<CallState, 'incoming' | 'active' | 'ended'>;

/** The caller's or callee's name: the invitation's, else the call's, else the ended call's, else "Звонок". */
export function callName(state: ShownCall): string {
  return state.incoming?.fromName || state.active?.peerName || state.ended?.peerName || 'Звонок';
}

/** The status line: the invitation's kind, the running time, "Соединяем…", or how the call ended. */
export function callStatusText(state: ShownCall & Pick<CallState, 'elapsedSeconds' | 'reconnecting'>): string {
  if (state.incoming) return state.incoming.kind === 'video' ? 'Видеозвонок' : 'Аудиозвонок';
  if (state.active && state.reconnecting) return RECONNECTING_TEXT;
  if (state.active?.status === 'active') return formatCallDuration(state.elapsedSeconds);
  if (!state.active && state.ended) return callOutcomeText(state.ended.outcome);
  return 'Соединяем…';
}

/** The initial of the compact layout. */
export function callInitial(state: ShownCall): string {
  const name = state.incoming?.fromName || state.active?.peerName || state.ended?.peerName || 'U';
  return (Array.from(name)[0] ?? 'U').toUpperCase();
}

/** Binds a stream to a media element whenever it changes, and starts playback (a refusal is ignored). */
function useStream<E extends HTMLMediaElement>(stream: MediaStream | null) {
  const ref = useRef<E>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    if (element.srcObject !== stream) element.srcObject = stream;
    if (stream) {
      try {
        // Some media elements (older engines, test doubles) answer play() with no promise.
        const playing = element.play() as Promise<void> | undefined;
        playing?.catch(() => undefined);
      } catch {
        // playback refused: the element stays bound
      }
    }
    return () => {
      if (element.srcObject === stream) element.srcObject = null;
    };
  }, [stream]);
  return ref;
}

type Speaker = Pick<CallState, 'chosen' | 'devices'>;

function StreamVideo({ stream, className, muted }: { stream: MediaStream | null; className: string; muted?: boolean }) {
  const ref = useStream<HTMLVideoElement>(stream);
  return <video ref={ref} className={className} autoPlay playsInline muted={muted} />;
}

const WAITING_FOR_VIDEO_TEXT = 'Ждём подключение видео…';

/**
 * The remote video, with its sound on the chosen speaker. The waiting text covers it until a picture
 * arrives: a peer whose camera could not be opened sends sound only.
 */
function RemoteVideo({ stream, speaker }: { stream: MediaStream | null; speaker: Speaker }) {
  const ref = useStream<HTMLVideoElement>(stream);
  useSpeaker(ref, speaker.chosen.speaker, speaker.devices.speakers);
  const [picture, setPicture] = useState(false);
  useEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    const look = () => setPicture(element.videoWidth > 0);
    look();
    element.addEventListener('resize', look);
    element.addEventListener('loadeddata', look);
    return () => {
      element.removeEventListener('resize', look);
      element.removeEventListener('loadeddata', look);
    };
  }, [ref, stream]);
  return (
    <>
      <video ref={ref} className="qir-call__remote" autoPlay playsInline data-testid="call-remote-video" />
      {!picture && <div className="qir-call__waiting">{WAITING_FOR_VIDEO_TEXT}</div>}
    </>
  );
}

function StreamAudio({ stream, speaker }: { stream: MediaStream | null; speaker: Speaker }) {
  const ref = useStream<HTMLAudioElement>(stream);
  useSpeaker(ref, speaker.chosen.speaker, speaker.devices.speakers);
  return <audio ref={ref} className="qir-call__audio" autoPlay data-testid="call-remote-audio" />;
}

/**
 * The in-call shortcut a key press stands for: Ctrl+D the microphone, Ctrl+E the camera, by physical
 * key so that they work in any keyboard layout.
 */
export function callShortcut(event: Pick<globalThis.KeyboardEvent, 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return null;
  if (event.code === 'KeyD') return 'microphone';
  if (event.code === 'KeyE') return 'camera';
  return null;
}

interface RoundButtonProps {
  title: string;
  /** The key combination that presses it, announced to assistive technology. */
  shortcut?: string;
  tone: 'red' | 'green' | 'device' | 'off';
  onClick(): void;
  children: ReactNode;
  testId: string;
  disabled?: boolean;
  /** For a button that opens a panel: whether it is open. */
  expanded?: boolean;
}

function RoundButton({ title, shortcut, tone, onClick, children, testId, disabled, expanded }: RoundButtonProps) {
  return (
    <button
      type="button"
      className={`qir-call__button qir-call__button--${tone}`}
      title={title}
      aria-label={title}
      aria-keyshortcuts={shortcut}
      aria-expanded={expanded}
      disabled={disabled}
      onClick={onClick}
      data-testid={testId}
    >
      {children}
    </button>
  );
}

const ICON = { size: 24, strokeWidth: 2, 'aria-hidden': true } as const;

interface ControlsProps {
  engine: CallWindowEngine;
  state: CallState;
  devicesOpen: boolean;
  toggleDevices(): void;
}

function Controls({ engine, state, devicesOpen, toggleDevices }: ControlsProps) {
  if (state.incoming) {
    const video = state.incoming.kind === 'video';
    return (
      <div className="qir-call__controls">
        <RoundButton title="Отклонить" tone="red" onClick={() => engine.rejectIncoming()} testId="call-decline">
          <PhoneOff {...ICON} />
        </RoundButton>
        <RoundButton
          title={video ? 'Принять видеозвонок' : 'Принять звонок'}
          tone="green"
          onClick={() => void engine.acceptIncoming()}
          testId="call-accept"
        >
          {video ? <Video {...ICON} /> : <Phone {...ICON} />}
        </RoundButton>
      </div>
    );
  }
  // A call that ended only says how; the window closes by itself.
  if (!state.active) return null;
  const video = state.active.kind === 'video';
  // A video call going on without this side's camera has no camera to switch.
  const noCamera = state.localStream !== null && state.localStream.getVideoTracks().length === 0;
  return (
    <div className="qir-call__controls">
      <RoundButton
        title={state.microphoneOn ? 'Выключить микрофон' : 'Включить микрофон'}
        shortcut="Control+D"
        tone={state.microphoneOn ? 'device' : 'off'}
        onClick={() => engine.toggleMicrophone()}
        testId="call-microphone"
      >
        {state.microphoneOn ? <Mic {...ICON} /> : <MicOff {...ICON} />}
      </RoundButton>
      {video && (
        <RoundButton
          title={noCamera ? NO_CAMERA_BUTTON_TEXT : state.cameraOn ? 'Выключить камеру' : 'Включить камеру'}
          shortcut={noCamera ? undefined : 'Control+E'}
          tone={state.cameraOn ? 'device' : 'off'}
          onClick={() => engine.toggleCamera()}
          testId="call-camera"
          disabled={noCamera}
        >
          {state.cameraOn ? <Video {...ICON} /> : <VideoOff {...ICON} />}
        </RoundButton>
      )}
      <RoundButton title={DEVICES_BUTTON_TEXT} tone="device" onClick={toggleDevices} testId="call-devices-button" expanded={devicesOpen}>
        <Settings2 {...ICON} />
      </RoundButton>
      <RoundButton title="Завершить звонок" tone="red" onClick={() => engine.hangUp()} testId="call-hang-up">
        <PhoneOff {...ICON} />
      </RoundButton>
    </div>
  );
}

/** How the call goes on, when it goes on in a lesser way (without this side's camera). */
function NoticeText({ notice }: { notice: string }) {
  if (!notice) return null;
  return (
    <p className="qir-call__notice" role="status" data-testid="call-notice">
      {notice}
    </p>
  );
}

/** The call's failure, as the user may read it. */
function ErrorText({ error }: { error: string }) {
  if (!error) return null;
  return (
    <p className="qir-call__error" role="alert">
      {failureText(error, CALL_FAILED_TEXT)}
    </p>
  );
}

export function CallWindow({ engine }: { engine: CallWindowEngine }) {
  const state = useSnapshot(engine);
  const open = state.incoming !== null || state.active !== null || state.ended !== null;
  const ringing = state.incoming !== null;
  const inCall = state.active !== null;
  const video = state.active?.kind === 'video';
  const panelRef = useRef<HTMLElement>(null);
  // Presentational: whether the device lists are shown.
  const [devicesOpen, setDevicesOpen] = useState(false);
  useEffect(() => {
    if (!inCall) setDevicesOpen(false);
  }, [inCall]);
  const toggleDevices = () => {
    if (!devicesOpen) void engine.refreshDevices();
    setDevicesOpen(!devicesOpen);
  };
  // Esc declines an invitation; it never reaches the layers underneath while the window covers them.
  useLayer(open, () => {
    if (engine.getSnapshot().incoming) engine.rejectIncoming();
  });

  // The focus comes back, after the call, to where it was before the window opened.
  useEffect(() => {
    if (!open) return undefined;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, [open]);

  // An invitation puts the focus on «Принять»; anything else on the panel.
  useEffect(() => {
    if (!open) return;
    const accept = ringing ? panelRef.current?.querySelector<HTMLElement>('[data-testid="call-accept"]') : null;
    (accept ?? panelRef.current)?.focus();
  }, [open, ringing]);

  // Ctrl+D and Ctrl+E work wherever the focus is while a call is on.
  useEffect(() => {
    if (!inCall) return undefined;
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      const shortcut = callShortcut(event);
      if (!shortcut || (shortcut === 'camera' && !video)) return;
      event.preventDefault();
      if (shortcut === 'microphone') engine.toggleMicrophone();
      else engine.toggleCamera();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [engine, inCall, video]);

  if (!open) return null;

  // Tab stays among the window's buttons while it covers the workspace.
  const keepFocusInside = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || !panelRef.current) return;
    const buttons = Array.from(panelRef.current.querySelectorAll<HTMLElement>('button:not([disabled])'));
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : at === buttons.length - 1 ? 0 : at + 1;
    event.preventDefault();
    buttons[next].focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    // Enter accepts an invitation, unless the focus is on «Отклонить», which Enter presses.
    if (event.key === 'Enter' && ringing) {
      const target = event.target as HTMLElement;
      if (target.dataset?.testid === 'call-decline') return;
      event.preventDefault();
      void engine.acceptIncoming();
      return;
    }
    keepFocusInside(event);
  };

  const controls = <Controls engine={engine} state={state} devicesOpen={devicesOpen} toggleDevices={toggleDevices} />;
  const devicePanel =
    devicesOpen && inCall ? <DevicePanel state={state} choose={(role, id) => void engine.chooseDevice(role, id)} /> : null;
  const showsOwnVideo = state.localStream !== null && state.localStream.getVideoTracks().length > 0;
  const name = callName(state);
  const status = callStatusText(state);
  const videoLayout = !state.incoming && state.active?.kind === 'video';

  return (
    <div
      className="qir-call"
      data-testid="call-layer"
      data-layout={videoLayout ? 'video' : 'compact'}
      data-outcome={!state.incoming && !state.active ? state.ended?.outcome : undefined}
    >
      <div className="qir-call__backdrop" data-testid="call-backdrop" aria-hidden="true" />
      <section
        ref={panelRef}
        className={`qir-call__panel qir-call__panel--${videoLayout ? 'video' : 'compact'}`}
        role="dialog"
        aria-modal="true"
        aria-label={`${name}: ${status}`}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {videoLayout ? (
          <>
            <div className="qir-call__stage">
              {state.remoteStream ? (
                <RemoteVideo stream={state.remoteStream} speaker={state} />
              ) : (
                <div className="qir-call__waiting">{WAITING_FOR_VIDEO_TEXT}</div>
              )}
              <div className="qir-call__shade" />
              <div className="qir-call__card">
                <div className="qir-call__card-name">{name}</div>
                <div className="qir-call__card-status" data-testid="call-status">
                  {status}
                </div>
                <ErrorText error={state.error} />
                <NoticeText notice={state.notice} />
              </div>
              {showsOwnVideo && <StreamVideo stream={state.localStream} className="qir-call__local" muted />}
            </div>
            <div className="qir-call__bar">
              {devicePanel}
              {controls}
            </div>
          </>
        ) : (
          <div className="qir-call__compact">
            <div className="qir-call__initial" aria-hidden="true">
              {callInitial(state)}
            </div>
            <div className="qir-call__name">{name}</div>
            <div className="qir-call__status" data-testid="call-status">
              {status}
            </div>
            <ErrorText error={state.error} />
            <NoticeText notice={state.notice} />
            <StreamAudio stream={state.remoteStream} speaker={state} />
            {devicePanel}
            {controls}
          </div>
        )}
      </section>
    </div>
  );
}
