// Desktop notifications through the view's Notification facility: permission asked once, a click
// brings the window forward through the host's window commands and announces itself to the page.
import { invoke } from '../../core/host';
import type { DesktopNotice } from './services';

export const NOTIFICATION_CLICK_EVENT = 'qir:desktop-notification-click';

type NotificationClass = typeof Notification;

function notificationClass(): NotificationClass | null {
  return typeof Notification === 'function' ? Notification : null;
}

export function requestNotificationPermission(): void {
  const N = notificationClass();
  if (!N || N.permission !== 'default') return;
  try {
    void Promise.resolve(N.requestPermission()).catch(() => undefined);
  } catch {
    // An older permission API without a promise: the decision simply stays open.
  }
}

/** Show, restore and focus the main window; falls back to focusing the page when the host refuses. */
export async function bringWindowForward(run: (command: string) => Promise<unknown> = (c) => invoke(c)): Promise<void> {
  let ok = true;
  for (const command of ['window_show', 'window_unminimize', 'window_set_focus']) {
    try {
      await run(command);
    } catch {
      ok = false;
    }
  }
  if (!ok && typeof window !== 'undefined') window.focus();
}

export function showNotification(notice: DesktopNotice): void {
  const N = notificationClass();
  if (!N || N.permission !== 'granted') return;
  let shown: Notification;
  try {
    shown = new N(notice.title, {
      body: notice.body,
      icon: notice.icon ?? undefined,
      tag: notice.tag,
      silent: false,
    });
  } catch {
    return;
  }
  shown.onclick = () => {
    void bringWindowForward().finally(() => {
      window.dispatchEvent(new CustomEvent(NOTIFICATION_CLICK_EVENT, { detail: notice.payload }));
      shown.close();
    });
  };
}

export function onNotificationClick(handler: (payload: unknown) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent).detail);
  window.addEventListener(NOTIFICATION_CLICK_EVENT, listener);
  return () => window.removeEventListener(NOTIFICATION_CLICK_EVENT, listener);
}

export function pageActive(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}
