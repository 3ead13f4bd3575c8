// Secret-chat requests for tests: device keys, opening a session, sending ciphertext, reading history.
import { webcrypto } from 'node:crypto';
import { api, type ApiAnswer, type Harness, type TestUser } from './harness';

/** The JSON of a fresh P-256 public key, as a device registers it. */
export async function publicKeyText(): Promise<string> {
  const pair = await webcrypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  return JSON.stringify(await webcrypto.subtle.exportKey('jwk', pair.publicKey));
}

/** Opens (or reopens) the secret session of `user` with `peer` from one device. */
export function openSecret(h: Harness, user: TestUser, peer: TestUser, deviceId: string, publicKey: string): Promise<ApiAnswer> {
  return api(h, 'POST', '/api/secret/sessions/open', {
    token: user.token,
    json: { user_id: String(user.id), peer_id: String(peer.id), device_id: deviceId, public_key: publicKey, algorithm: 'ECDH-P256' },
  });
}

/** A fresh client message id, as the client makes one for a secret text. */
export function secretClientId(): string {
  return `kesta_secret_${Date.now()}_${Math.random().toString(36).slice(2, 8)}`;
}

/** Sends a well-formed ciphertext message; `extra` replaces any member of the body. */
export function sendSecret(
  h: Harness,
  user: TestUser,
  peer: TestUser,
  sessionId: unknown,
  extra: Record<string, unknown> = {},
): Promise<ApiAnswer> {
  return api(h, 'POST', '/api/secret/messages', {
    token: user.token,
    json: {
      user_id: String(user.id),
      peer_id: String(peer.id),
      device_id: `${user.login}-dev`,
      session_id: sessionId,
      session_version: 2,
      kind: 'text',
      ciphertext: Buffer.alloc(24, 7).toString('base64'),
      nonce: Buffer.alloc(12, 1).toString('base64'),
      aad: '{"v":1}',
      client_msg_id: secretClientId(),
      ...extra,
    },
  });
}

/** The secret history `user` reads with `peer`; `query` adds parameters (a cursor, a limit). */
export function secretHistory(h: Harness, user: TestUser, peer: TestUser, query = 'limit=200', token = user.token): Promise<ApiAnswer> {
  return api(h, 'GET', `/api/secret/messages?user_id=${user.id}&peer_id=${peer.id}&device_id=d&${query}`, { token });
}
