// The root application's view: the boot text, then the sign-in screen or the signed-in view,
// both inside the failure guard.
import { SignInScreen } from '../signIn/SignInScreen';
import type { SignInServices } from '../signIn/signInModel';
import { useSnapshot, useViewModel } from '../viewModel';
import { FailureGuard } from './FailureGuard';
import { createRootModel, type RootServices } from './rootModel';
import type { WorkspaceServices } from '../workspace/services';
import { WorkspaceView } from '../workspace/WorkspaceView';
import '../screens.css';

export interface RootViewProps {
  services: RootServices;
  signInServices: SignInServices;
  /** For tests: the workspace's services instead of the real ones. */
  workspaceServices?: WorkspaceServices;
}

export function RootView({ services, signInServices, workspaceServices }: RootViewProps) {
  const model = useViewModel(() => createRootModel(services));
  const state = useSnapshot(model);

  if (state.phase === 'boot') {
    return <div className="qir-boot">Загружаем QIR Desktop...</div>;
  }
  return (
    <FailureGuard>
      {state.phase === 'auth' || !state.session ? (
        <SignInScreen services={signInServices} config={state.config} ban={state.ban} onComplete={model.complete} />
      ) : (
        <WorkspaceView
          services={workspaceServices}
          session={state.session}
          onSignOut={() => void model.signOut()}
          theme={state.theme}
          onThemeChange={model.setTheme}
        />
      )}
    </FailureGuard>
  );
}
