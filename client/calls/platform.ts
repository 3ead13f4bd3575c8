// The call engine's services in the real window: its own realtime connection, the view's media
// devices, RTCPeerConnection, an AudioContext for the tones, timers and the system notification.
import { invoke } from '../core/host';
import { openRealtimeConnection } from '../core/realtime';
import type { CallNotification, CallServices, PeerConnectionLike } from './callTypes';
import { fetchIceServers } from './ice';
import type { MediaDevicesLike } from './media';
import type { ToneContext } from './tones';

/** The in-page event a notification click sends, with the notification's payload as detail. */
export const NOTIFICATION_CLICK_EVENT = 'qir:desktop-notification-click';

/** Brings the main window to the front through the host, falling back to focusing the page. */
export async function bringWindowForward(): Promise<void> {
  let raised = true;
  for (const command of ['window_show', 'window_unminimize', 'window_set_focus']) {
    try {
      await invoke(command);
    } catch {
      raised = false;
    }
  }
  if (!raised) {
    try {
      window.focus();
    } catch {
      // nothing more to try
    }
  }
}

/** The call notifications on screen, by tag, so that they can be withdrawn. */
const shownByTag = new Map<string, Notification>();

/**
 * A system notification for an invitation or a missed call, shown only with permission. Its click
 * brings the window forward, tells the page (the workspace ignores the "call" payload, as the call
 * window already shows the invitation, and opens a "dialog" one) and closes it.
 */
export function showCallNotification(notification: CallNotification): void {
  const NotificationApi = (globalThis as { Notification?: typeof Notification }).Notification;
  if (!NotificationApi || NotificationApi.permission !== 'granted') return;
  const shown = new NotificationApi(notification.title, {
    body: notification.body,
    tag: notification.tag,
    requireInteraction: notification.requireInteraction,
    silent: false,
  });
  shownByTag.set(notification.tag, shown);
  const forget = () => {
    if (shownByTag.get(notification.tag) === shown) shownByTag.delete(notification.tag);
  };
  shown.onclose = forget;
  shown.onclick = () => {
    void bringWindowForward();
    window.dispatchEvent(new CustomEvent(NOTIFICATION_CLICK_EVENT, { detail: notification.payload }));
    forget();
    shown.close();
  };
}

/** Takes the call notification with that tag off the screen, when one is shown. */
export function withdrawCallNotification(tag: string): void {
  const shown = shownByTag.get(tag);
  if (!shown) return;
  shownByTag.delete(tag);
  try {
    shown.close();
  } catch {
    // already gone
  }
}

function watchDeviceChanges(listener: () => void): () => void {
  const devices = (globalThis.navigator as Navigator | undefined)?.mediaDevices;
  if (!devices || typeof devices.addEventListener !== 'function') return () => undefined;
  const changed = () => listener();
  devices.addEventListener('devicechange', changed);
  return () => devices.removeEventListener('devicechange', changed);
}

function browserMediaDevices(): MediaDevicesLike | null {
  const devices = (globalThis.navigator as Navigator | undefined)?.mediaDevices;
  return devices && typeof devices.getUserMedia === 'function' ? devices : null;
}

function browserAudioContext(): ToneContext | null {
  const Context =
    (globalThis as { AudioContext?: typeof AudioContext }).AudioContext ??
    (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return Context ? (new Context() as unknown as ToneContext) : null;
}

export function browserCallServices(overrides: Partial<CallServices> = {}): CallServices {
  return {
    openSignalling: (userId) => openRealtimeConnection(userId),
    mediaDevices: browserMediaDevices,
    createPeerConnection: (configuration) => new RTCPeerConnection(configuration) as unknown as PeerConnectionLike,
    fetchIceServers: () => fetchIceServers(),
    createAudioContext: browserAudioContext,
    windowAttended: () => document.visibilityState === 'visible' && document.hasFocus(),
    notify: showCallNotification,
    withdrawNotification: withdrawCallNotification,
    watchDevices: watchDeviceChanges,
    watchPageHide: (listener) => {
      const hidden = () => listener();
      window.addEventListener('pagehide', hidden);
      return () => window.removeEventListener('pagehide', hidden);
    },
    now: () => Date.now(),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    setInterval: (callback, ms) => setInterval(callback, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    ...overrides,
  };
}
