// What the root reaches outside itself (the stored session, the server's account operations, the
// page), passed in so the root runs in tests without a host or a server; ../coreServices.ts binds
// the real operations. Kept apart from the model so the boot's early reads can use it too.
import type { BanInfo } from '../../core/account';
import type { SessionParts, SessionRecord } from '../../core/keyStore';

export type Theme = 'light' | 'dark';

export interface RootServices {
  loadSession(): Promise<SessionRecord | null | undefined>;
  loadSessionParts(): Promise<SessionParts>;
  saveSession(session: SessionRecord): Promise<unknown>;
  clearSession(): Promise<unknown>;
  /** Tells the server the session of the token ended (sign-out). */
  logoutSession(token: string): Promise<unknown>;
  getPublicConfig(): Promise<unknown>;
  verifySession(token: string): Promise<{ session: SessionRecord | null | undefined; banInfo: BanInfo | null | undefined }>;
  loginWithKey(login: string, key: string, eulaVersion: string): Promise<SessionRecord>;
  readLocal(key: string): string | null | undefined;
  writeLocal(key: string, value: string): unknown;
  /** Applies the theme to the page (class "dark" on the document's root element). */
  applyTheme(theme: Theme): void;
}
