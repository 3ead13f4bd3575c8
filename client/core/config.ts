// Build-time configuration: the one server the client talks to and the public STUN server used when
// the server's ICE list is unavailable. The build substitutes both; tests and contract runs may point
// the client at another origin with configureServerOrigin.

const DEFAULT_SERVER_ORIGIN = 'https://localhost:3010';
const DEFAULT_STUN_URL = 'stun:stun.l.google.com:19302';

const builtOrigin: string =
  typeof __QIR_SERVER_ORIGIN__ === 'string' && __QIR_SERVER_ORIGIN__ ? __QIR_SERVER_ORIGIN__ : DEFAULT_SERVER_ORIGIN;
const builtStun: string = typeof __QIR_STUN_URL__ === 'string' && __QIR_STUN_URL__ ? __QIR_STUN_URL__ : DEFAULT_STUN_URL;

let origin = stripTrailingSlash(builtOrigin);

function stripTrailingSlash(value: string): string {
  return value.replace(/\/+$/, '');
}

/** The server origin, e.g. "https://localhost:3010", without a trailing slash. */
export function serverOrigin(): string {
  return origin;
}

/** The REST root: the origin followed by "/api". */
export function apiRoot(): string {
  return `${origin}/api`;
}

/** The public STUN server used when the server's ICE list cannot be read. */
export function stunUrl(): string {
  return builtStun;
}

/** Points the client at another server (tests, contract runs). `null` restores the built-in origin. */
export function configureServerOrigin(next: string | null): void {
  origin = stripTrailingSlash(next ?? builtOrigin);
}
