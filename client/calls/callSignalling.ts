// The call's signalling events: what arrives (invitations, acceptances, updates, ends, offers,
// answers, ICE candidates) and the offer and candidates this side sends. Each handler checks that an
// event belongs to the call on here before it acts.
import { asObject, textOrNull } from '../messaging/wire';
import type { CallContext } from './callContext';
import { CALL_OUTCOMES, type ActiveCall } from './callTypes';
import { CallOvertaken, type MediaSession } from './mediaSession';
import { mediaErrorText, type CallKind } from './media';
import { INCOMING_RING } from './tones';

export type SignallingHandler = (payload?: unknown) => void;

export interface CallSignallingHandlers {
  /** Every event listened to, with its handler. */
  readonly handlers: readonly (readonly [string, SignallingHandler])[];
  /** Sends one of this side's ICE candidates to the peer under the call id. */
  sendCandidate(candidate: unknown): void;
  /** The caller renews the ICE session of a running call whose connection dropped: a new offer. */
  restartIce(): void;
  /** Forgets an offer under way (a reset drops its result anyway). */
  reset(): void;
}

/** The tag of an invitation's desktop notification, by which it is withdrawn. */
export function invitationTag(callId: string): string {
  return `call:${callId}`;
}

/** The server's word that another device of this user answered or declined the invitation. */
const ELSEWHERE = new Set(['answered_elsewhere', 'declined_elsewhere']);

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

