// The changed peer key of a secret chat, where a user meets it: the mark of its row in the dialog
// list, the notice above the composer, and the question before the next send.
import { useCallback, useSyncExternalStore } from 'react';
import { ShieldAlert } from 'lucide-react';
import { PEER_KEY_CHANGED_TEXT, acceptPeerKey, dialogPeerKeyChanged, onPeerKeysChange, peerKeyChanged } from '../../messaging/peerKeys';
import type { Dialog } from '../../messaging/records';
import { systemConfirm, type ConfirmFn } from './confirm';
import './peerKey.css';

export const PEER_KEY_SEND_QUESTION = `${PEER_KEY_CHANGED_TEXT}. Сверьте ключ в сведениях о чате. Отправить сообщение с новым ключом?`;

/** Whether the peer's key of a secret dialog changed and is not yet accepted, following every change. */
export function usePeerKeyChanged(dialog: Pick<Dialog, 'kind' | 'members' | 'id'>): boolean {
  const read = useCallback(() => dialog.kind === 'secret' && dialogPeerKeyChanged(dialog), [dialog]);
  return useSyncExternalStore(onPeerKeysChange, read);
}

/** The mark of a dialog row whose peer key changed. */
export function PeerKeyMark({ dialog }: { dialog: Dialog }) {
  if (!usePeerKeyChanged(dialog)) return null;
  return (
    <span
      className="ws-mark ws-mark--danger peer-key-mark"
      title={PEER_KEY_CHANGED_TEXT}
      aria-label={PEER_KEY_CHANGED_TEXT}
      data-testid="peer-key-mark"
    >
      <ShieldAlert size={12} aria-hidden="true" />
    </span>
  );
}

/** The thread's notice while the peer's new key is not accepted. */
export function PeerKeyNotice({ dialog }: { dialog: Dialog }) {
  if (!usePeerKeyChanged(dialog)) return null;
  return (
    <p className="peer-key-notice" role="status" data-testid="peer-key-notice">
      <ShieldAlert size={16} aria-hidden="true" />
      <span>{PEER_KEY_CHANGED_TEXT}. Сверьте ключ шифрования в сведениях о чате.</span>
    </p>
  );
}

/**
 * Asked before a send to a secret dialog: true at once when the peer's key did not change; else the
 * user is asked, and a yes accepts the new key so later sends go without asking.
 */
export function confirmPeerKeyBeforeSend(me: string, peer: string, confirm: ConfirmFn = systemConfirm): boolean {
  if (!peerKeyChanged(me, peer)) return true;
  if (!confirm(PEER_KEY_SEND_QUESTION)) return false;
  void acceptPeerKey(me, peer).catch(() => undefined);
  return true;
}
