import { expect, it } from 'vitest';
import { formatCallDuration } from './duration';

it.each([
  [0, '0:00'],
  [5, '0:05'],
  [65, '1:05'],
  [599.9, '9:59'],
  [3599, '59:59'],
  [3600, '1:00:00'],
  [3661, '1:01:01'],
  [36000, '10:00:00'],
  [-3, '0:00'],
  [Number.NaN, '0:00'],
])('formats %s s as %s', (seconds, text) => {
  expect(formatCallDuration(seconds)).toBe(text);
});
