// «Ключ шифрования» of a secret chat's info panel: the fingerprint both people compare, and the
// peer's changed key until the user accepts it. Follows every change of the peer keys (a change found
// by a history load, an acceptance made from the composer).
import { acceptPeerKey, onPeerKeysChange, peerKeyChanged } from '../../messaging/peerKeys';
import { secretKeyFingerprint } from '../../messaging/secretKeys';
import { failureText } from '../failureText';
import { createStore, type Observable } from '../store';

export const KEY_FAILED_TEXT = 'Не удалось получить ключ шифрования.';
export const ACCEPT_FAILED_TEXT = 'Не удалось подтвердить ключ.';

export interface EncryptionKeyState {
  status: 'loading' | 'ready' | 'failed';
  /** Twelve groups of five digits; null while the peer has no key yet. */
  fingerprint: string | null;
  changed: boolean;
  accepting: boolean;
  error: string | null;
}

export interface EncryptionKeyServices {
  fingerprint(): Promise<string | null>;
  changed(): boolean;
  accept(): Promise<void>;
  onChange(listener: () => void): () => void;
}

export interface EncryptionKeyModel extends Observable<EncryptionKeyState> {
  start(): void;
  dispose(): void;
  accept(): Promise<void>;
}

export function encryptionKeyServices(me: string, peer: string): EncryptionKeyServices {
  return {
    fingerprint: () => secretKeyFingerprint(me, peer),
    changed: () => peerKeyChanged(me, peer),
    accept: () => acceptPeerKey(me, peer),
    onChange: onPeerKeysChange,
  };
}

export function createEncryptionKeyModel(services: EncryptionKeyServices): EncryptionKeyModel {
  const store = createStore<EncryptionKeyState>({ status: 'loading', fingerprint: null, changed: false, accepting: false, error: null });
  let generation = 0;
  let stop: (() => void) | null = null;

  async function load(): Promise<void> {
    generation += 1;
    const current = generation;
    try {
      const fingerprint = await services.fingerprint();
      if (current === generation) store.update({ status: 'ready', fingerprint, changed: services.changed(), error: null });
    } catch (error) {
      if (current === generation)
        store.update({ status: 'failed', changed: services.changed(), error: failureText(error, KEY_FAILED_TEXT) });
    }
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    start() {
      stop = services.onChange(() => void load());
      void load();
    },
    dispose() {
      generation += 1;
      stop?.();
      stop = null;
    },
    async accept() {
      if (store.getSnapshot().accepting) return;
      store.update({ accepting: true, error: null });
      try {
        await services.accept();
        store.update({ accepting: false, changed: services.changed() });
      } catch (error) {
        store.update({ accepting: false, error: failureText(error, ACCEPT_FAILED_TEXT) });
      }
    },
  };
}
