// What the parts of the call engine share: the observable call state, the call's id and peer, the
// generation that resets bump, and the engine's own services.
import type { JsonObject } from '../messaging/wire';
import { IDLE_CALL_STATE, type CallServices, type CallState, type EndReason } from './callTypes';
import type { TonePlayer } from './tones';

export interface CallStore {
  state(): CallState;
  /** Applies a patch; listeners hear of it only when a value changed. */
  update(patch: Partial<CallState>): void;
  subscribe(listener: () => void): () => void;
  /** Forgets every listener. */
  clear(): void;
}

export function createCallStore(): CallStore {
  let state = IDLE_CALL_STATE;
  const listeners = new Set<() => void>();
  return {
    state: () => state,
    update(patch) {
      const keys = Object.keys(patch) as (keyof CallState)[];
      if (keys.every((key) => Object.is(state[key], patch[key]))) return;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    clear: () => listeners.clear(),
  };
}

export interface CallContext {
  readonly me: string;
  /** The signalling room of this user: `user:<id>`. */
  readonly ownRoom: string;
  readonly services: CallServices;
  readonly tones: TonePlayer;
  readonly store: CallStore;
  /** The id of the call placed or accepted here; empty while there is none. */
  callId: string;
  /** The other party of that call; empty while there is none. */
  peerId: string;
  /** Every reset starts a new generation; work begun before it drops its results. */
  generation: number;
  /** True when an invitation rings or a call is on. */
  hasCall(): boolean;
  /** The name of a user from the direct chats, else "ID <id>". */
  nameOf(userId: string): string;
  /** Sends a signalling event, unless the engine has ended. */
  emit(event: string, payload: JsonObject): void;
  /** Ends the call here without telling the peer and returns to the idle state. */
  reset(): void;
  /**
   * Ends the invitation or call: tells the peer (and the server) with the end event that fits its
   * state when `tell` is set, resets, and shows `outcome`, when given, before the window closes.
   */
  end(how: CallEnding): void;
  /** The callee answered: the ring time no longer runs. */
  answered(): void;
}

export interface CallEnding {
  tell: boolean;
  /** Sent as the end event's `reason`. */
  reason?: EndReason;
  outcome?: string;
}
