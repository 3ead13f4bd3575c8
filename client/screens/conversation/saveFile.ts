// Saving a file: the browser view downloads the address through a temporary link, and the host
// tells the page how the download ended (event "download_end": the address, the file name given,
// and "written", "failed" or "cancelled"). Only a written file counts as saved.
import { hasHostBridge, listenHost } from '../../core/host';
import { apiRequest } from '../../core/httpBridge';
import { FILE_SAVED_TEXT } from './conversationTexts';

/** How a save ended; "unknown" where no host reports downloads (a plain browser). */
export type SaveOutcome = 'written' | 'failed' | 'cancelled' | 'unknown';

export const DOWNLOAD_END_EVENT = 'download_end';
export const SAVE_FAILED_TEXT = 'Не удалось сохранить файл.';

export interface SaveEnvironment {
  doc: Document;
  /** Registers a handler of a host event; null when the host sends none. */
  listen(event: string, handler: (payload: unknown) => void): (() => void) | null;
  /**
   * Reads a server address into the page (through the host's HTTP bridge), or null where the page
   * downloads such addresses itself. The browser view does not download a link of another origin
   * (it would navigate), so server files are saved from a local copy.
   */
  fetchBytes: ((url: string) => Promise<Blob>) | null;
  createObjectUrl(blob: Blob): string;
  revokeObjectUrl(url: string): void;
}

async function fetchThroughHost(url: string): Promise<Blob> {
  const response = await apiRequest(url, { method: 'GET' });
  if (!response.ok) throw new Error(`download_http_${response.status}`);
  return new Blob([await response.arrayBuffer()]);
}

const DEFAULT_ENVIRONMENT: SaveEnvironment = {
  get doc() {
    return document;
  },
  listen: listenHost,
  get fetchBytes() {
    return hasHostBridge() ? fetchThroughHost : null;
  },
  createObjectUrl: (blob) => URL.createObjectURL(blob),
  revokeObjectUrl: (url) => URL.revokeObjectURL(url),
};

/** Addresses of another origin that the page must copy before saving: http and https. */
function isRemote(address: string): boolean {
  return /^https?:/i.test(address);
}

interface Waiter {
  url: string;
  done(outcome: SaveOutcome): void;
}

/** Saves waiting for their end, oldest first, and the one subscription that hears the ends. */
const waiting: Waiter[] = [];
let unlisten: (() => void) | null = null;

function outcomeOf(state: unknown): SaveOutcome {
  return state === 'written' || state === 'cancelled' ? state : 'failed';
}

/**
 * The save an end belongs to: the oldest one of the same address; when no address matches (the
 * host wrote it another way) and a single save waits, that one.
 */
function takeWaiter(url: string): Waiter | null {
  let index = waiting.findIndex((w) => w.url === url);
  if (index < 0 && waiting.length === 1) index = 0;
  return index < 0 ? null : (waiting.splice(index, 1)[0] ?? null);
}

function onDownloadEnd(payload: unknown) {
  const end = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const waiter = takeWaiter(typeof end.url === 'string' ? end.url : '');
  if (waiting.length === 0) {
    unlisten?.();
    unlisten = null;
  }
  waiter?.done(outcomeOf(end.state));
}

/**
 * Downloads an address under a name (trimmed, else "qir-download") and resolves with how it ended.
 * An empty address saves nothing ("failed").
 */
export async function saveFile(url: string, name: string, env: SaveEnvironment = DEFAULT_ENVIRONMENT): Promise<SaveOutcome> {
  const address = url.trim();
  if (address === '') return 'failed';
  const fetchBytes = env.fetchBytes;
  if (!isRemote(address) || !fetchBytes) return download(address, name, env);
  let copy: string;
  try {
    copy = env.createObjectUrl(await fetchBytes(address));
  } catch {
    return 'failed';
  }
  try {
    return await download(copy, name, env);
  } finally {
    env.revokeObjectUrl(copy);
  }
}

function download(address: string, name: string, env: SaveEnvironment): Promise<SaveOutcome> {
  const doc = env.doc;
  const link = doc.createElement('a');
  link.href = address;
  link.download = name.trim() || 'qir-download';
  link.rel = 'noopener';
  link.style.display = 'none';
  // Listening starts before the click: a quick end is never missed.
  const outcome = new Promise<SaveOutcome>((resolve) => {
    unlisten ??= env.listen(DOWNLOAD_END_EVENT, onDownloadEnd);
    if (!unlisten) return resolve('unknown');
    waiting.push({ url: link.href, done: resolve });
  });
  doc.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
  return outcome;
}

/** Where a save's end is told: the notice for a written file, the error line otherwise. */
export interface SaveReport {
  setNotice(text: string): void;
  setErrorLine(text: string): void;
}

/** «Файл сохранён» only once the file was written; «Не удалось сохранить файл.» when it was not. */
export async function reportSave(saving: Promise<SaveOutcome>, report: SaveReport): Promise<void> {
  let outcome: SaveOutcome;
  try {
    outcome = await saving;
  } catch {
    outcome = 'failed';
  }
  if (outcome === 'written') report.setNotice(FILE_SAVED_TEXT);
  else if (outcome !== 'unknown') report.setErrorLine(SAVE_FAILED_TEXT);
}
