import { useEffect, useRef } from 'react';
import { pushLayer } from './layers';

/** While `open`, the component is a layer: Esc closes it when it is the topmost one. */
export function useLayer(open: boolean, onClose: () => void): void {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (!open) return undefined;
    return pushLayer({ close: () => closeRef.current() });
  }, [open]);
}
