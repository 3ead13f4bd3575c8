// The sign-in and registration screen: the presentation panel on wide windows, the sign-in card
// with its steps, and the terms panel in place of the card while it is open.
import { Ban } from 'lucide-react';
import { useEffect, useRef, useSyncExternalStore, type ReactNode } from 'react';
import type { BanInfo, PublicConfig } from '../../core/account';
import type { SessionRecord } from '../../core/keyStore';
import { banNoticeValues } from '../ban';
import { BACK_TEXT, RETRY_TEXT } from '../texts';
import { useSnapshot, useViewModel } from '../viewModel';
import {
  createSignInModel,
  isCellLit,
  PROGRESS_CELLS,
  type ConfigStatus,
  termsText,
  type SignInModel,
  type SignInServices,
  type SignInState,
} from './signInModel';

const CONTINUE_TEXT = 'Продолжить';
const BACK_TO_LOGIN_TEXT = 'Назад к логину';

export const PRESENTATION_MIN_WIDTH = 1281;

export interface SignInScreenProps {
  services: SignInServices;
  config: PublicConfig;
  /** Whether the root has the configuration; 'ready' when not given. */
  configStatus?: ConfigStatus;
  /** Asks the root for the configuration again. */
  onRetryConfig?(): void;
  ban: BanInfo | null;
  onComplete(session: SessionRecord): Promise<unknown> | unknown;
}

function subscribeResize(listener: () => void) {
  window.addEventListener('resize', listener);
  return () => window.removeEventListener('resize', listener);
}

function useWindowWidth(): number {
  return useSyncExternalStore(subscribeResize, () => window.innerWidth);
}

export function SignInScreen({ services, config, configStatus = 'ready', onRetryConfig, ban, onComplete }: SignInScreenProps) {
  const retryRef = useRef(onRetryConfig);
  retryRef.current = onRetryConfig;
  const model = useViewModel(() =>
    createSignInModel({ services, config, configStatus, reloadConfig: () => retryRef.current?.(), ban, complete: onComplete }),
  );
  useEffect(() => model.setConfig(config, configStatus), [model, config, configStatus]);
  useEffect(() => model.setBan(ban), [model, ban]);
  useEffect(() => model.setComplete(onComplete), [model, onComplete]);
  const state = useSnapshot(model);
  const wide = useWindowWidth() >= PRESENTATION_MIN_WIDTH;

  return (
    <div className="qir-auth">
      {wide && <Presentation />}
      {state.termsOpen ? <TermsPanel model={model} config={config} /> : <SignInCard model={model} state={state} />}
    </div>
  );
}

const NOTES: [string, string][] = [
  ['Один вход, привычный доступ', 'Используйте свой логин и ключ, чтобы продолжить работу в QIR без лишних шагов.'],
  ['Чаты, группы и каналы в одном окне', 'Широкий рабочий стол и приоритет правого чата на узком окне.'],
  ['Контроль перед входом', 'Правила и условия доступны отдельно, а ключ остаётся только у вас.'],
];

