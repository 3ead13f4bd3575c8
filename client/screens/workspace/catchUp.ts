// After a reconnection: what the server sent while the connection was down was missed. The list and
// the open thread are fetched again in place (no loading state, nothing cleared); a failure keeps them
// as they were, and a result overtaken by a newer load or another open dialog is dropped.
import { dialogKey, type Dialog } from '../../messaging/records';
import type { ListLoader } from './listLoad';
import type { WorkspaceServices } from './services';
import type { ThreadHistory } from './threadHistory';
import type { StateAccess } from './workspaceState';

export interface CatchUpParts {
  state: StateAccess;
  me: string;
  services: Pick<WorkspaceServices, 'loadDialogList' | 'loadHistory'>;
  list: ListLoader;
  thread: ThreadHistory;
  sorted(list: readonly Dialog[]): Dialog[];
}

export function createCatchUp({ state, me, services, list, thread, sorted }: CatchUpParts): () => Promise<void> {
  return async () => {
    const s = state.get();
    const listGen = list.generation();
    const open = s.openDialog;
    const key = open ? dialogKey(open) : null;
    const threadGen = thread.generation();
    const refreshThread = open !== null && s.thread.dialogKey === key && !s.thread.loading;
    const [dialogs, history] = await Promise.allSettled([
      s.listLoading ? Promise.reject(new Error('list_loading')) : services.loadDialogList(me),
      refreshThread ? services.loadHistory(me, open) : Promise.reject(new Error('no_thread')),
    ]);
    if (state.ended()) return;
    if (dialogs.status === 'fulfilled' && listGen === list.generation() && !state.get().listLoading) {
      state.commit({ dialogs: sorted(dialogs.value) });
    }
    if (history.status === 'fulfilled' && key !== null) thread.caughtUp(key, threadGen, history.value);
  };
}
