// The sender cache: names and avatars of message senders, filled from realtime messages and from
// user lookups (one lookup per sender at a time), which also fill in the open thread's messages.
import type { SenderEntry } from './paneContext';
import type { WorkspaceServices } from './services';
import type { StateAccess } from './workspaceState';

/** A sender name that says nothing: blank, or the placeholder of an unknown member. */
export const namelessSender = (name: string): boolean => name.trim() === '' || name === 'Участник';

export interface SenderCache {
  remember(senderId: string, entry: SenderEntry): void;
  resolve(senderId: string): Promise<SenderEntry | null>;
}

export function createSenderCache(state: StateAccess, services: Pick<WorkspaceServices, 'lookupUser'>): SenderCache {
  const { get, update } = state;
  const lookups = new Map<string, Promise<SenderEntry | null>>();

  function remember(senderId: string, entry: SenderEntry) {
    if (senderId === '') return;
    const known = get().senders[senderId];
    if (known && known.name === entry.name && known.avatarUrl === entry.avatarUrl) return;
    update({ senders: { ...get().senders, [senderId]: entry } });
  }

  function resolve(senderId: string): Promise<SenderEntry | null> {
    const running = lookups.get(senderId);
    if (running) return running;
    const lookup = (async () => {
      try {
        const user = await services.lookupUser(senderId);
        if (!user || state.ended()) return null;
        const entry: SenderEntry = { name: user.login, avatarUrl: user.avatarUrl };
        remember(senderId, entry);
        const thread = get().thread;
        if (thread.messages.some((m) => m.senderId === senderId)) {
          const messages = thread.messages.map((m) =>
            m.senderId !== senderId
              ? m
              : {
                  ...m,
                  senderName: namelessSender(m.senderName) && user.login ? user.login : m.senderName,
                  avatarUrl: m.avatarUrl ?? user.avatarUrl,
                },
          );
          update({ thread: { ...thread, messages } });
        }
        return entry;
      } catch {
        return null;
      } finally {
        lookups.delete(senderId);
      }
    })();
    lookups.set(senderId, lookup);
    return lookup;
  }

  return { remember, resolve };
}
