// Temporary signed-in frame: it stands where the workspace will be mounted, with the same inputs
// (session, sign-out, theme and theme setter), until the workspace replaces it.
import type { SessionRecord } from '../../core/keyStore';
import type { Theme } from './rootModel';

export interface SignedInProps {
  session: SessionRecord;
  onSignOut(): void;
  theme: Theme;
  onThemeChange(theme: Theme): void;
}

export function SignedInFrame({ session, onSignOut, theme, onThemeChange }: SignedInProps) {
  const dark = theme === 'dark';
  return (
    <div className="qir-frame" data-screen="signed-in">
      <header className="qir-frame__bar">
        <span className="qir-label">QIR</span>
        <span className="qir-frame__login" data-testid="signed-in-login">
          @{session.login}
        </span>
        <span className="qir-frame__spacer" />
        <label className="qir-switch">
          <input
            type="checkbox"
            role="switch"
            aria-checked={dark}
            checked={dark}
            onChange={(e) => onThemeChange(e.target.checked ? 'dark' : 'light')}
          />
          <span>Тёмная тема</span>
        </label>
        <button type="button" className="qir-button" onClick={onSignOut}>
          Выйти
        </button>
      </header>
    </div>
  );
}
