// Fake services and a fake realtime connection for workspace model tests.
import { vi, type Mock } from 'vitest';
import type { EventHandler, RealtimeConnection } from '../../../core/realtime';
import type { Dialog } from '../../../messaging/records';
import type { WorkspaceServices } from '../services';
import { fakeDialog } from './fakePaneContext';
import { createWorkspaceModel, type WorkspaceModel } from '../workspaceModel';

export interface FakeConnection extends RealtimeConnection {
  fire(event: string, payload: unknown): void;
  /** The socket came back after a loss: the reconnection handlers run. */
  reconnect(): void;
  closed: boolean;
  handlerCount(event: string): number;
}

export function fakeConnection(userId = '1'): FakeConnection {
  const handlers = new Map<string, Set<EventHandler>>();
  const reconnectHandlers = new Set<() => void>();
  const connection: FakeConnection = {
    userId,
    connected: true,
    closed: false,
    emit: vi.fn(),
    on(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
    },
    off(event, handler) {
      handlers.get(event)?.delete(handler);
    },
    joinRoom: vi.fn(),
    leaveRoom: vi.fn(),
    onReconnect(handler) {
      reconnectHandlers.add(handler);
      return () => reconnectHandlers.delete(handler);
    },
    reconnect() {
      for (const handler of [...reconnectHandlers]) handler();
    },
    close() {
      connection.closed = true;
      handlers.clear();
      reconnectHandlers.clear();
    },
    fire(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    handlerCount: (event) => handlers.get(event)?.size ?? 0,
  };
  return connection;
}

export const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);

export { fakeDialog as dialog } from './fakePaneContext';

/** Three dialogs of the user 1, newest first: a direct chat, a group and a channel. */
export const anna = fakeDialog({ id: '10', title: 'Анна', members: '1,10', lastTs: 300, avatarUrl: 'https://x/anna.png' });
export const team = fakeDialog({ id: '20', kind: 'group', title: 'Команда', members: '1,10,30', lastTs: 200 });
export const news = fakeDialog({ id: '30', kind: 'channel', title: 'Новости', lastTs: 100 });

export type FakeServices = { [K in keyof WorkspaceServices]-?: Mock<NonNullable<WorkspaceServices[K]>> };

export function fakeServices(list: Dialog[] = [], connection = fakeConnection()): FakeServices {
  return {
    loadDialogList: vi.fn(async () => list),
    loadHistory: vi.fn(async () => []),
    markDialogRead: vi.fn(async () => undefined),
    pinDialogs: vi.fn(async () => undefined),
    muteDialogs: vi.fn(async () => undefined),
    blockDialogs: vi.fn(async () => undefined),
    archiveDialogs: vi.fn(async () => undefined),
    unarchiveDialogs: vi.fn(async () => undefined),
    deleteDialog: vi.fn(async () => undefined),
    openDirectChat: vi.fn(async () => '0'),
    ensureSecretSession: vi.fn(async () => ({})),
    createGroup: vi.fn(async () => ({ id: '900' })),
    createChannel: vi.fn(async () => ({ id: '901' })),
    uploadDialogAvatar: vi.fn(async () => 'https://x/a.png'),
    searchUsers: vi.fn(async () => []),
    lookupUser: vi.fn(async () => null),
    loadProfile: vi.fn(async () => ({ avatar_url: '', channels: [], groups: [] })),
    loadStoryFeed: vi.fn(async () => []),
    deleteAccount: vi.fn(async () => undefined),
    openRealtime: vi.fn(() => connection),
    writeClipboard: vi.fn(async () => undefined),
    confirm: vi.fn(() => true),
    requestNotificationPermission: vi.fn(),
    showNotification: vi.fn(),
    pageActive: vi.fn(() => true),
    focusPage: vi.fn(),
    onNotificationClick: vi.fn(() => () => undefined),
    suppressContextMenu: vi.fn(() => () => undefined),
    now: vi.fn(() => NOW),
    createObjectUrl: vi.fn(() => 'blob:preview'),
    revokeObjectUrl: vi.fn(),
  } as unknown as FakeServices;
}

export interface Started {
  model: WorkspaceModel;
  services: FakeServices;
  connection: FakeConnection;
  signOut: ReturnType<typeof vi.fn>;
}

/** Creates and starts a workspace over the list, and lets the first load settle. */
export async function startWorkspace(list: Dialog[], tweak?: (services: FakeServices) => void): Promise<Started> {
  const connection = fakeConnection();
  const services = fakeServices(list, connection);
  tweak?.(services);
  const signOut = vi.fn();
  const model = createWorkspaceModel({
    session: { token: 'tok', userId: '1', login: 'me' },
    services,
    theme: 'light',
    onThemeChange: vi.fn(),
    onSignOut: signOut,
  });
  model.start();
  await flush();
  return { model, services, connection, signOut };
}

/** Lets pending promise callbacks run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}
