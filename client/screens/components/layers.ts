// The stack of open layers (menus, sheets, dialogs, drawers): Esc closes only the topmost one.
// One keydown listener on the document serves the whole stack.

export interface Layer {
  close(): void;
}

const stack: Layer[] = [];
let listening = false;

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = stack[stack.length - 1];
  if (!top) return;
  event.preventDefault();
  event.stopPropagation();
  top.close();
}

/** Puts a layer on top of the stack; the returned function takes it off again. */
export function pushLayer(layer: Layer): () => void {
  stack.push(layer);
  if (!listening && typeof document !== 'undefined') {
    document.addEventListener('keydown', onKeyDown, true);
    listening = true;
  }
  return () => {
    const index = stack.lastIndexOf(layer);
    if (index >= 0) stack.splice(index, 1);
    if (stack.length === 0 && listening) {
      document.removeEventListener('keydown', onKeyDown, true);
      listening = false;
    }
  };
}

/** Number of open layers (a global shortcut may want to stand back while one is open). */
export function openLayerCount(): number {
  return stack.length;
}
