// Catches a rendering failure of the screens below it: logs it and shows it in place of them.
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  failure: unknown;
  failed: boolean;
}

export function failureText(failure: unknown): string {
  // Anything thrown with a message, an Error or not, shows that message.
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  if (typeof message === 'string' && message) return message;
  if (failure !== undefined && failure !== null) {
    const text = String(failure);
    if (text) return text;
  }
  return 'unknown_error';
}

export class FailureGuard extends Component<{ children: ReactNode }, State> {
  override state: State = { failure: null, failed: false };

  static getDerivedStateFromError(failure: unknown): State {
    return { failure, failed: true };
  }

  override componentDidCatch(failure: unknown, _info: ErrorInfo): void {
    console.error('[kesta.app.error]', failure);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="qir-fatal">
        <div className="qir-fatal__panel" role="alert">
          <h1 className="qir-fatal__title">Клиент остановился на ошибке</h1>
          <div className="qir-fatal__message">{failureText(this.state.failure)}</div>
        </div>
      </div>
    );
  }
}
