// The open dialog coming back on screen (back from Settings or the profile, its pane brought up again on
// a narrow window) while it has unread messages: its newest page is fetched again quietly, which marks
// it read. The thread itself was kept current while it was hidden.
import { dialogKey } from '../../messaging/records';
import { openDialogOnScreen } from './layoutRules';
import type { WorkspaceState } from './workspaceState';

export function watchReadOnReturn(
  get: () => WorkspaceState,
  subscribe: (listener: () => void) => () => void,
  refresh: () => Promise<void>,
): () => void {
  let shownKey: string | null = null;
  let lastKey: string | null = null;
  const check = () => {
    const s = get();
    const key = s.openDialog ? dialogKey(s.openDialog) : null;
    const shown = key !== null && openDialogOnScreen(s) ? key : null;
    // Only the same dialog returning counts: a newly opened one is read by its own load.
    if (shown !== null && shownKey === null && lastKey === shown && (s.openDialog?.unread ?? 0) > 0) void refresh();
    shownKey = shown;
    lastKey = key;
  };
  check();
  return subscribe(check);
}
