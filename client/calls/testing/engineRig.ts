// A started call engine over a fake world around every test of a file, with the steps the engine's
// tests share: an invitation arriving, a call placed, a call running, an invitation accepted.
import { afterEach, beforeEach, vi } from 'vitest';
import type { Dialog } from '../../messaging/records';
import { makeDialog } from '../../testing/testFixtures';
import { createCallEngine, type CallEngine } from '../callEngine';
import { fakeWorld, type FakeWorld } from './fakes';

export const ME = '7';
export const PEER = '42';
export const T0 = Date.UTC(2026, 0, 5, 12, 0, 0);

/** The direct chat of ME with PEER, titled "Анна". */
export function directDialog(patch: Partial<Dialog> = {}): Dialog {
  return makeDialog({ id: '100', title: 'Анна', members: `${ME},${PEER}`, ...patch });
}

/** Lets every pending promise of the engine settle. */
export async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

export interface EngineRig {
  readonly world: FakeWorld;
  readonly engine: CallEngine;
  /** Replaces the dialog list the engine reads names from. */
  setDialogs(list: Dialog[]): void;
  /** Delivers PEER's invitation "c-1" (a video call from "Пётр"), with the fields of `patch` over it. */
  invite(patch?: Record<string, unknown>): void;
  /** Places a call to PEER and returns its id. */
  placeCall(kind?: 'audio' | 'video'): Promise<string>;
  /** Places a call, has it accepted and answered, and brings the connection up. */
  runningOutgoingCall(): Promise<string>;
  /** Accepts PEER's invitation and lets the set-up finish. */
  acceptedIncomingCall(): Promise<void>;
}

/** Fake timers from T0, a fresh world and a started engine before each test; the engine ends after it. */
export function useCallEngine(): EngineRig {
  let world: FakeWorld | null = null;
  let engine: CallEngine | null = null;
  let dialogs: Dialog[] = [];
  beforeEach(() => {
    vi.useFakeTimers({ now: T0 });
    world = fakeWorld();
    dialogs = [directDialog()];
    engine = createCallEngine({ userId: ME, dialogs: () => dialogs, services: world.services });
    engine.start();
  });
  afterEach(() => {
    engine?.dispose();
    engine = null;
    world = null;
    vi.useRealTimers();
  });

  const current = () => {
    if (!world || !engine) throw new Error('no call engine outside a test');
    return { world, engine };
  };
  const invite = (patch: Record<string, unknown> = {}) => {
    current().world.signalling.deliver('call:invite', {
      chanel: `user:${ME}`,
      from: PEER,
      meta: { kind: 'video', fromName: 'Пётр' },
      call_id: 'c-1',
      ...patch,
    });
  };
  const placeCall = async (kind: 'audio' | 'video' = 'video') => {
    await current().engine.startDirectCall(directDialog(), kind);
    return current().engine.getSnapshot().active!.callId;
  };

  return {
    get world() {
      return current().world;
    },
    get engine() {
      return current().engine;
    },
    setDialogs(list) {
      dialogs = list;
    },
    invite,
    placeCall,
    async runningOutgoingCall() {
      const callId = await placeCall();
      const { world } = current();
      world.signalling.deliver('call:accept', { call_id: callId });
      await settle();
      world.signalling.deliver('webrtc:answer', { call_id: callId, sdp: { type: 'answer', sdp: 'v=0 a' } });
      world.peer().reach('connected');
      return callId;
    },
    async acceptedIncomingCall() {
      invite();
      await current().engine.acceptIncoming();
      await settle();
    },
  };
}
