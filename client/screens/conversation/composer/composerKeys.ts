// What a key pressed in the composer's text area does.

export type ComposerKeyAction = 'send' | 'edit-last' | 'cancel' | null;

/**
 * What a key in the text area does: Enter sends (Shift+Enter and text being composed by an input
 * method break the line), ↑ in an empty composer edits the last own message, Esc cancels the reply
 * or the edit.
 */
export function composerKeyAction(
  key: { key: string; shiftKey?: boolean; ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean; isComposing?: boolean },
  composer: { text: string; hasDraft: boolean; hasTarget: boolean },
): ComposerKeyAction {
  if (key.isComposing) return null;
  if (key.key === 'Enter') return key.shiftKey ? null : 'send';
  if (key.key === 'ArrowUp') {
    const plain = !key.shiftKey && !key.ctrlKey && !key.altKey && !key.metaKey;
    return plain && composer.text === '' && !composer.hasDraft ? 'edit-last' : null;
  }
  if (key.key === 'Escape') return composer.hasTarget ? 'cancel' : null;
  return null;
}
