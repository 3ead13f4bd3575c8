// Interface entry: renders the root application into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './screens/App';
import { markStart } from './screens/root/startMarks';

markStart('script evaluated');

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
