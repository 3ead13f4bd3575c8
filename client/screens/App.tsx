// The root application, rendered once into #root.
import { useEffect } from 'react';
import { loadLottie } from '../core/lottie';
import { rootServices, signInServices } from './coreServices';
import type { EarlyReads } from './root/earlyReads';
import { RootView, type SignedInPart } from './root/RootView';
import { markStart } from './root/startMarks';

let partImportFailed = false;

/**
 * The signed-in part's script. The browser remembers a failed module load and answers every later
 * import of it with the same failure, so trying again reloads the document (the session is stored
 * by then, and the start opens the signed-in view).
 */
export function loadSignedInPart(): Promise<SignedInPart> {
  if (partImportFailed) {
    window.location.reload();
    return new Promise<SignedInPart>(() => undefined);
  }
  return import('./root/signedInPart').then(
    (part) => {
      markStart('signed-in part loaded');
      return part;
    },
    (error: unknown) => {
      partImportFailed = true;
      throw error;
    },
  );
}

export default function App({ earlyReads }: { earlyReads?: EarlyReads }) {
  useEffect(() => {
    markStart('first render');
    // Keeps the animation player's own script in the build; stickers load it on first need.
    if (window.location.hash === '#animation') void loadLottie();
  }, []);
  return <RootView services={rootServices} signInServices={signInServices} loadSignedInPart={loadSignedInPart} earlyReads={earlyReads} />;
}
