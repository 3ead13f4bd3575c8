// The call engine: at most one voice or video call of a direct chat, signalled over a realtime
// connection of its own and carried by one WebRTC peer connection. It holds the state the call window
// renders (getSnapshot/subscribe) and the operations its buttons call; the signalling events are
// handled in ./callSignalling and the media in ./mediaSession. Platform objects (signalling socket,
// media devices, peer connection, audio context, timers, notifications) come in as services.
import { dialogPeerId, NO_PEER_TEXT, type Dialog } from '../messaging/records';
import { createCallStore, type CallContext, type CallEnding } from './callContext';
import { createCallSignalling } from './callSignalling';
import {
  CALL_OUTCOMES,
  IDLE_CALL_STATE,
  type CallEngine,
  type CallEngineOptions,
  type CallKind,
  type CallSignalling,
  type EndedCall,
  type IncomingCall,
  MISSED_CALL_TEXT,
} from './callTypes';
import { createDeviceChoice } from './devices';
import { createMediaSession } from './mediaSession';
import { createTonePlayer, OUTGOING_RINGBACK } from './tones';
import { invitationTag } from './callSignalling';

export type {
  ActiveCall,
  CallEngine,
  CallEngineOptions,
  CallKind,
  CallNotification,
  CallServices,
  CallSignalling,
  CallState,
  EndedCall,
  EndReason,
  IncomingCall,
  PeerConnectionLike,
} from './callTypes';
export { formatCallDuration } from './duration';
export { CALL_OUTCOMES, MISSED_CALL_TEXT } from './callTypes';

export const RING_TIMEOUT_MS = 25_000;
export const DURATION_TICK_MS = 1000;
/** How long the window shows how a call ended before it closes. */
export const OUTCOME_SHOWN_MS = 2000;
/** How long a running call whose connection dropped may take to come back before it ends. */
export const RECOVERY_MS = 10_000;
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
  let recoveryTimer: unknown = null;
  let stopWatchingDevices: (() => void) | null = null;
  let stopWatchingPage: (() => void) | null = null;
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
    end: (how) => endCall(how),
    answered: () => clearRingTimer(),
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

  const clearRecovery = () => {
    if (recoveryTimer !== null) services.clearTimeout(recoveryTimer);
    recoveryTimer = null;
  };

  /**
   * A running call's connection dropped: the window says so, the caller renews the ICE session
   * (a new offer, relayed like the first), and the call ends only when it has not come back within
   * RECOVERY_MS. A connection that drops again while it is being brought back renews it once more.
   */
  const recover = () => {
    if (!store.state().reconnecting) store.update({ reconnecting: true });
    if (store.state().active?.outgoing) calls.restartIce();
    if (recoveryTimer !== null) return;
    recoveryTimer = services.setTimeout(() => {
      recoveryTimer = null;
      endCall({ tell: true, reason: 'failed', outcome: CALL_OUTCOMES.connectionLost });
    }, RECOVERY_MS);
  };

  const onConnectionState = (status: string) => {
    const call = store.state().active;
    if (status === 'connected') {
      tones.stop();
      clearRingTimer();
      clearRecovery();
      if (store.state().reconnecting) store.update({ reconnecting: false });
      if (call && call.status !== 'active') {
        store.update({ active: { ...call, status: 'active' }, elapsedSeconds: 0 });
        startDuration();
      }
    } else if ((status === 'disconnected' || status === 'failed') && call?.status === 'active') {
      recover();
    } else if (status === 'failed' || status === 'closed' || status === 'disconnected') {
      endCall({ tell: true, reason: 'failed', outcome: CALL_OUTCOMES.failed });
    }
  };

  const session = createMediaSession(context, {
    onCandidate: (candidate) => calls.sendCandidate(candidate),
    onConnectionState,
  });
  const calls = createCallSignalling(context, session);
  const devices = createDeviceChoice(context, session);

  function resetCall() {
    context.generation += 1;
    try {
      clearRingTimer();
      clearRecovery();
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
    // The device lists and the choice outlive the call.
    const { devices: lists, chosen } = store.state();
    store.update({ ...IDLE_CALL_STATE, devices: lists, chosen });
  }

  /** The end event that fits the state: a declined invitation, a cancelled ringing call, else an end. */
  function endCall(how: CallEnding) {
    const { incoming, active } = store.state();
    const reason = how.reason ? { reason: how.reason } : {};
    if (incoming) services.withdrawNotification(invitationTag(incoming.callId));
    if (how.tell && incoming && !active) {
      context.emit('call:reject', { chanel: `user:${incoming.fromUid}`, from: me, call_id: incoming.callId, ...reason });
    } else if (how.tell && active) {
      const event = active.outgoing && active.status === 'ringing' ? 'call:cancel' : 'call:end';
      context.emit(event, { chanel: `user:${active.peerId}`, from: me, call_id: active.callId, ...reason });
    }
    resetCall();
    const outcome = how.outcome;
    if (!outcome || disposed) return;
    if (outcome === CALL_OUTCOMES.missed && incoming && !active) notifyMissed(incoming);
    const call = active ?? incoming;
    const shown: EndedCall = {
      peerName: active?.peerName ?? incoming?.fromName ?? '',
      kind: call?.kind ?? 'audio',
      outcome,
    };
    store.update({ ended: shown });
    services.setTimeout(() => {
      if (store.state().ended === shown) store.update({ ended: null });
    }, OUTCOME_SHOWN_MS);
  }

  /**
   * The lasting trace of an invitation nobody answered here: a desktop notification with the caller's
   * name, whose click opens the chat with the caller when the list holds it.
   */
  function notifyMissed(invitation: IncomingCall) {
    const dialog = options.dialogs().find((d) => d.kind === 'direct' && dialogPeerId(d, me) === invitation.fromUid);
    try {
      services.notify({
        title: invitation.fromName || context.nameOf(invitation.fromUid) || 'QIR',
        body: MISSED_CALL_TEXT,
        tag: `missed-call:${invitation.callId}`,
        requireInteraction: false,
        payload: dialog ? { type: 'dialog', dialogId: dialog.id } : { type: 'call', peerId: invitation.fromUid },
      });
    } catch {
      // no notification; the call window says it
    }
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
      ended: null,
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
      endCall({ tell: true, reason: 'no_answer', outcome: CALL_OUTCOMES.noAnswer });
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
      services.withdrawNotification(invitationTag(invitation.callId));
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
    if (store.state().incoming) endCall({ tell: true });
  };

  const hangUp = () => {
    if (store.state().active) endCall({ tell: true });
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
    chooseDevice: devices.choose,
    refreshDevices: devices.refresh,
    probeMedia: session.probe,
    nameOf: context.nameOf,
    start() {
      if (disposed || signalling) return;
      signalling = services.openSignalling(me);
      for (const [event, handler] of calls.handlers) signalling.on(event, handler);
      // A window closing or left ends its call with the server rather than leaving the peer waiting.
      stopWatchingPage = services.watchPageHide(() => endCall({ tell: true, reason: 'closed' }));
      stopWatchingDevices = services.watchDevices(() => void devices.refresh());
    },
    dispose() {
      if (disposed) return;
      endCall({ tell: true, reason: 'closed' });
      disposed = true;
      stopWatchingPage?.();
      stopWatchingPage = null;
      stopWatchingDevices?.();
      stopWatchingDevices = null;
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
