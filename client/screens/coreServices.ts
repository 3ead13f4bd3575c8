// The client core operations the root and the sign-in screen run on.
import {
  checkLogin,
  getPublicConfig,
  isValidKey,
  isValidLogin,
  loginWithKey,
  logoutSession,
  registerAccount,
  verifySession,
} from '../core/account';
import {
  clearSession,
  loadAccountKey,
  loadSession,
  loadSessionParts,
  readLocal,
  saveSession,
  storeAccountKey,
  writeLocal,
} from '../core/keyStore';
import { errorText } from './signIn/errorText';
import type { RootServices, Theme } from './root/rootServices';
import type { SignInServices } from './signIn/signInModel';

/** The dark theme is on while the document's root element carries the class "dark". */
export function applyThemeClass(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', theme === 'dark');
}

export const rootServices: RootServices = {
  loadSession,
  loadSessionParts,
  saveSession,
  clearSession,
  logoutSession,
  getPublicConfig,
  verifySession,
  loginWithKey,
  readLocal,
  writeLocal,
  applyTheme: (theme) => applyThemeClass(theme),
};

export const signInServices: SignInServices = {
  checkLogin,
  registerAccount,
  loginWithKey,
  isValidLogin,
  isValidKey,
  errorText,
  loadAccountKey,
  storeAccountKey,
};
