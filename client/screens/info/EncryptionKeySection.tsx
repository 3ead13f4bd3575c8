// «Ключ шифрования» in a secret chat's info panel: the fingerprint of both device keys in twelve
// groups of five digits, the same on both sides when nobody swapped a key, and the notice and the
// button to accept the peer's new key after it changed.
import { useSnapshot, useViewModel } from '../viewModel';
import { PEER_KEY_CHANGED_TEXT } from '../../messaging/peerKeys';
import { createEncryptionKeyModel, encryptionKeyServices, type EncryptionKeyServices } from './encryptionKeyModel';
import './encryptionKey.css';

export const ENCRYPTION_KEY_TITLE = 'Ключ шифрования';

export function EncryptionKeySection({ me, peerId, services }: { me: string; peerId: string; services?: EncryptionKeyServices }) {
  const model = useViewModel(() => createEncryptionKeyModel(services ?? encryptionKeyServices(me, peerId)));
  const state = useSnapshot(model);
  const groups = state.fingerprint?.split(' ') ?? [];
  return (
    <section className="info-section info-key" aria-labelledby="info-key-heading" data-testid="encryption-key">
      <h3 id="info-key-heading">{ENCRYPTION_KEY_TITLE}</h3>
      {state.status === 'loading' ? <p className="info-key__line">Считаем отпечаток ключа...</p> : null}
      {state.status === 'ready' && groups.length === 0 ? (
        <p className="info-key__line">Собеседник ещё не открыл секретный чат на своём устройстве.</p>
      ) : null}
      {groups.length > 0 ? (
        <>
          <p className="info-key__line">Сравните эти цифры с собеседником: на обоих устройствах они должны совпадать.</p>
          <p className="info-key__digits" data-testid="key-fingerprint" aria-label={`Отпечаток ключа: ${groups.join(' ')}`}>
            {groups.map((group, index) => (
              <span key={index}>{group}</span>
            ))}
          </p>
        </>
      ) : null}
      {state.changed ? (
        <div className="info-key__changed" role="alert">
          <p>{PEER_KEY_CHANGED_TEXT}. Сверьте цифры с собеседником заново.</p>
          <button type="button" className="qir-button" disabled={state.accepting} onClick={() => void model.accept()}>
            Подтвердить новый ключ
          </button>
        </div>
      ) : null}
      {state.error ? <p className="info-key__error">{state.error}</p> : null}
    </section>
  );
}
