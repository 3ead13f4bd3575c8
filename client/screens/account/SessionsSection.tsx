// «Активные сеансы» in the settings screen: every session of the account with its device and last
// use, this one marked, and the button that ends all the others.
import { Laptop, Smartphone } from 'lucide-react';
import { RETRY_TEXT } from '../texts';
import { useSnapshot, useViewModel } from '../viewModel';
import {
  CURRENT_SESSION_TEXT,
  END_OTHERS_TEXT,
  SESSIONS_TITLE,
  UNKNOWN_DEVICE_TEXT,
  createSessionsModel,
  lastUseText,
  type SessionsServices,
} from './sessionsModel';

const MOBILE = /android|iphone|ipad|pixel|galaxy|phone/i;

export function SessionsSection({ services }: { services?: SessionsServices }) {
  const model = useViewModel(() => createSessionsModel(services));
  const state = useSnapshot(model);
  const others = state.sessions.some((session) => !session.current);
  return (
    <section className="account-section" aria-labelledby="sessions-heading" aria-busy={state.status === 'loading' || state.ending}>
      <h2 id="sessions-heading">{SESSIONS_TITLE}</h2>
      {state.status === 'loading' && state.sessions.length === 0 ? <p className="qir-muted account-loading">Загружаем сеансы...</p> : null}
      {state.sessions.length > 0 ? (
        <ul className="account-rows" data-testid="sessions-list">
          {state.sessions.map((session) => (
            <li key={session.id} className="account-row" data-testid="session-row">
              <span className="account-row__icon" aria-hidden="true">
                {MOBILE.test(session.deviceModel) ? <Smartphone size={20} /> : <Laptop size={20} />}
              </span>
              <span className="account-row__text">
                <span className="account-row__title">{session.deviceModel || UNKNOWN_DEVICE_TEXT}</span>
                <span className="account-row__value">{lastUseText(session)}</span>
              </span>
              {session.current ? <span className="account-session-current">{CURRENT_SESSION_TEXT}</span> : null}
            </li>
          ))}
        </ul>
      ) : null}
      <div className="account-buttons">
        {state.status === 'failed' ? (
          <button type="button" className="qir-button" onClick={() => model.reload()}>
            {RETRY_TEXT}
          </button>
        ) : null}
        <button
          type="button"
          className="qir-button account-danger"
          disabled={state.ending || (state.status === 'ready' && !others)}
          onClick={() => void model.endOthers()}
        >
          {state.ending ? 'Завершаем...' : END_OTHERS_TEXT}
        </button>
      </div>
      {state.error ? (
        <p className="account-error" role="alert">
          {state.error}
        </p>
      ) : null}
      {state.notice ? (
        <p className="account-notice" role="status">
          {state.notice}
        </p>
      ) : null}
    </section>
  );
}
