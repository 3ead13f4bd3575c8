// Every way a call ends: what this side sends, the outcome the window is given to show (and for how
// long), that nothing stays captured or connected, and that a new call works right after.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CALL_OUTCOMES, OUTCOME_SHOWN_MS, RECOVERY_MS, RING_TIMEOUT_MS, type CallEngine } from './callEngine';
import type { FakeWorld } from './testing/fakes';
import { ME, PEER, settle, useCallEngine, type EngineRig } from './testing/engineRig';

const rig = useCallEngine();
let world: FakeWorld;
let engine: CallEngine;

beforeEach(() => {
  ({ world, engine } = rig);
});

/** Placed and ringing; accepted and offered but not connected; connected; ringing here; accepted here. */
type Start = 'placed' | 'offered' | 'running' | 'invited' | 'answering';

/** Brings the engine to `start` and answers the call id and the room of the peer. */
async function reach(start: Start, on: EngineRig): Promise<string> {
  if (start === 'placed') return on.placeCall('audio');
  if (start === 'running') return on.runningOutgoingCall();
  if (start === 'offered') {
    const callId = await on.placeCall('audio');
    on.world.signalling.deliver('call:accept', { call_id: callId });
    await settle();
    return callId;
  }
  if (start === 'invited') {
    on.invite();
    return 'c-1';
  }
  await on.acceptedIncomingCall();
  return 'c-1';
}

interface EndCase {
  name: string;
  start: Start;
  end(callId: string): void;
  /** The event this side sends, with the fields beyond chanel, from and call_id; null for none. */
  sends: [string, Record<string, unknown>] | null;
  outcome: string | null;
}

const deliver = (event: string, payload: Record<string, unknown>) => () => world.signalling.deliver(event, payload);

