// The peer device keys a user's secret chats have seen, kept in the protected state file so a key
// the server swaps is noticed. The first key of a peer is taken as it comes; a later, different key
// is the peer's "current" key beside the "accepted" one until the user accepts it (after checking
// the fingerprint, or by confirming the next send). Every change reads the stored keys afresh; the
// last read stays in memory so the screens can ask synchronously once a secret chat has loaded.
import { SECRET_PEER_KEYS_PREFIX, readCredential, saveCredential } from '../core/keyStore';
import { keyIdentity } from './keyFingerprint';
import { secretPeerId, type Dialog } from './records';

/** Shown in the thread, in the list and before the next send while a peer's new key is not accepted. */
export const PEER_KEY_CHANGED_TEXT = 'Ключ шифрования собеседника изменился';
/** A send refused because the peer's new key has not been accepted. */
export const PEER_KEY_UNCONFIRMED_TEXT = 'Ключ шифрования собеседника изменился. Подтвердите его перед отправкой.';

interface PeerKey {
  /** The key the user has accepted (the first one seen, or one accepted later). */
  accepted: string;
  /** The key the server gave last. */
  current: string;
}

interface Book {
  peers: Map<string, PeerKey>;
  /** False when the store could not be read: nothing is written, so no stored key is lost. */
  writable: boolean;
}

/** The last keys read or written per user, for the screens' synchronous questions. */
const loaded = new Map<string, Map<string, PeerKey>>();
/** Each user's reads and writes run one after another, so no change overwrites another. */
const queues = new Map<string, Promise<unknown>>();
const listeners = new Set<() => void>();

function parseBook(text: string | null): Map<string, PeerKey> {
  const peers = new Map<string, PeerKey>();
  if (!text) return peers;
  try {
    const parsed = JSON.parse(text) as unknown;
    if (!parsed || typeof parsed !== 'object') return peers;
    for (const [peer, entry] of Object.entries(parsed as Record<string, unknown>)) {
      const { accepted, current } = (entry ?? {}) as Partial<PeerKey>;
      if (typeof accepted === 'string' && typeof current === 'string') peers.set(peer, { accepted, current });
    }
  } catch {
    // An unreadable entry starts afresh: every key is then first seen again.
  }
  return peers;
}

function exclusive<T>(me: string, task: () => Promise<T>): Promise<T> {
  const previous = queues.get(me) ?? Promise.resolve();
  const run = previous.then(task, task);
  queues.set(
    me,
    run.catch(() => undefined),
  );
  return run;
}

async function readBook(me: string): Promise<Book> {
  const read = await readCredential(SECRET_PEER_KEYS_PREFIX + me);
  const peers = parseBook(read.ok ? read.value : null);
  loaded.set(me, peers);
  return { peers, writable: read.ok };
}

async function writeBook(me: string, book: Book): Promise<void> {
  loaded.set(me, book.peers);
  changed();
  if (book.writable) await saveCredential(SECRET_PEER_KEYS_PREFIX + me, JSON.stringify(Object.fromEntries(book.peers)));
}

function changed(): void {
  for (const listener of [...listeners]) listener();
}

export type PeerKeyNote = 'first' | 'same' | 'changed' | 'none';

/**
 * Records the key the server gave for a peer: 'first' for the first key seen, 'same' for the current
 * one again, 'changed' when it differs from the one accepted (also when it is another new key),
 * 'none' for a text that is no key.
 */
export function notePeerKey(me: string, peer: string, keyText: string): Promise<PeerKeyNote> {
  const identity = keyIdentity(keyText);
  if (!identity) return Promise.resolve('none');
  return exclusive(me, async () => {
    const book = await readBook(me);
    const known = book.peers.get(peer);
    if (known && known.current === identity) return known.accepted === identity ? 'same' : 'changed';
    book.peers.set(peer, known ? { accepted: known.accepted, current: identity } : { accepted: identity, current: identity });
    await writeBook(me, book);
    if (!known) return 'first';
    return known.accepted === identity ? 'same' : 'changed';
  });
}

/** Whether the peer's key changed and the change is not yet accepted, as last read; false before any read. */
export function peerKeyChanged(me: string, peer: string): boolean {
  const known = loaded.get(me)?.get(peer);
  return Boolean(known && known.accepted !== known.current);
}

/** Like peerKeyChanged, reading the stored keys first. */
export function peerKeyChangedNow(me: string, peer: string): Promise<boolean> {
  return exclusive(me, async () => {
    await readBook(me);
    return peerKeyChanged(me, peer);
  });
}

/** Accepts the peer's current key: the change is no longer shown and sends go without asking. */
export function acceptPeerKey(me: string, peer: string): Promise<void> {
  // Taken at once for the screens' questions (a second send right after asks no more); stored in turn.
  const shown = loaded.get(me)?.get(peer);
  if (shown && shown.accepted !== shown.current) {
    loaded.get(me)!.set(peer, { accepted: shown.current, current: shown.current });
    changed();
  }
  return exclusive(me, async () => {
    const book = await readBook(me);
    const known = book.peers.get(peer);
    if (!known || known.accepted === known.current) return;
    book.peers.set(peer, { accepted: known.current, current: known.current });
    await writeBook(me, book);
  });
}

/**
 * Whether a secret dialog's peer key changed for a user the dialog names as a member (the signed-in
 * user, whose keys are read): for views that know the dialog but not the user.
 */
export function dialogPeerKeyChanged(dialog: Pick<Dialog, 'members' | 'id'>): boolean {
  const members = dialog.members.split(',').map((part) => part.trim());
  for (const me of loaded.keys()) {
    if (members.includes(me) && peerKeyChanged(me, secretPeerId(dialog, me))) return true;
  }
  return false;
}

/** Calls the listener whenever a peer key is noted as new or accepted; returns the unsubscribe. */
export function onPeerKeysChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
