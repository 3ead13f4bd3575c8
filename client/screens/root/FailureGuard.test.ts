import { describe, expect, it } from 'vitest';
import { fatalText } from './FailureGuard';

describe('fatalText', () => {
  it.each<[string, unknown, string]>([
    ['an error with a message', new Error('render exploded'), 'render exploded'],
    ['a thrown record with a message', { message: 'bad state', code: 7 }, 'bad state'],
    ['a thrown text', 'boom\nline two', 'boom\nline two'],
    ['a thrown number', 42, '42'],
    ['nothing', undefined, 'unknown_error'],
    ['null', null, 'unknown_error'],
    ['an empty text', '', 'unknown_error'],
  ])('%s', (_name, failure, expected) => {
    expect(fatalText(failure)).toBe(expected);
  });
});