const CASES: EndCase[] = [
  { name: 'the caller hangs up while ringing', start: 'placed', end: () => engine.hangUp(), sends: ['call:cancel', {}], outcome: null },
  { name: 'the caller hangs up a running call', start: 'running', end: () => engine.hangUp(), sends: ['call:end', {}], outcome: null },
  { name: 'the callee hangs up while connecting', start: 'answering', end: () => engine.hangUp(), sends: ['call:end', {}], outcome: null },
  { name: 'the callee declines', start: 'invited', end: () => engine.rejectIncoming(), sends: ['call:reject', {}], outcome: null },
  {
    name: 'nobody answers in 25 s',
    start: 'placed',
    end: () => vi.advanceTimersByTime(RING_TIMEOUT_MS),
    sends: ['call:cancel', { reason: 'no_answer' }],
    outcome: CALL_OUTCOMES.noAnswer,
  },
  {
    name: 'the connection of a running call drops and does not come back in 10 s',
    start: 'running',
    end: () => {
      world.peer().reach('disconnected');
      vi.advanceTimersByTime(RECOVERY_MS);
    },
    sends: ['call:end', { reason: 'failed' }],
    outcome: CALL_OUTCOMES.connectionLost,
  },
  {
    name: 'the connection of a running call fails and does not come back in 10 s',
    start: 'running',
    end: () => {
      world.peer().reach('failed');
      vi.advanceTimersByTime(RECOVERY_MS);
    },
    sends: ['call:end', { reason: 'failed' }],
    outcome: CALL_OUTCOMES.connectionLost,
  },
  {
    name: 'the peer gives up bringing a dropped connection back',
    start: 'running',
    end: (callId) => {
      world.peer().reach('disconnected');
      deliver('call:end', { call_id: callId, reason: 'failed' })();
    },
    sends: null,
    outcome: CALL_OUTCOMES.connectionLost,
  },
  {
    name: "the callee's connection closes while connecting",
    start: 'answering',
    end: () => world.peer().reach('closed'),
    sends: ['call:end', { reason: 'failed' }],
    outcome: CALL_OUTCOMES.failed,
  },
  {
    name: "the caller's connection is lost before it came up",
    start: 'offered',
    end: () => world.peer().reach('disconnected'),
    sends: ['call:cancel', { reason: 'failed' }],
    outcome: CALL_OUTCOMES.failed,
  },
  {
    name: 'the window closes during a call',
    start: 'running',
    end: () => world.hidePage(),
    sends: ['call:end', { reason: 'closed' }],
    outcome: null,
  },
  {
    name: 'the window closes while an invitation rings',
    start: 'invited',
    end: () => world.hidePage(),
    sends: ['call:reject', { reason: 'closed' }],
    outcome: null,
  },
  {
    name: 'the callee declines the call placed here',
    start: 'placed',
    end: (callId) => deliver('call:reject', { call_id: callId })(),
    sends: null,
    outcome: CALL_OUTCOMES.rejected,
  },
  ...['busy', 'blocked', 'user_not_found', 'user_offline', 'calls_limit', 'bad_call_id'].map(
    (word): EndCase => ({
      name: `the server refuses the invitation as "${word}"`,
      start: 'placed',
      end: (callId) => deliver('call:update', { call_id: callId, state: 'ended', error: word })(),
      sends: null,
      outcome: word,
    }),
  ),
  {
    name: "the callee's last connection goes while it rings",
    start: 'placed',
    end: (callId) => deliver('call:update', { call_id: callId, state: 'ended' })(),
    sends: null,
    outcome: CALL_OUTCOMES.unavailable,
  },
  {
    name: 'the server answers a late acceptance "ended"',
    start: 'answering',
    end: () => deliver('call:update', { call_id: 'c-1', state: 'ended' })(),
    sends: null,
    outcome: CALL_OUTCOMES.failed,
  },
  {
    name: "the server ends a running call (the peer's last connection went)",
    start: 'running',
    end: (callId) => deliver('call:update', { call_id: callId, state: 'ended' })(),
    sends: null,
    outcome: CALL_OUTCOMES.connectionLost,
  },
  { name: 'the peer hangs up', start: 'running', end: (callId) => deliver('call:end', { call_id: callId })(), sends: null, outcome: null },
  {
    name: 'the caller gives up ringing',
    start: 'invited',
    end: () => deliver('call:cancel', { call_id: 'c-1' })(),
    sends: null,
    outcome: CALL_OUTCOMES.missed,
  },
  {
    name: 'the caller gives up ringing after 25 s',
    start: 'invited',
    end: () => deliver('call:cancel', { call_id: 'c-1', reason: 'no_answer' })(),
    sends: null,
    outcome: CALL_OUTCOMES.missed,
  },
  {
    name: "the server ends the invitation (ring time over, the caller's connection gone)",
    start: 'invited',
    end: () => deliver('call:update', { call_id: 'c-1', state: 'ended' })(),
    sends: null,
    outcome: CALL_OUTCOMES.missed,
  },
  {
    name: 'the caller hangs up while this side is accepting',
    start: 'invited',
    end: () => {
      void engine.acceptIncoming();
      deliver('call:end', { call_id: 'c-1' })();
    },
    sends: null,
    outcome: CALL_OUTCOMES.missed,
  },
  {
    name: 'another device of this user answers',
    start: 'invited',
    end: () => deliver('call:update', { call_id: 'c-1', state: 'ended', reason: 'answered_elsewhere' })(),
    sends: null,
    outcome: null,
  },
  {
    name: 'another device of this user declines',
    start: 'invited',
    end: () => deliver('call:update', { call_id: 'c-1', state: 'ended', reason: 'declined_elsewhere' })(),
    sends: null,
    outcome: null,
  },
];

