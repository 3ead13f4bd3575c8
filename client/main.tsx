// Interface entry: renders the root application into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './screens/App';
import { rootServices } from './screens/coreServices';
import { startEarlyReads } from './screens/root/earlyReads';
import { markStart, watchLongTasks } from './screens/root/startMarks';

/**
 * How long the first render waits for the stored reads: when they are back by then, the first frame
 * already shows the right screen; otherwise the boot text comes first, as it would without the wait.
 */
const FIRST_RENDER_WAIT_MS = 100;

markStart('script evaluated');
watchLongTasks();

const earlyReads = startEarlyReads(rootServices);
const container = document.getElementById('root');
if (container) {
  void earlyReads.ready(FIRST_RENDER_WAIT_MS).then(() => {
    createRoot(container).render(
      <StrictMode>
        <App earlyReads={earlyReads} />
      </StrictMode>,
    );
  });
}
