// The root application, rendered once into #root.
import { useEffect } from 'react';
import { loadLottie } from '../core/lottie';
import { rootServices, signInServices } from './coreServices';
import { RootView } from './root/RootView';
import { markStart } from './root/startMarks';

export default function App() {
  useEffect(() => {
    markStart('first render');
    // Keeps the animation player's own script in the build; stickers load it on first need.
    if (window.location.hash === '#animation') void loadLottie();
  }, []);
  return <RootView services={rootServices} signInServices={signInServices} />;
}
