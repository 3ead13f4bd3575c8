// First-screen placeholder; the root application replaces it.
import { useEffect } from 'react';
import { loadLottie } from '../core/lottie';

export default function App() {
  useEffect(() => {
    // The animation player is loaded on first need; the placeholder only needs it when asked to.
    if (window.location.hash === '#animation') void loadLottie();
  }, []);
  return <div className="placeholder-screen">QIR Desktop</div>;
}
