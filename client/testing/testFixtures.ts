// For the unit tests only: a dialog record with defaults, and a fake host with a fixed server origin
// installed around every test of a file.
import { afterEach, beforeEach, vi } from 'vitest';
import { installFakeHost, type FakeHost, type FakeHttpRequest } from './fakeHost';
import { setHostBridge } from '../core/host';
import { configureServerOrigin } from '../core/config';
import { setSessionToken } from '../core/sessionToken';
import type { Dialog } from '../messaging/records';

export const TEST_ORIGIN = 'https://srv.test:3010';

export function makeDialog(partial: Partial<Dialog> = {}): Dialog {
  return {
    id: '1',
    kind: 'direct',
    title: 't',
    avatarUrl: null,
    subtitle: '',
    subtitleKind: null,
    subtitleMediaUrl: null,
    subtitlePreviewUrl: null,
    time: '',
    unread: 0,
    online: false,
    isPinned: false,
    members: '7,9',
    lastTs: 0,
    ...partial,
  };
}

/**
 * Points the client at TEST_ORIGIN (at once, for records built while a file loads) and installs a
 * fresh fake host before each test; returns a getter of the current fake.
 */
export function useFakeServer(): () => FakeHost {
  let host: FakeHost | null = null;
  configureServerOrigin(TEST_ORIGIN);
  beforeEach(() => {
    configureServerOrigin(TEST_ORIGIN);
    host = installFakeHost();
  });
  afterEach(() => {
    setHostBridge(null);
    host = null;
  });
  return () => {
    if (!host) throw new Error('no fake host outside a test');
    return host;
  };
}

/**
 * useFakeServer for the transport tests: after each test it also forgets the session token and puts
 * back the globals a test stubbed.
 */
export function useFakeTransport(): () => FakeHost {
  const fake = useFakeServer();
  afterEach(() => {
    setSessionToken(null);
    vi.unstubAllGlobals();
  });
  return fake;
}

/** A request's address without TEST_ORIGIN: "/api/...". */
export function requestPath(request: FakeHttpRequest): string {
  return request.url.startsWith(TEST_ORIGIN) ? request.url.slice(TEST_ORIGIN.length) : request.url;
}

/** A request's JSON body, parsed; null without a body. */
export function requestJson(request: FakeHttpRequest): unknown {
  return request.bodyText === null ? null : JSON.parse(request.bodyText);
}
