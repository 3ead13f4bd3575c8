// Interface entry: renders the root application into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './screens/App';
import { rootServices } from './screens/coreServices';
import { hostSessionFlag, startEarlyReads } from './screens/root/earlyReads';
import { markStart, watchLongTasks } from './screens/root/startMarks';

/**
 * Without the host's flag, how long the first render waits for the stored reads: when they are back
 * by then, the first frame already shows the right screen; otherwise the boot text comes first.
 */
const FIRST_RENDER_WAIT_MS = 100;

markStart('script evaluated');
watchLongTasks();

const earlyReads = startEarlyReads(rootServices, hostSessionFlag());
const container = document.getElementById('root');
if (container) {
  const render = () =>
    createRoot(container).render(
      <StrictMode>
        <App earlyReads={earlyReads} />
      </StrictMode>,
    );
  // With the host's flag the first render chooses its screen at once; the stored reads follow it.
  if (earlyReads.sessionStored !== null) render();
  else void earlyReads.ready(FIRST_RENDER_WAIT_MS).then(render);
}
