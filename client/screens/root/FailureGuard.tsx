// Catches a rendering failure of the screens below it: logs it and shows it in place of them.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { messageOf } from '../failureText';

interface State {
  failure: unknown;
  failed: boolean;
}

/** What the guard shows: the failure's message, else the failure as text, else "unknown_error". */
export function fatalText(failure: unknown): string {
  const message = messageOf(failure);
  if (message) return message;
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
          <div className="qir-fatal__message">{fatalText(this.state.failure)}</div>
        </div>
      </div>
    );
  }
}
