import { afterEach, expect, it } from 'vitest';
import { DROP_ZONE_ATTRIBUTE, installDropGuard } from './dropGuard';

function dispatch(target: Element, type: 'dragover' | 'drop'): boolean {
  const event = new Event(type, { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

afterEach(() => {
  document.body.replaceChildren();
});

it('refuses drags and drops outside the composer and leaves those over it to the composer', () => {
  const zone = document.createElement('div');
  zone.setAttribute(DROP_ZONE_ATTRIBUTE, '');
  const inner = document.createElement('textarea');
  zone.append(inner);
  const elsewhere = document.createElement('div');
  document.body.append(zone, elsewhere);

  const removeFirst = installDropGuard();
  const removeSecond = installDropGuard();
  expect([dispatch(elsewhere, 'dragover'), dispatch(elsewhere, 'drop'), dispatch(document.body, 'drop')]).toEqual([true, true, true]);
  expect([dispatch(inner, 'dragover'), dispatch(inner, 'drop')]).toEqual([false, false]);

  removeFirst();
  removeFirst(); // a second call of the same removal does not take the other composer's guard away
  expect(dispatch(elsewhere, 'drop')).toBe(true);
  removeSecond();
  expect(dispatch(elsewhere, 'drop')).toBe(false);
});
