// Every write between two users can be refused with 403 {"error": "blocked"}; whichever operation gets
// it, the user reads the one blocked text, never the word or a status.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configureServerOrigin } from '../core/config';
import { setHostBridge } from '../core/host';
import { createGroup, deleteRegularDialog, openDirectChat } from '../messaging/dialogs';
import { deleteMessage, editMessage, pinMessage } from '../messaging/messages';
import { deleteSecretChat, ensureSecretSession } from '../messaging/secret';
import { rejection } from '../testing/deferred';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { TEST_ORIGIN, makeDialog } from '../testing/testFixtures';
import { FAILURE_WORDS, failureText } from './failureText';

let host: FakeHost;
beforeEach(() => {
  configureServerOrigin(TEST_ORIGIN);
  host = installFakeHost();
});
afterEach(() => {
  setHostBridge(null);
  vi.unstubAllGlobals();
});

const BLOCKED = { status: 403, body: { error: 'blocked' } };
const direct = makeDialog({ id: '2', kind: 'direct', members: '1,2' });
const secret = { id: '2', members: '1,2' };

describe('a write refused because of a block', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['an edit', () => editMessage('1', '5', { text: 'новый' })],
    ['a pin', () => pinMessage('1', '5', true)],
    ['a deletion for both', () => deleteMessage('1', '5', 'everyone')],
    ['a chat deleted for both', () => deleteRegularDialog('1', direct, true)],
    ['reopening a chat', () => openDirectChat('1', '2')],
    ['a group with the blocker in it', () => createGroup('1', 'Группа', '', ['2'])],
  ])('%s shows the blocked text', async (_name, write) => {
    host.onHttp(() => BLOCKED);
    expect(failureText(await rejection(write()), 'Не удалось.')).toBe(FAILURE_WORDS.blocked);
  });

  it.each<[string, () => Promise<unknown>]>([
    ['opening a secret session', () => ensureSecretSession('1', '2')],
    ['deleting a secret chat for both', () => deleteSecretChat('1', secret)],
  ])('%s (over the view’s own fetch) shows the blocked text', async (_name, write) => {
    // Registering this device's key is no write to the peer: only what follows is refused.
    vi.stubGlobal('fetch', async (url: string) =>
      url.endsWith('/device-key/register')
        ? new Response('{"ok":true}', { status: 200 })
        : new Response(JSON.stringify({ error: 'blocked' }), { status: 403 }),
    );
    expect(failureText(await rejection(write()), 'Не удалось.')).toBe(FAILURE_WORDS.blocked);
  });
});