describe('every end of a call', () => {
  it.each(CASES)('$name', async ({ start, end, sends, outcome }) => {
    const callId = await reach(start, rig);
    const before = world.signalling.sent.length;
    end(callId);
    await settle();

    // A dropped connection's renewal (a new offer) is not an end; only the call events are.
    const sent = world.signalling.sent.slice(before).filter((entry) => entry.event.startsWith('call:'));
    if (sends) {
      const [event, extra] = sends;
      expect(sent).toEqual([{ event, payload: { chanel: `user:${PEER}`, from: ME, call_id: callId, ...extra } }]);
    } else {
      expect(sent).toEqual([]);
    }
    const state = engine.getSnapshot();
    expect(state).toMatchObject({ incoming: null, active: null, localStream: null, remoteStream: null });
    expect(engine.canCall()).toBe(true);
    expect(world.peers.every((peer) => peer.closed)).toBe(true);
    expect(world.devices.streams.every((stream) => stream.allStopped())).toBe(true);

    if (outcome) {
      const calledHere = start === 'answering' || start === 'invited';
      expect(state.ended).toEqual({ peerName: calledHere ? 'Пётр' : 'Анна', kind: expect.any(String), outcome });
      vi.advanceTimersByTime(OUTCOME_SHOWN_MS - 1);
      expect(engine.getSnapshot().ended?.outcome).toBe(outcome);
      vi.advanceTimersByTime(1);
    }
    expect(engine.getSnapshot().ended).toBeNull();

    // A new call goes out, and a new invitation rings.
    const next = await rig.placeCall('audio');
    expect(world.signalling.last('call:invite')?.call_id).toBe(next);
    expect(engine.getSnapshot().active?.status).toBe('ringing');
    engine.hangUp();
    rig.invite({ call_id: 'c-2' });
    expect(engine.getSnapshot().incoming?.callId).toBe('c-2');
  });

  it('a new invitation or call replaces an outcome still shown', async () => {
    const callId = await rig.placeCall();
    world.signalling.deliver('call:reject', { call_id: callId });
    expect(engine.getSnapshot().ended?.outcome).toBe(CALL_OUTCOMES.rejected);
    rig.invite();
    expect(engine.getSnapshot()).toMatchObject({ ended: null, incoming: { callId: 'c-1' } });
    engine.rejectIncoming();

    const again = await rig.placeCall();
    world.signalling.deliver('call:update', { call_id: again, state: 'ended', error: 'busy' });
    await rig.placeCall();
    expect(engine.getSnapshot().ended).toBeNull();
    // The earlier outcome's timer does not touch what came after it.
    vi.advanceTimersByTime(OUTCOME_SHOWN_MS);
    expect(engine.getSnapshot().active?.status).toBe('ringing');
  });

  it('stops listening to the page when it ends', () => {
    expect(world.pageHideListeners.size).toBe(1);
    engine.dispose();
    expect(world.pageHideListeners.size).toBe(0);
  });
});

describe('an invitation that ends here', () => {
  const missed = (dialogId = '100') => ({
    title: 'Пётр',
    body: 'Пропущенный звонок',
    tag: 'missed-call:c-1',
    requireInteraction: false,
    payload: { type: 'dialog', dialogId },
  });

  it.each<[string, () => void | Promise<void>, boolean]>([
    ['the caller gives up', () => deliver('call:cancel', { call_id: 'c-1' })(), true],
    ['the server ends it unanswered', () => deliver('call:update', { call_id: 'c-1', state: 'ended' })(), true],
    ['it is declined here', () => engine.rejectIncoming(), false],
    ['it is accepted here', () => engine.acceptIncoming(), false],
    ['another device answers', () => deliver('call:update', { call_id: 'c-1', state: 'ended', reason: 'answered_elsewhere' })(), false],
    ['the window closes', () => world.hidePage(), false],
  ])('withdraws the invitation notification when %s; a missed call leaves its own', async (_name, end, isMissed) => {
    world.attended = false;
    rig.invite({ meta: { kind: 'audio', fromName: 'Пётр' } });
    expect(world.notifications.map((n) => [n.tag, n.body])).toEqual([['call:c-1', 'Входящий аудиозвонок']]);

    await end();
    await settle();
    expect(world.withdrawn).toEqual(['call:c-1']);
    expect(world.notifications.slice(1)).toEqual(isMissed ? [missed()] : []);
    expect(engine.getSnapshot().ended?.outcome ?? null).toBe(isMissed ? CALL_OUTCOMES.missed : null);
  });

  it('leaves a missed-call notification also while the window was looked at, opening the caller by id when no chat is listed', () => {
    rig.setDialogs([]);
    rig.invite({ meta: { kind: 'video', fromName: 'Пётр' } });
    expect(world.notifications).toEqual([]);
    deliver('call:cancel', { call_id: 'c-1' })();
    expect(world.notifications).toEqual([{ ...missed(), payload: { type: 'call', peerId: PEER } }]);
  });
});
