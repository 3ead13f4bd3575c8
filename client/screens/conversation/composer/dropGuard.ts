// Files dragged over the window land only on the composer: everywhere else a drag shows "no drop" and
// a drop does nothing (the view would otherwise try to open the file).

/** Marks the element that accepts dropped files. */
export const DROP_ZONE_ATTRIBUTE = 'data-composer-drop';

let installed = 0;

function insideDropZone(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return !!element?.closest(`[${DROP_ZONE_ATTRIBUTE}]`);
}

function guard(event: DragEvent) {
  if (insideDropZone(event.target)) return;
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
}

/** Installs the document-wide guard (once, however many composers ask); returns its removal. */
export function installDropGuard(doc: Document = document): () => void {
  if (installed === 0) {
    doc.addEventListener('dragover', guard);
    doc.addEventListener('drop', guard);
  }
  installed += 1;
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    installed -= 1;
    if (installed === 0) {
      doc.removeEventListener('dragover', guard);
      doc.removeEventListener('drop', guard);
    }
  };
}

/** Whether a drag carries files (and not, say, selected text). */
export function dragHasFiles(transfer: DataTransfer | null): boolean {
  if (!transfer) return false;
  return Array.from(transfer.types ?? []).includes('Files');
}
