// Keeps the keyboard inside an open drawer or card: focus moves in when it opens, Tab and Shift+Tab
// wrap around its controls, and the focus goes back to where it was when it closes.
import { useEffect, type KeyboardEvent, type RefObject } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** Tab handling for `root`: wraps from the last control to the first and back. */
export function wrapTab(event: KeyboardEvent | globalThis.KeyboardEvent, root: HTMLElement | null): void {
  // A dialog inside (it handled the key first) keeps its own wrap.
  if (event.key !== 'Tab' || !root || event.defaultPrevented) return;
  const list = focusableIn(root);
  if (list.length === 0) {
    event.preventDefault();
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && root.contains(active);
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

/**
 * While `open`, focuses the first control in `root` (or `root` itself) and, on closing, gives the focus
 * back to the element that had it, when that is still in the document. Returns the Tab handler to put
 * on the root's onKeyDown.
 */
export function useFocusTrap(open: boolean, root: RefObject<HTMLElement | null>): (event: KeyboardEvent) => void {
  useEffect(() => {
    if (!open) return undefined;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = root.current;
    if (element) (focusableIn(element)[0] ?? element).focus();
    return () => {
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open, root]);
  return (event) => wrapTab(event, root.current);
}
