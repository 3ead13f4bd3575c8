// A quiet refresh of the dialog list, for events that name a dialog the list does not hold yet (a first
// message from a new contact, a group the user was just added to). The list is fetched again in place
// (no loading state, nothing cleared, a failure changes nothing), and requests coalesce: at most one
// fetch runs, and requests made while it runs share one more fetch after it.
import type { Dialog } from '../../messaging/records';
import type { ListLoader } from './listLoad';
import type { WorkspaceServices } from './services';
import type { StateAccess } from './workspaceState';

export interface ListRefresh {
  /** Resolves once a fetch started after this request has ended (whether it brought a list or not). */
  request(): Promise<void>;
}

export function createListRefresh(
  state: StateAccess,
  me: string,
  services: Pick<WorkspaceServices, 'loadDialogList'>,
  list: Pick<ListLoader, 'generation'>,
  sorted: (list: readonly Dialog[]) => Dialog[],
): ListRefresh {
  let running: Promise<void> | null = null;
  let next: Promise<void> | null = null;

  async function fetchOnce(): Promise<void> {
    const generation = list.generation();
    try {
      const dialogs = await services.loadDialogList(me);
      // A full load started meanwhile decides the list.
      if (state.ended() || generation !== list.generation() || state.get().listLoading) return;
      state.commit({ dialogs: sorted(dialogs) });
    } catch {
      // The list stays as it was; the next event or load brings the dialog.
    }
  }

  function request(): Promise<void> {
    if (!running) {
      running = fetchOnce().finally(() => {
        running = null;
      });
      return running;
    }
    next ??= running.then(() => {
      next = null;
      return request();
    });
    return next;
  }

  return { request };
}