function Presentation() {
  return (
    <section className="qir-auth__presentation" data-testid="presentation">
      <span className="qir-label">QIR</span>
      <h1 className="qir-auth__headline">Безопасный вход для desktop-клиента.</h1>
      <p className="qir-auth__lead">
        Войдите по логину и ключу QIR, продолжайте переписку с большого экрана и быстро переключайтесь между чатами.
      </p>
      <ul className="qir-auth__notes">
        {NOTES.map(([title, line]) => (
          <li key={title} className="qir-auth__note">
            <strong>{title}</strong>
            <span>{line}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

// Element timing names (the elementtiming attribute): the browser records when the element first
// paints, which is how the start-up is timed to the sign-in card.
const CARD_TIMING: Record<string, string> = { elementtiming: 'signin-card' };

function CardHead({ badge, title, line, timed = false }: { badge: string; title: string; line: string; timed?: boolean }) {
  return (
    <div className="qir-card__head">
      <div className="qir-card__labels">
        <span className="qir-label">QIR</span>
        <span className="qir-badge">{badge}</span>
      </div>
      <h2 className="qir-card__title" {...(timed ? CARD_TIMING : {})}>
        {title}
      </h2>
      <p className="qir-muted">{line}</p>
    </div>
  );
}

function ErrorBox({ text }: { text: string }) {
  return text ? (
    <div className="qir-error" role="alert">
      {text}
    </div>
  ) : null;
}

/** The error box, with «Повторить» while the configuration could not be loaded. */
function StepError({ model, state }: { model: SignInModel; state: SignInState }) {
  return (
    <>
      <ErrorBox text={state.error} />
      {state.configStatus === 'failed' && state.error !== '' && (
        <button type="button" className="qir-button" onClick={() => model.retryConfig()}>
          {RETRY_TEXT}
        </button>
      )}
    </>
  );
}

function SignInCard({ model, state }: { model: SignInModel; state: SignInState }) {
  let body: ReactNode;
  switch (state.step) {
    case 'enter_login':
      body = <EnterLogin model={model} state={state} />;
      break;
    case 'entropy_new':
      body = (
        <ProgressPanel
          title="Генерируем ваш крипто ключ"
          text="Логин свободен. Создаём новый аккаунт и выпускаем ключ QIR."
          lit={state.progress}
        />
      );
      break;
    case 'show_key':
      body = <ShowKey model={model} state={state} />;
      break;
    case 'enter_key':
      body = <EnterKey model={model} state={state} />;
      break;
    case 'entropy_login':
      body = <ProgressPanel title="Проверяем ключ и устройство" text="Сверяем логин, ключ QIR и поднимаем сессию." lit={state.progress} />;
      break;
    case 'device_banned':
      body = <BanNotice model={model} ban={state.ban} />;
      break;
  }
  return (
    <section className="qir-card qir-auth__card" data-step={state.step}>
      <CardHead badge="secure auth" title="Добро пожаловать" line="Войдите по логину и ключу или создайте новый аккаунт." timed />
      <div className="qir-card__body">{body}</div>
      <p className="qir-card__foot qir-muted">Вход по логину и ключу QIR.</p>
    </section>
  );
}

const STATUS_LINES: Record<SignInState['loginStatus'], { text: string; tone: string }> = {
  idle: { text: '', tone: '' },
  checking: { text: 'Проверяем логин...', tone: 'qir-status--checking' },
  taken: { text: 'Логин уже занят. Для него откроется вход по ключу.', tone: 'qir-status--taken' },
  available: { text: 'Логин свободен. Сможем зарегистрировать новый аккаунт.', tone: 'qir-status--available' },
};

function EnterLogin({ model, state }: { model: SignInModel; state: SignInState }) {
  const status = STATUS_LINES[state.loginStatus];
  // The status line stands whenever the login passes the rule, consent given or not.
  const valid = model.loginPassesRule();
  return (
    <form
      className="qir-step"
      onSubmit={(e) => {
        e.preventDefault();
        void model.submitLogin();
      }}
    >
      <h3 className="qir-step__heading">Введите логин</h3>
      <input
        className="qir-input"
        name="login"
        aria-label="Логин"
        autoFocus
        autoComplete="off"
        spellCheck={false}
        placeholder="Введите логин (a-z0-9_)"
        value={state.login}
        onChange={(e) => model.setLogin(e.target.value)}
      />
      {valid && (
        <div className={`qir-status ${status.tone}`} data-testid="login-status">
          {status.text}
        </div>
      )}
      <button
        type="button"
        className="qir-consent"
        role="checkbox"
        aria-checked={state.consent}
        onClick={() => model.setConsent(!state.consent)}
      >
        <span className={`qir-consent__box${state.consent ? ' qir-consent__box--on' : ''}`} aria-hidden="true">
          {state.consent ? '✓' : ''}
        </span>
        <span>Я принимаю правила и условия использования</span>
      </button>
      <button type="button" className="qir-link" onClick={model.openTerms}>
        Открыть условия в отдельном окне
      </button>
      <StepError model={model} state={state} />
      <button type="submit" className="qir-button qir-button--primary" disabled={!model.canSubmitLogin()}>
        {state.busy ? 'Проверяем...' : CONTINUE_TEXT}
      </button>
    </form>
  );
}

function ShowKey({ model, state }: { model: SignInModel; state: SignInState }) {
  return (
    <div className="qir-step">
      <h3 className="qir-step__heading">Ваш крипто ключ</h3>
      <p className="qir-muted">Сохраните его для @{state.issuedLogin || state.login}. Он понадобится для входа на других устройствах.</p>
      <div className="qir-key-card" data-testid="issued-key">
        {state.key}
      </div>
      <ErrorBox text={state.error} />
      <button
        type="button"
        className="qir-button qir-button--primary"
        disabled={!model.canFinishRegistration()}
        onClick={() => void model.finishRegistration()}
      >
        {state.busy ? 'Открываем...' : CONTINUE_TEXT}
      </button>
      <button type="button" className="qir-button" onClick={model.useExistingKey}>
        У меня уже есть ключ
      </button>
    </div>
  );
}

function EnterKey({ model, state }: { model: SignInModel; state: SignInState }) {
  return (
    <form
      className="qir-step"
      onSubmit={(e) => {
        e.preventDefault();
        model.submitKey();
      }}
    >
      <h3 className="qir-step__heading">Логин найден, введите ключ</h3>
      <p className="qir-muted">Для {state.login ? `@${state.login}` : 'аккаунта'} нужен ключ QIR, выданный при регистрации.</p>
      <input
        className="qir-input qir-input--key"
        name="key"
        aria-label="Ключ QIR"
        autoFocus
        autoComplete="off"
        spellCheck={false}
        placeholder="QIR-XXXX-XXXX-XXXX-XXXX"
        value={state.key}
        onChange={(e) => model.setKey(e.target.value)}
      />
      <StepError model={model} state={state} />
      <button type="submit" className="qir-button qir-button--primary" disabled={!model.canSubmitKey()}>
        Проверить ключ
      </button>
      <button type="button" className="qir-button" onClick={model.backToLogin}>
        {BACK_TO_LOGIN_TEXT}
      </button>
    </form>
  );
}

const CELLS = Array.from({ length: PROGRESS_CELLS }, (_, i) => i);

function ProgressPanel({ title, text, lit }: { title: string; text: string; lit: number }) {
  return (
    <div className="qir-step qir-progress">
      <h3 className="qir-step__heading">{title}</h3>
      <p className="qir-muted">{text}</p>
      <div className="qir-progress__grid" data-lit={lit}>
        {CELLS.map((i) => (
          <span key={i} className={`qir-progress__cell${isCellLit(i, lit) ? ' qir-progress__cell--lit' : ''}`} />
        ))}
      </div>
      <p className="qir-muted">Собираем случайность и подготавливаем безопасный вход...</p>
    </div>
  );
}

function BanNotice({ model, ban }: { model: SignInModel; ban: BanInfo | null }) {
  const values = banNoticeValues(ban ?? { reason: '', banned_at: '', until_at: 'permanent' });
  return (
    <div className="qir-step qir-ban">
      <span className="qir-ban__badge">
        <Ban size={16} aria-hidden="true" />
        Устройство заблокировано
      </span>
      <h3 className="qir-step__heading">Вход в QIR Desktop ограничен</h3>
      <p className="qir-muted">Сервер вернул бан устройства, поэтому вход и продолжение старой сессии недоступны до снятия ограничения.</p>
      <dl className="qir-ban__values">
        <dt>Причина</dt>
        <dd data-testid="ban-reason">{values.reason}</dd>
        <dt>Когда заблокировано</dt>
        <dd data-testid="ban-since">{values.bannedAt}</dd>
        <dt>Срок</dt>
        <dd data-testid="ban-until">{values.until}</dd>
      </dl>
      <button type="button" className="qir-button" onClick={model.backToLogin}>
        {BACK_TO_LOGIN_TEXT}
      </button>
    </div>
  );
}

function TermsPanel({ model, config }: { model: SignInModel; config: PublicConfig }) {
  return (
    <section className="qir-card qir-auth__card qir-terms" data-step="terms">
      <CardHead badge="условия" title="Правила и условия" line="Прочитайте условия использования перед входом." />
      <div className="qir-terms__text">{termsText(config)}</div>
      <div className="qir-terms__actions">
        <button type="button" className="qir-button qir-button--primary" onClick={model.acceptTerms}>
          Принять и вернуться
        </button>
        <button type="button" className="qir-button" onClick={model.closeTerms}>
          {BACK_TEXT}
        </button>
      </div>
    </section>
  );
}
