// The session token of the signed-in user, held in memory for the requests and the realtime handshake
// that carry it. The key store sets it when it stores, restores or clears a session; the REST helpers
// and the realtime connection read it. Nothing else writes it.

let sessionToken: string | null = null;

/** Sets (or with null or a blank text, forgets) the token; surrounding blanks are dropped. */
export function setSessionToken(token: string | null): void {
  const trimmed = token?.trim() ?? '';
  sessionToken = trimmed === '' ? null : trimmed;
}

/** The token last set, or null. */
export function currentSessionToken(): string | null {
  return sessionToken;
}
