// The call engine: at most one voice or video call of a direct chat, signalled over a realtime
// connection of its own and carried by one WebRTC peer connection. It holds the state the call window
// renders (getSnapshot/subscribe) and the operations its buttons call; the signalling events are
// handled in ./callSignalling and the media in ./mediaSession. Platform objects (signalling socket,
// media devices, peer connection, audio context, timers, notifications) come in as services.
import { dialogPeerId, NO_PEER_TEXT, type Dialog } from '../messaging/records';
import { createCallStore, type CallContext } from './callContext';
import { createCallSignalling } from './callSignalling';
import { IDLE_CALL_STATE, type CallEngine, type CallEngineOptions, type CallKind, type CallSignalling } from './callTypes';
import { createMediaSession } from './mediaSession';
import { createTonePlayer, OUTGOING_RINGBACK } from './tones';

export type {
  ActiveCall,
  CallEngine,
  CallEngineOptions,
  CallKind,
  CallNotification,
  CallServices,
  CallSignalling,
  CallState,
  IncomingCall,
  PeerConnectionLike,
} from './callTypes';
export { formatCallDuration } from './duration';

export const RING_TIMEOUT_MS = 25_000;
export const DURATION_TICK_MS = 1000;
/** The invitation's `fromName`: a fixed text, not the user's name. */
export const INVITE_FROM_NAME = 'QIR Desktop';
export const NOT_DIRECT_TEXT = 'Звонки в Kesta пока доступны только для direct-чатов.';
export { NO_PEER_TEXT };

export function createCallEngine(options: CallEngineOptions): CallEngine {
  const me = String(options.userId);
  const services = options.services;
  const store = createCallStore();
  let signalling: CallSignalling | null = null;
  let accepting = false;
  let ringTimer: unknown = null;
  let durationTimer: unknown = null;
  let disposed = false;

  const hasCall = () => store.state().incoming !== null || store.state().active !== null;

  const context: CallContext = {
    me,
    ownRoom: `user:${me}`,
    services,
    tones: createTonePlayer(() => services.createAudioContext(), services),
    store,
    callId: '',
    peerId: '',
    generation: 0,
    hasCall,
    nameOf(userId) {
      const dialog = options.dialogs().find((d) => d.kind === 'direct' && dialogPeerId(d, me) === String(userId));
      return dialog?.title || `ID ${userId}`;
    },
    emit(event, payload) {
      if (!disposed) signalling?.emit(event, payload);
    },
    reset: () => resetCall(),
  };
  const { tones } = context;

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
      store.update({ elapsedSeconds: Math.max(0, Math.floor((services.now() - started) / 1000)) });
    }, DURATION_TICK_MS);
  };

  const onConnectionState = (status: string) => {
    if (status === 'connected') {
      tones.stop();
      clearRingTimer();
      const call = store.state().active;
      if (call && call.status !== 'active') {
        store.update({ active: { ...call, status: 'active' }, elapsedSeconds: 0 });
        startDuration();
      }
    } else if (status === 'failed' || status === 'closed' || status === 'disconnected') {
      resetCall();
    }
  };

  const session = createMediaSession(context, {
    onCandidate: (candidate) => calls.sendCandidate(candidate),
    onConnectionState,
  });
  const calls = createCallSignalling(context, session);

  function resetCall() {
    context.generation += 1;
    try {
      clearRingTimer();
      stopDuration();
      tones.stop();
    } catch {
      // ignored: the reset goes on
    }
    session.close();
    context.callId = '';
    context.peerId = '';
    calls.reset();
    accepting = false;
    store.update({ ...IDLE_CALL_STATE });
  }

  const startDirectCall = async (dialog: Dialog, kind: CallKind): Promise<void> => {
    if (dialog.kind !== 'direct') throw new Error(NOT_DIRECT_TEXT);
    if (disposed || !signalling || hasCall()) return;
    if (!(await session.probe(kind))) return;
    // An invitation may have come in, or another call started, while the devices were asked.
    if (disposed || hasCall()) return;
    const peerId = dialogPeerId(dialog, me);
    if (!peerId) throw new Error(NO_PEER_TEXT);
    const callId = `${me}-${peerId}-${services.now()}`;
    context.callId = callId;
    context.peerId = peerId;
    store.update({
      active: { peerId, peerName: dialog.title || context.nameOf(peerId), kind, callId, outgoing: true, status: 'ringing' },
    });
    tones.play(OUTGOING_RINGBACK);
    context.emit('call:invite', {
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
    const invitation = store.state().incoming;
    if (!invitation || accepting) return;
    accepting = true;
    try {
      if (!(await session.probe(invitation.kind))) return;
      if (store.state().incoming !== invitation) return;
      tones.stop();
      context.callId = invitation.callId;
      context.peerId = invitation.fromUid;
      const started = context.generation;
      try {
        await session.ensureConnection(invitation.fromUid, invitation.kind);
      } catch (failure) {
        // The invitation stays with its buttons; nothing is sent.
        session.showFailure(failure, invitation.kind, started);
        return;
      }
      if (store.state().incoming !== invitation) return;
      store.update({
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
      context.emit('call:accept', { chanel: `user:${invitation.fromUid}`, from: me, call_id: invitation.callId });
    } finally {
      const state = store.state();
      if (state.incoming === invitation || state.active?.callId === invitation.callId) accepting = false;
    }
  };

  const rejectIncoming = () => {
    const invitation = store.state().incoming;
    if (!invitation) return;
    tones.stop();
    context.emit('call:reject', { chanel: `user:${invitation.fromUid}`, from: me, call_id: invitation.callId });
    resetCall();
  };

  const hangUp = () => {
    const call = store.state().active;
    if (!call) return;
    const event = call.outgoing && call.status === 'ringing' ? 'call:cancel' : 'call:end';
    context.emit(event, { chanel: `user:${call.peerId}`, from: me, call_id: call.callId });
    resetCall();
  };

  return {
    getSnapshot: store.state,
    subscribe: store.subscribe,
    canCall: () => !hasCall(),
    activeCall: () => store.state().active,
    startDirectCall,
    acceptIncoming,
    rejectIncoming,
    hangUp,
    toggleMicrophone: session.toggleMicrophone,
    toggleCamera: session.toggleCamera,
    probeMedia: session.probe,
    nameOf: context.nameOf,
    start() {
      if (disposed || signalling) return;
      signalling = services.openSignalling(me);
      for (const [event, handler] of calls.handlers) signalling.on(event, handler);
    },
    dispose() {
      if (disposed) return;
      if (store.state().incoming) rejectIncoming();
      else if (store.state().active) hangUp();
      resetCall();
      disposed = true;
      if (signalling) {
        for (const [event, handler] of calls.handlers) signalling.off(event, handler);
        signalling.close();
        signalling = null;
      }
      tones.close();
      store.clear();
    },
  };
}