export function createCallSignalling(context: CallContext, session: MediaSession): CallSignallingHandlers {
  const { me, ownRoom, services, store, tones } = context;
  let offering = false;

  const offerIfCaller = async (iceRestart = false) => {
    const call = store.state().active;
    if (!call || !call.outgoing || offering) return;
    offering = true;
    const started = context.generation;
    try {
      const connection = await session.ensureConnection(call.peerId, call.kind);
      const offer = await connection.createOffer(iceRestart ? { iceRestart: true } : undefined);
      await connection.setLocalDescription(offer);
      if (started !== context.generation) return;
      context.emit('webrtc:offer', {
        chanel: `user:${call.peerId}`,
        fromUid: me,
        kind: call.kind,
        sdp: plainDescription(connection.localDescription ?? offer),
        call_id: call.callId,
      });
    } catch (failure) {
      // A renewal that fails leaves the recovery time to decide.
      if (iceRestart || failure instanceof CallOvertaken || started !== context.generation) return;
      // No offer goes out, and the ring time no longer runs: the call ends here, saying why.
      context.end({ tell: true, reason: 'failed', outcome: mediaErrorText(failure, call.kind) });
    } finally {
      if (started === context.generation) offering = false;
    }
  };

  const onInvite = (raw?: unknown) => {
    const payload = asObject(raw);
    if (payload.chanel !== ownRoom || context.hasCall()) return;
    const caller = textOrNull(payload.from) ?? textOrNull(payload.fromUid) ?? textOrNull(payload.sender_id);
    if (!caller) return;
    const meta = asObject(payload.meta);
    const kind: CallKind = meta.kind === 'video' ? 'video' : 'audio';
    const callId = textOrNull(payload.call_id) ?? `${caller}-${services.now()}`;
    const givenName = textOrNull(meta.fromName);
    const fromName = givenName ?? context.nameOf(caller);
    // A media error left from an earlier attempt does not belong to this invitation.
    store.update({ incoming: { fromUid: caller, fromName, kind, callId }, error: '', ended: null });
    tones.play(INCOMING_RING);
    if (!services.windowAttended()) {
      try {
        services.notify({
          title: givenName ?? (context.nameOf(caller) || 'QIR'),
          body: kind === 'video' ? 'Входящий видеозвонок' : 'Входящий аудиозвонок',
          tag: invitationTag(callId),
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
    const call = store.state().active;
    if (!call || !call.outgoing || !context.callId || text(payload.call_id) !== call.callId) return;
    tones.stop();
    context.answered();
    void offerIfCaller();
  };

  const onUpdate = (raw?: unknown) => {
    const payload = asObject(raw);
    const given = text(payload.call_id);
    // While an invitation rings, its id is the one an update must name.
    const known = context.callId || store.state().incoming?.callId || '';
    if (given && known && given !== known) return;
    if (!context.callId && given && context.hasCall()) context.callId = given;
    if (payload.state === 'active') {
      if (!context.hasCall()) return;
      tones.stop();
      const call = store.state().active;
      if (call && call.outgoing && call.status === 'ringing') {
        context.answered();
        void offerIfCaller();
      }
    } else if (payload.state === 'ended') {
      if (context.hasCall()) context.end({ tell: false, outcome: endedOutcome(store.state().active, payload) });
    }
  };

  /** What a call that ends by the server's word says: a refusal's word, else why it could not go on. */
  const endedOutcome = (call: ActiveCall | null, payload: Record<string, unknown>): string | undefined => {
    // An invitation answered or declined on another device just stops ringing; else it was missed
    // (nobody answered in the ring time, or the caller's connection went).
    if (!call) return ELSEWHERE.has(text(payload.reason)) ? undefined : CALL_OUTCOMES.missed;
    const word = textOrNull(payload.error);
    if (word) return word;
    // A running call the server ends lost its peer (its last connection went).
    if (store.state().reconnecting || call.status === 'active') return CALL_OUTCOMES.connectionLost;
    return call.outgoing && call.status === 'ringing' ? CALL_OUTCOMES.unavailable : CALL_OUTCOMES.failed;
  };

  const onFinished = (event: string) => (raw?: unknown) => {
    const payload = asObject(raw);
    const given = text(payload.call_id);
    if (!given) return;
    if (given !== context.callId && given !== store.state().incoming?.callId) return;
    const { active: call, incoming, reconnecting } = store.state();
    let outcome: string | undefined;
    if (event === 'call:reject' && call?.outgoing === true) outcome = CALL_OUTCOMES.rejected;
    // The caller gave up (or its window went) before this side answered.
    else if (incoming && !call) outcome = CALL_OUTCOMES.missed;
    // The peer's side gave up bringing the dropped connection back.
    else if (reconnecting && text(payload.reason) === 'failed') outcome = CALL_OUTCOMES.connectionLost;
    context.end({ tell: false, outcome });
  };

  const onOffer = (raw?: unknown) => {
    const payload = asObject(raw);
    const call = store.state().active;
    const sender = textOrNull(payload.fromUid) ?? textOrNull(payload.from);
    const given = text(payload.call_id);
    if (payload.chanel !== ownRoom || !call || call.outgoing || sender !== call.peerId) return;
    if (given && given !== context.callId) return;
    const connection = session.connection();
    const description = readDescription(payload.sdp, 'offer');
    if (!connection || !description) return;
    const started = context.generation;
    // The remote description is set before anything is awaited, so candidates arriving meanwhile
    // queue behind it on the connection.
    const answering = connection
      .setRemoteDescription(description)
      .then(() => {
        session.remoteOfferTaken();
        return connection.createAnswer();
      })
      .then(async (answer) => {
        await connection.setLocalDescription(answer);
        if (started !== context.generation || connection !== session.connection()) return;
        context.emit('webrtc:answer', {
          chanel: `user:${sender}`,
          fromUid: me,
          sdp: plainDescription(connection.localDescription ?? answer),
          call_id: context.callId,
        });
      });
    answering.catch(() => undefined);
  };

  const onAnswer = (raw?: unknown) => {
    const payload = asObject(raw);
    const connection = session.connection();
    if (!connection || !context.callId || text(payload.call_id) !== context.callId) return;
    const description = readDescription(payload.sdp, 'answer');
    if (description) connection.setRemoteDescription(description).catch(() => undefined);
  };

  const onIce = (raw?: unknown) => {
    const payload = asObject(raw);
    const connection = session.connection();
    if (!connection || !context.callId || text(payload.call_id) !== context.callId) return;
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

  return {
    handlers: [
      ['call:invite', onInvite],
      ['call:update', onUpdate],
      ['call:accept', onAccept],
      ['call:reject', onFinished('call:reject')],
      ['call:end', onFinished('call:end')],
      ['call:cancel', onFinished('call:cancel')],
      ['webrtc:offer', onOffer],
      ['webrtc:answer', onAnswer],
      ['webrtc:ice', onIce],
    ],
    restartIce() {
      void offerIfCaller(true);
    },
    sendCandidate(candidate) {
      if (!context.callId) return;
      context.emit('webrtc:ice', { chanel: `user:${context.peerId}`, fromUid: me, candidate, call_id: context.callId });
    },
    reset() {
      offering = false;
    },
  };
}
