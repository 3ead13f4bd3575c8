// The one way messages come together in a thread: history pages (newest, older, around a message, the
// catch-up after a reconnection) and live messages all merge by id, each message once, oldest first.
import type { ChatMessage } from '../../../messaging/records';
import { namelessSender } from '../senders';

/** The server's number of a stored message ("123", "secret:123"); null for one not stored yet (a pending send). */
export function storedNumber(id: string): number | null {
  const raw = id.startsWith('secret:') ? id.slice('secret:'.length) : id;
  return /^[1-9][0-9]{0,15}$/.test(raw) ? Number(raw) : null;
}

/** Oldest first: by time, then by the server's order; messages not stored yet after stored ones of the same time. */
function compareMessages(a: ChatMessage, b: ChatMessage): number {
  if (a.createdAt !== b.createdAt) return a.createdAt - b.createdAt;
  const na = storedNumber(a.id);
  const nb = storedNumber(b.id);
  if (na !== null && nb !== null) return na - nb;
  if (na !== null) return -1;
  if (nb !== null) return 1;
  return 0;
}

/** The id of the oldest stored message, where the next older page starts; null when none is stored. */
export function oldestStoredId(messages: readonly ChatMessage[]): string | null {
  let best: { id: string; n: number } | null = null;
  for (const m of messages) {
    const n = storedNumber(m.id);
    if (n !== null && (best === null || n < best.n)) best = { id: m.id, n };
  }
  return best?.id ?? null;
}

/** The id of the newest stored message; null when none is stored. */
export function newestStoredId(messages: readonly ChatMessage[]): string | null {
  let best: { id: string; n: number } | null = null;
  for (const m of messages) {
    const n = storedNumber(m.id);
    if (n !== null && (best === null || n > best.n)) best = { id: m.id, n };
  }
  return best?.id ?? null;
}

/** A fresh copy of a message replaces the known one, keeping the avatar and name the known one had found. */
function fresher(known: ChatMessage, incoming: ChatMessage): ChatMessage {
  return {
    ...incoming,
    avatarUrl: incoming.avatarUrl ?? known.avatarUrl,
    senderName: namelessSender(incoming.senderName) && !namelessSender(known.senderName) ? known.senderName : incoming.senderName,
  };
}

/**
 * Merges messages into a thread: each id once (the incoming copy wins), oldest first. With `page`, the
 * incoming messages are a history page of this dialog: the page is the whole truth between its oldest and
 * newest stored message, so a stored message in that span the page lacks is gone (deleted for this user).
 * Messages outside the span, and those not stored yet, always stay.
 */
export function mergeMessages(current: readonly ChatMessage[], incoming: readonly ChatMessage[], page = false): ChatMessage[] {
  const incomingIds = new Set(incoming.map((m) => m.id));
  let low = Infinity;
  let high = -Infinity;
  if (page) {
    for (const m of incoming) {
      const n = storedNumber(m.id);
      if (n === null) continue;
      low = Math.min(low, n);
      high = Math.max(high, n);
    }
  }
  const byId = new Map<string, ChatMessage>();
  for (const m of current) {
    if (incomingIds.has(m.id)) continue;
    const n = storedNumber(m.id);
    if (n !== null && n >= low && n <= high) continue;
    byId.set(m.id, m);
  }
  const known = new Map(current.map((m) => [m.id, m]));
  for (const m of incoming) {
    const before = known.get(m.id);
    byId.set(m.id, before ? fresher(before, m) : m);
  }
  return [...byId.values()].sort(compareMessages);
}
