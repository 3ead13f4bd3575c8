// For the unit tests only: sign-in services that answer at once (a free login, this session), with the
// real login and key rules and error texts; each operation is a spy.
import { vi } from 'vitest';
import { isValidKey, isValidLogin } from '../../../core/account';
import type { SessionRecord } from '../../../core/keyStore';
import { errorText } from '../errorText';
import type { SignInServices } from '../signInModel';

export const TEST_SESSION: SessionRecord = { token: 't', userId: '1', login: 'anna', idNew: null, key: 'QIR-AAAA-BBBB-CCCC' };

export function fakeSignInServices(over: Partial<SignInServices> = {}, session: SessionRecord = TEST_SESSION): SignInServices {
  return {
    checkLogin: vi.fn(async () => ({ exists: false, deviceBanned: false, banInfo: null })),
    registerAccount: vi.fn(async () => session),
    loginWithKey: vi.fn(async () => session),
    isValidLogin,
    isValidKey,
    errorText,
    loadAccountKey: vi.fn(async () => null),
    storeAccountKey: vi.fn(async () => undefined),
    ...over,
  };
}
