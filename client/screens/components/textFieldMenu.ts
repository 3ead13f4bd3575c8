// The editing menu of text fields (cut, copy, paste, select all): which element counts as a text
// field, which of the four commands can act on it now, and running them. The browser view's own menu
// is English and suppressed; this one is built in the page.

export type TextField = HTMLInputElement | HTMLTextAreaElement;
export type EditCommand = 'cut' | 'copy' | 'paste' | 'selectAll';

/** Input types that hold editable text with a selection. */
const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'url', 'tel', 'email', 'password']);

/** The text field a context menu was asked for on (the element itself or its closest field), or null. */
export function textFieldOf(target: EventTarget | null): TextField | null {
  const element = target instanceof Element ? target.closest('input, textarea') : null;
  if (element instanceof HTMLTextAreaElement) return element;
  if (element instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(element.type.toLowerCase())) return element;
  return null;
}

export interface Selection {
  start: number;
  end: number;
}

export function selectionOf(field: TextField): Selection {
  const start = field.selectionStart ?? 0;
  return { start, end: field.selectionEnd ?? start };
}

export interface EditAbilities {
  cut: boolean;
  copy: boolean;
  paste: boolean;
  selectAll: boolean;
}

/**
 * What each command can do now: cut and copy need selected text (never from a password field);
 * cut and paste need a field that may be edited; paste needs the page to be allowed to read the
 * clipboard; select all needs text that is not all selected yet.
 */
export function editAbilities(field: TextField, selection: Selection, pasteAllowed: boolean): EditAbilities {
  const editable = !field.readOnly && !field.disabled;
  const selected = selection.end > selection.start;
  const secret = field instanceof HTMLInputElement && field.type.toLowerCase() === 'password';
  const length = field.value.length;
  return {
    cut: editable && selected && !secret,
    copy: selected && !secret,
    paste: editable && pasteAllowed,
    selectAll: !field.disabled && length > 0 && !(selection.start === 0 && selection.end === length),
  };
}

/** The document's editing commands, behind one seam for the tests. */
export interface EditingDocument {
  execCommand(command: string): boolean;
  queryCommandSupported(command: string): boolean;
  /**
   * The host's paste into the focused field (the browser view lets no script read the clipboard);
   * null where there is no host.
   */
  hostPaste: (() => Promise<unknown>) | null;
}

/** Whether a paste can be made: by the host, or by script where the page may read the clipboard. */
export function pasteAllowed(doc: EditingDocument): boolean {
  if (doc.hostPaste) return true;
  try {
    return doc.queryCommandSupported('paste');
  } catch {
    return false;
  }
}

/**
 * Runs a command on the field with the selection it had when the menu opened: the field takes the
 * focus back first, since the editing commands act on the focused element. Returns whether it ran.
 */
export function runEditCommand(command: EditCommand, field: TextField, selection: Selection, doc: EditingDocument): boolean {
  field.focus();
  if (command === 'selectAll') {
    field.select();
    return true;
  }
  field.setSelectionRange(selection.start, selection.end);
  if (command === 'paste' && doc.hostPaste) {
    void doc.hostPaste().catch(() => undefined);
    return true;
  }
  try {
    return doc.execCommand(command);
  } catch {
    return false;
  }
}
