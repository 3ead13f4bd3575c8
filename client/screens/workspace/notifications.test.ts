import { afterEach, describe, expect, it, vi } from 'vitest';
import { bringWindowForward, NOTIFICATION_CLICK_EVENT, showNotification } from './notifications';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('desktop notifications', () => {
  it('bring the window forward with show, unminimize and focus; the page focus is the fallback', async () => {
    const run = vi.fn(async (_command: string) => undefined);
    const focus = vi.spyOn(window, 'focus').mockImplementation(() => undefined);
    await bringWindowForward(run);
    expect(run.mock.calls.map((c) => c[0])).toEqual(['window_show', 'window_unminimize', 'window_set_focus']);
    expect(focus).not.toHaveBeenCalled();
    await bringWindowForward(async (command) => {
      if (command === 'window_set_focus') throw new Error('refused');
    });
    expect(focus).toHaveBeenCalledTimes(1);
  });

  it('show only with permission; a click announces its payload to the page and closes the notice', async () => {
    const made: { title: string; options: NotificationOptions; close: ReturnType<typeof vi.fn>; onclick: (() => void) | null }[] = [];
    class FakeNotification {
      static permission = 'denied';
      onclick: (() => void) | null = null;
      close = vi.fn();
      constructor(
        public title: string,
        public options: NotificationOptions,
      ) {
        made.push(this);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    const notice = { title: 'Анна', body: 'Привет', icon: null, tag: 'dialog:10', payload: { type: 'dialog', dialogId: '10' } };
    showNotification(notice);
    expect(made).toHaveLength(0);
    FakeNotification.permission = 'granted';
    showNotification(notice);
    expect(made[0].options).toMatchObject({ body: 'Привет', tag: 'dialog:10', silent: false });
    const heard = new Promise((resolve) =>
      window.addEventListener(NOTIFICATION_CLICK_EVENT, (e) => resolve((e as CustomEvent).detail), { once: true }),
    );
    made[0].onclick?.();
    expect(await heard).toEqual({ type: 'dialog', dialogId: '10' });
    expect(made[0].close).toHaveBeenCalled();
  });
});
