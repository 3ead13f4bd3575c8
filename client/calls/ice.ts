// The ICE server list of a new peer connection: the server's list at /ice, else the public STUN server.
import { serverOrigin, stunUrl } from '../core/config';
import { apiRequest } from '../core/httpBridge';

/** Connection time limit of the /ice request; the bridge follows at most 4 redirections. */
export const ICE_REQUEST_TIMEOUT_MS = 8000;

/** The single entry used when the server gives no list: "stun:" + the configured host and port. */
export function fallbackIceServers(stun: string = stunUrl()): RTCIceServer[] {
  const address = stun.replace(/^stuns?:/i, '');
  return [{ urls: [`stun:${address}`] }];
}

/** The non-empty entries of the answer's `iceServers` list; an empty list when there is none. */
export function iceServersFromBody(text: string): RTCIceServer[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = {};
  }
  const list = parsed && typeof parsed === 'object' ? (parsed as { iceServers?: unknown }).iceServers : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry !== null && entry !== undefined && entry !== '') as RTCIceServer[];
}

const ICE_URL = /^(stuns?|turns?):(\[[0-9a-f:.]+\]|[a-z0-9._-]+)(:[0-9]{1,5})?(\?transport=(udp|tcp))?$/i;

function isUsableUrl(url: unknown, entry: RTCIceServer): boolean {
  if (typeof url !== 'string' || !ICE_URL.test(url.trim())) return false;
  // A TURN server without a user name and a credential makes the peer connection refuse the whole list.
  if (/^turns?:/i.test(url.trim())) {
    return typeof entry.username === 'string' && entry.username !== '' && typeof entry.credential === 'string' && entry.credential !== '';
  }
  return true;
}

/**
 * The entries a peer connection accepts: each entry keeps only its well-formed URLs (TURN ones only
 * with a user name and a credential), and entries left without any are dropped. When nothing is
 * left, the fallback list.
 */
export function usableIceServers(list: readonly RTCIceServer[], fallback: () => RTCIceServer[] = fallbackIceServers): RTCIceServer[] {
  const usable: RTCIceServer[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    if (!Array.isArray(entry.urls)) {
      if (isUsableUrl(entry.urls, entry)) usable.push(entry);
      continue;
    }
    const urls = entry.urls.filter((url) => isUsableUrl(url, entry));
    if (urls.length > 0) usable.push({ ...entry, urls });
  }
  return usable.length > 0 ? usable : fallback();
}

/** What the ICE request needs: the answer body as text (the status is not looked at). */
export type IceRequest = (url: string) => Promise<{ text(): Promise<string> }>;

const bridgeRequest: IceRequest = (url) => apiRequest(url, { headers: { Accept: 'application/json' } }, ICE_REQUEST_TIMEOUT_MS);

/** The server's ICE list, or the public STUN server when the list is empty, missing or unreadable. */
export async function fetchIceServers(request: IceRequest = bridgeRequest, stun: string = stunUrl()): Promise<RTCIceServer[]> {
  try {
    const answer = await request(`${serverOrigin()}/ice`);
    const servers = iceServersFromBody(await answer.text());
    if (servers.length > 0) return usableIceServers(servers, () => fallbackIceServers(stun));
  } catch {
    // any failure falls back to the public server
  }
  return fallbackIceServers(stun);
}
