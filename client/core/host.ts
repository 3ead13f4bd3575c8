// Thin wrapper of the host's command bridge (`window.qirHost.invoke`). Everything above it can run
// against another bridge (an in-memory fake, or a Node implementation for contract tests) installed
// with setHostBridge.

export type HostArgs = Record<string, unknown>;

export interface HostBridge {
  invoke(command: string, args: HostArgs): Promise<unknown>;
  /** Registers a handler of a host event (e.g. "download_end"); returns its removal. Absent where the bridge has no events. */
  listen?(event: string, handler: (payload: unknown) => void): () => void;
}

/** A host command failed; `message` is the host's error text. */
export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'HostError';
  }
}

let installed: HostBridge | null = null;

/** Installs a bridge in place of `window.qirHost`; `null` goes back to the window's bridge. */
export function setHostBridge(bridge: HostBridge | null): void {
  installed = bridge;
}

function currentBridge(): HostBridge | null {
  if (installed) return installed;
  const candidate = (globalThis as { qirHost?: HostBridge }).qirHost;
  return candidate && typeof candidate.invoke === 'function' ? candidate : null;
}

/** True when some bridge (installed or the window's) is available. */
export function hasHostBridge(): boolean {
  return currentBridge() !== null;
}

function asHostError(reason: unknown): HostError {
  if (reason instanceof HostError) return reason;
  if (reason instanceof Error) return new HostError(reason.message);
  if (typeof reason === 'string') return new HostError(reason);
  try {
    return new HostError(JSON.stringify(reason) ?? String(reason));
  } catch {
    return new HostError(String(reason));
  }
}

/** Invokes a host command. Rejects with a HostError carrying the host's error text. */
export async function invoke<T = unknown>(command: string, args: HostArgs = {}): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) throw new HostError('host bridge unavailable');
  try {
    return (await bridge.invoke(command, args)) as T;
  } catch (reason) {
    throw asHostError(reason);
  }
}

/**
 * Listens to an event the host sends the page (not a reply to a command). Null when the bridge
 * sends no events (then nothing will ever be heard).
 */
export function listenHost(event: string, handler: (payload: unknown) => void): (() => void) | null {
  const bridge = currentBridge();
  return bridge && typeof bridge.listen === 'function' ? bridge.listen(event, handler) : null;
}
