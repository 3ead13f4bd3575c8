// Build-time configuration: the one server the client talks to and the public STUN server used when
// the server's ICE list is unavailable. The interface build substitutes both (vite.config.ts); code
// run without that build (tests, contract runs) starts from the same defaults the build reads, and
// may point the client at another origin with configureServerOrigin.
import buildSettings from '../../build-settings.json';

const builtOrigin: string =
  typeof __QIR_SERVER_ORIGIN__ === 'string' && __QIR_SERVER_ORIGIN__ ? __QIR_SERVER_ORIGIN__ : buildSettings.serverOrigin;
const builtStun: string = typeof __QIR_STUN_URL__ === 'string' && __QIR_STUN_URL__ ? __QIR_STUN_URL__ : buildSettings.stunUrl;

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
