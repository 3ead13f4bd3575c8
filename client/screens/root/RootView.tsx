// The root application's view: the boot text, then the sign-in screen or the signed-in view,
// both inside the failure guard.
import { SignInScreen } from '../signIn/SignInScreen';
import type { SignInServices } from '../signIn/signInModel';
import { useSnapshot, useViewModel } from '../viewModel';
import { FailureGuard } from './FailureGuard';
import { createRootModel, type RootServices } from './rootModel';
import { SignedInFrame } from './SignedInFrame';
import '../screens.css';

export interface RootViewProps {
  services: RootServices;
  signInServices: SignInServices;
}

export function RootView({ services, signInServices }: RootViewProps) {
  const model = useViewModel(() => createRootModel(services));
  const state = useSnapshot(model);

  if (state.phase === 'boot') {
    return <div className="qir-boot">Загружаем QIR Desktop...</div>;
  }
  return (
    <FailureGuard>
      {state.phase === 'auth' || !state.session ? (
        <SignInScreen
          services={signInServices}
          config={state.config}
          ban={state.ban}
          onComplete={model.complete}
        />
      ) : (
        <SignedInFrame
          session={state.session}
          onSignOut={() => void model.signOut()}
          theme={state.theme}
          onThemeChange={model.setTheme}
        />
      )}
    </FailureGuard>
  );
}
