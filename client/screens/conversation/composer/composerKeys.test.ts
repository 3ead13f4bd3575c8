import { describe, expect, it } from 'vitest';
import { composerKeyAction } from './composerKeys';

describe('keys of the text area', () => {
  const empty = { text: '', hasDraft: false, hasTarget: false };
  it.each([
    [{ key: 'Enter' }, empty, 'send'],
    [{ key: 'Enter', shiftKey: true }, empty, null],
    [{ key: 'Enter', isComposing: true }, empty, null],
    [{ key: 'ArrowUp' }, empty, 'edit-last'],
    [{ key: 'ArrowUp' }, { ...empty, text: 'x' }, null],
    [{ key: 'ArrowUp' }, { ...empty, hasDraft: true }, null],
    [{ key: 'ArrowUp', shiftKey: true }, empty, null],
    [{ key: 'Escape' }, { ...empty, hasTarget: true }, 'cancel'],
    [{ key: 'Escape' }, empty, null],
  ] as const)('%j with %j → %s', (key, composer, action) => {
    expect(composerKeyAction(key, composer)).toBe(action);
  });
});
