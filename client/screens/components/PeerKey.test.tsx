import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { acceptPeerKey, notePeerKey, peerKeyChanged } from '../../messaging/peerKeys';
import { installFakeHost } from '../../testing/fakeHost';
import { makeDialog } from '../../testing/testFixtures';
import { setupComposer } from '../conversation/composer/testing/fakeComposer';
import { PEER_KEY_SEND_QUESTION, PeerKeyMark, PeerKeyNotice, confirmPeerKeyBeforeSend } from './PeerKey';

const key = (y: string) => JSON.stringify({ kty: 'EC', crv: 'P-256', x: 'A'.repeat(43), y: y.repeat(43) });

// Each test is its own user, so what one leaves in memory never reaches another.
let me = 100;
let peer = '';
beforeEach(async () => {
  installFakeHost();
  me += 1;
  peer = String(me + 1000);
  await notePeerKey(String(me), peer, key('A'));
});
afterEach(cleanup);

const changeKey = () => act(async () => void (await notePeerKey(String(me), peer, key('B'))));

describe('a changed peer key', () => {
  it('asks before the next send only, and a yes accepts the key', async () => {
    const confirm = vi.fn(() => true);
    expect(confirmPeerKeyBeforeSend(String(me), peer, confirm)).toBe(true);
    expect(confirm).not.toHaveBeenCalled();

    await changeKey();
    expect(confirmPeerKeyBeforeSend(String(me), peer, () => false)).toBe(false);
    expect(peerKeyChanged(String(me), peer)).toBe(true);
    expect(confirmPeerKeyBeforeSend(String(me), peer, confirm)).toBe(true);
    expect(confirm).toHaveBeenCalledWith(PEER_KEY_SEND_QUESTION);
    expect(confirmPeerKeyBeforeSend(String(me), peer, confirm)).toBe(true);
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(peerKeyChanged(String(me), peer)).toBe(false);
  });

  it('is marked in the list row and told in the thread until it is accepted', async () => {
    const dialog = makeDialog({ kind: 'secret', id: peer, members: `${me},${peer}` });
    const direct = makeDialog({ kind: 'direct', id: peer, members: `${me},${peer}` });
    render(
      <>
        <PeerKeyMark dialog={dialog} />
        <PeerKeyNotice dialog={dialog} />
        <PeerKeyNotice dialog={direct} />
      </>,
    );
    expect(screen.queryByTestId('peer-key-mark')).toBeNull();
    await changeKey();
    expect(screen.getByTestId('peer-key-mark').getAttribute('aria-label')).toBe('Ключ шифрования собеседника изменился');
    expect(screen.getAllByTestId('peer-key-notice')).toHaveLength(1);
    expect(screen.getByRole('status').textContent).toContain('Ключ шифрования собеседника изменился');
    await act(async () => acceptPeerKey(String(me), peer));
    expect(screen.queryByTestId('peer-key-mark')).toBeNull();
    expect(screen.queryByTestId('peer-key-notice')).toBeNull();
  });

  it('a declined send keeps the text in the composer and hands nothing to the outbox', async () => {
    await changeKey();
    const m = setupComposer({ confirmPeerKey: () => confirmPeerKeyBeforeSend(String(me), peer, () => false) });
    m.model.openDialog(makeDialog({ kind: 'secret', id: peer, members: `${me},${peer}` }));
    m.model.setText('секрет');
    await m.model.send();
    expect(m.services.enqueue).not.toHaveBeenCalled();
    expect(m.s().text).toBe('секрет');
  });
});
