// The dialog list's load: one retry after LIST_RETRY_MS, late results of an older load dropped by a
// generation number. A failure keeps the list shown and sets the error line.
import type { Dialog } from '../../messaging/records';
import { failureText } from '../failureText';
import type { WorkspaceServices } from './services';
import type { StateAccess } from './workspaceState';

export const LIST_RETRY_MS = 700;
export const LIST_LOAD_FAILED = 'Не удалось загрузить чаты.';

export interface ListLoader {
  load(): Promise<void>;
  /** Moves on with every load, so a result of an older one is dropped. */
  generation(): number;
  /** The workspace ended: the retry wait ends and every running load is dropped. */
  dispose(): void;
}

export function createListLoader(
  state: StateAccess,
  me: string,
  services: Pick<WorkspaceServices, 'loadDialogList'>,
  sorted: (list: readonly Dialog[]) => Dialog[],
): ListLoader {
  let generation = 0;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let retryWake: (() => void) | null = null;

  function waitRetry(): Promise<void> {
    return new Promise((resolve) => {
      retryWake = resolve;
      retryTimer = setTimeout(() => {
        retryTimer = null;
        retryWake = null;
        resolve();
      }, LIST_RETRY_MS);
    });
  }

  async function load(): Promise<void> {
    const current = ++generation;
    state.update({ listLoading: true });
    let list: Dialog[] | null = null;
    let failure: unknown = null;
    for (let attempt = 0; attempt < 2 && list === null; attempt += 1) {
      if (attempt > 0) {
        await waitRetry();
        if (current !== generation || state.ended()) return;
      }
      try {
        list = await services.loadDialogList(me);
      } catch (error) {
        failure = error;
      }
      if (current !== generation || state.ended()) return;
    }
    if (list !== null) state.commit({ dialogs: sorted(list), errorLine: '', listLoading: false });
    else state.commit({ errorLine: failureText(failure, LIST_LOAD_FAILED), listLoading: false });
  }

  return {
    load,
    generation: () => generation,
    dispose() {
      generation += 1;
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryWake?.();
    },
  };
}
