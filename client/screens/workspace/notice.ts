// The notice line: a short report that clears itself NOTICE_MS after the last one was set.
import type { StateAccess } from './workspaceState';

export const NOTICE_MS = 1800;

export interface NoticeLine {
  set(text: string): void;
  dispose(): void;
}

export function createNoticeLine(state: StateAccess): NoticeLine {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    set(text) {
      if (state.ended()) return;
      if (timer !== null) clearTimeout(timer);
      state.update({ notice: text });
      timer = setTimeout(() => {
        timer = null;
        state.update({ notice: '' });
      }, NOTICE_MS);
    },
    dispose() {
      if (timer !== null) clearTimeout(timer);
    },
  };
}
