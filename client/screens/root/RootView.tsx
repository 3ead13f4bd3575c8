// The root application's view: the boot text, then the sign-in screen or the signed-in view,
// both inside the failure guard. The signed-in view comes from a script loaded on first need;
// until it is there the boot text stays, and a failed load offers to try again.
import { SignInScreen } from '../signIn/SignInScreen';
import type { SignInServices } from '../signIn/signInModel';
import { RETRY_TEXT } from '../texts';
import { useEffect, useLayoutEffect } from 'react';
import { useSnapshot, useViewModel } from '../viewModel';
import { TextFieldMenu } from '../components/TextFieldMenu';
import { FailureGuard } from './FailureGuard';
import type { EarlyReads } from './earlyReads';
import { createRootModel } from './rootModel';
import type { RootServices } from './rootServices';
import { markSignInShown } from './startMarks';
import type { WorkspaceServices } from '../workspace/services';
import type { WorkspaceView } from '../workspace/WorkspaceView';
import '../screens.css';

/** What the signed-in part's script offers the root. */
export interface SignedInPart {
  WorkspaceView: typeof WorkspaceView;
}

export interface RootViewProps {
  services: RootServices;
  signInServices: SignInServices;
  /** Loads the signed-in part (a dynamic import in the application). */
  loadSignedInPart(): Promise<SignedInPart>;
  /** For tests: the workspace's services instead of the real ones. */
  workspaceServices?: WorkspaceServices;
  /** The boot's reads, started before the first render (the application's entry starts them). */
  earlyReads?: EarlyReads;
}

const BOOT_TEXT = 'Загружаем QIR Desktop...';

export function RootView({ services, signInServices, loadSignedInPart, workspaceServices, earlyReads }: RootViewProps) {
  const model = useViewModel(() => createRootModel(services, loadSignedInPart, undefined, earlyReads ?? null));
  const state = useSnapshot(model);
  const signInShown = state.phase === 'auth' || (state.phase === 'chats' && !state.session);

  useLayoutEffect(() => {
    if (signInShown) markSignInShown();
  }, [signInShown]);

  useEffect(() => {
    // The sign-in screen is shown: once it is painted, fetch the signed-in part, ready for the sign-in.
    if (signInShown) model.preparePart();
  }, [model, signInShown]);

  if (state.phase === 'boot') {
    return <div className="qir-boot">{BOOT_TEXT}</div>;
  }
  return (
    <FailureGuard>
      {signInShown || !state.session ? (
        <SignInScreen
          services={signInServices}
          config={state.config}
          configStatus={state.configStatus}
          onRetryConfig={model.reloadConfig}
          ban={state.ban}
          onComplete={model.complete}
        />
      ) : state.part ? (
        <state.part.WorkspaceView
          key={state.session.userId}
          services={workspaceServices}
          session={state.session}
          onSignOut={() => void model.signOut()}
          theme={state.theme}
          onThemeChange={model.setTheme}
        />
      ) : state.partStatus === 'failed' ? (
        <div className="qir-fatal">
          <div className="qir-fatal__panel" role="alert">
            <h1 className="qir-fatal__title">Не удалось загрузить окно сообщений</h1>
            <div className="qir-fatal__message">Часть приложения не загрузилась. Попробуйте ещё раз.</div>
            <button type="button" className="qir-button qir-button--primary qir-fatal__action" onClick={model.loadPart}>
              {RETRY_TEXT}
            </button>
          </div>
        </div>
      ) : (
        <div className="qir-boot">{BOOT_TEXT}</div>
      )}
      <TextFieldMenu />
    </FailureGuard>
  );
}
