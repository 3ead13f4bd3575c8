import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHostBridge } from '../core/host';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { fetchIceServers } from './ice';
import { browserCallServices, NOTIFICATION_CLICK_EVENT, showCallNotification, withdrawCallNotification } from './platform';

class FakeNotification {
  static permission: NotificationPermission = 'granted';
  static shown: FakeNotification[] = [];
  onclick: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  constructor(
    readonly title: string,
    readonly options: NotificationOptions,
  ) {
    FakeNotification.shown.push(this);
  }
  close() {
    this.closed = true;
  }
}

const notice = {
  title: 'Пётр',
  body: 'Входящий аудиозвонок',
  tag: 'call:c-1',
  requireInteraction: true,
  payload: { type: 'call' as const, peerId: '42' },
};

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  FakeNotification.shown = [];
  FakeNotification.permission = 'granted';
  vi.stubGlobal('Notification', FakeNotification);
});

afterEach(() => {
  vi.unstubAllGlobals();
  setHostBridge(null);
});

describe('the invitation notification', () => {
  it('stays until acted on; its click brings the window forward, tells the page and closes it', async () => {
    const clicks: unknown[] = [];
    const listener = (event: Event) => clicks.push((event as CustomEvent).detail);
    window.addEventListener(NOTIFICATION_CLICK_EVENT, listener);
    showCallNotification(notice);
    const [shown] = FakeNotification.shown;
    expect(shown.title).toBe('Пётр');
    expect(shown.options).toMatchObject({ body: 'Входящий аудиозвонок', tag: 'call:c-1', requireInteraction: true, silent: false });

    shown.onclick?.();
    await vi.waitFor(() => expect(host.commandNames()).toEqual(['window_show', 'window_unminimize', 'window_set_focus']));
    expect(clicks).toEqual([{ type: 'call', peerId: '42' }]);
    expect(shown.closed).toBe(true);
    window.removeEventListener(NOTIFICATION_CLICK_EVENT, listener);
  });

  it('is withdrawn by its tag; another tag, or one already clicked away, is left alone', () => {
    showCallNotification(notice);
    showCallNotification({ ...notice, tag: 'call:c-2' });
    const [first, second] = FakeNotification.shown;
    withdrawCallNotification('call:c-9');
    expect([first.closed, second.closed]).toEqual([false, false]);
    withdrawCallNotification('call:c-1');
    expect([first.closed, second.closed]).toEqual([true, false]);
    second.onclick?.();
    second.closed = false;
    withdrawCallNotification('call:c-2');
    expect(second.closed).toBe(false);
  });

  it.each<NotificationPermission>(['default', 'denied'])('is not shown with permission "%s"', (permission) => {
    FakeNotification.permission = permission;
    showCallNotification(notice);
    expect(FakeNotification.shown).toEqual([]);
  });
});

describe('the ICE list request', () => {
  it('asks /ice through the host bridge for JSON, with 8000 ms to connect and 4 redirections', async () => {
    host.answerNext({ status: 503, body: { iceServers: [{ urls: 'stun:ice.test:3478' }] } });
    expect(await fetchIceServers()).toEqual([{ urls: 'stun:ice.test:3478' }]);
    const [request] = host.requests;
    expect(request).toMatchObject({ method: 'GET', url: 'https://localhost:3010/ice', connect_timeout_ms: 8000, max_redirections: 4 });
    expect(request.headerMap.accept).toBe('application/json');
  });

  it('falls back to the built-in STUN server when the bridge fails', async () => {
    host.answerNext({ sendError: 'connect timeout' });
    const servers = await fetchIceServers();
    expect(servers).toHaveLength(1);
    expect(String((servers[0].urls as string[])[0])).toMatch(/^stun:[^:]+:\d+$/);
  });
});

describe('the page being left', () => {
  it('is heard on pagehide until the watcher stops', () => {
    const listener = vi.fn();
    const stop = browserCallServices().watchPageHide(listener);
    window.dispatchEvent(new Event('pagehide'));
    expect(listener).toHaveBeenCalledTimes(1);
    stop();
    window.dispatchEvent(new Event('pagehide'));
    expect(listener).toHaveBeenCalledTimes(1);
  });
});
