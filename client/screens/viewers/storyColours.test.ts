import { describe, expect, it } from 'vitest';
import { parseStoryColour, storyBackground } from './storyColours';

describe('story colours', () => {
  it.each([
    ['#abc', '#aabbcc'],
    ['#A1B2C3', '#a1b2c3'],
    ['  #123456 ', '#123456'],
    ['rgb(0, 128, 255)', '#0080ff'],
    ['RGB(1,2,3)', '#010203'],
    ['rgb(256, 0, 0)', null],
    ['#abcd', null],
    ['#12345', null],
    ['#1234567', null],
    ['red', null],
    ['', null],
    [null, null],
    ['url(https://evil.test/x.png)', null],
    ['#fff url(https://evil.test/x.png)', null],
    ['#fff), url(https://evil.test/x.png', null],
    ['#fff; background-image: url(x)', null],
    ['#fff\n', '#ffffff'],
    ['#fff\n;color:red', null],
    ['expression(alert(1))', null],
    ['rgb(1, 2, 3); position: fixed', null],
    ['rgb(1, 2, 3) url(x)', null],
    ['var(--accent)', null],
    ['#ff\\66 fff', null],
    ['/* */#fff', null],
  ])('%j → %s', (text, expected) => {
    expect(parseStoryColour(text)).toBe(expected);
  });

  it('builds the gradient from parsed colours only, each end falling back to its default', () => {
    expect(storyBackground({ background_start: '#abc', background_end: 'rgb(0, 0, 0)' })).toBe('linear-gradient(135deg, #aabbcc, #000000)');
    expect(storyBackground({ background_start: null, background_end: 'url(x)' })).toBe('linear-gradient(135deg, #29415f, #17212b)');
    expect(storyBackground({ background_start: '#fff), url(https://evil.test/x.png', background_end: '#000' })).toBe(
      'linear-gradient(135deg, #29415f, #000000)',
    );
  });
});
