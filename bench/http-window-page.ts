// Bundled by bench/http-window.ts and run inside the real window: the interface's own request and
// upload code, reachable from the benchmark through `window.qirBench`.
import { configureServerOrigin } from '../client/core/config';
import { invoke } from '../client/core/host';
import { apiRequest, BODY_ADDRESS_MIN_BYTES, type BridgeHead } from '../client/core/httpBridge';
import { clearServerKeyCache } from '../client/messaging/cloudCrypto';
import { uploadFile } from '../client/messaging/media';

function randomBytes(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += 65536) crypto.getRandomValues(bytes.subarray(offset, Math.min(size, offset + 65536)));
  return bytes;
}

const bench = {
  /** Milliseconds to read the whole body of `url` through apiRequest; checks the size and a few bytes. */
  async download(url: string, size: number, chunks = false): Promise<number> {
    // `chunks`: as apiRequest reads where the body's address is not used (the way every body was read
    // before the address existed), for comparison.
    const xhr = globalThis.XMLHttpRequest;
    if (chunks) (globalThis as { XMLHttpRequest?: unknown }).XMLHttpRequest = undefined;
    const start = performance.now();
    let response;
    try {
      response = await apiRequest(url, {}, 60000);
    } finally {
      globalThis.XMLHttpRequest = xhr;
    }
    const elapsed = performance.now() - start;
    const body = response.body;
    if (!response.ok || body.length !== size) throw new Error(`download: status ${response.status}, ${body.length} bytes`);
    // Byte i of the served body is i % 251.
    for (const i of [0, 250, 251, size >> 1, size - 1]) {
      if (body[i] !== i % 251) throw new Error(`download: byte ${i} is ${body[i]}`);
    }
    return elapsed;
  },
  /**
   * What the body route must do in the real window, as a list of what failed (empty: all held): every
   * byte value arrives in place, a body cut short fails instead of arriving short, an address opens once.
   */
  async checks(origin: string): Promise<string[]> {
    const problems: string[] = [];
    const size = BODY_ADDRESS_MIN_BYTES + 3;
    const whole = await apiRequest(`${origin}/bytes/${size}`, {}, 60000);
    if (whole.body.length !== size) problems.push(`whole body: ${whole.body.length} of ${size} bytes`);
    for (let i = 0; i < whole.body.length; i++) {
      if (whole.body[i] !== i % 256) {
        problems.push(`whole body: byte ${i} is ${whole.body[i]}`);
        break;
      }
    }
    try {
      const cut = await apiRequest(`${origin}/cut/${size}`, {}, 60000);
      problems.push(`cut-short body taken as ${cut.body.length} bytes`);
    } catch (error) {
      if (!/error reading response body/.test(String(error))) problems.push(`cut-short body: ${String(error)}`);
    }
    const id = await invoke<number>('http_open', {
      request: { method: 'GET', url: `${origin}/bytes/1000`, headers: [], max_redirections: 0, connect_timeout_ms: 8000 },
    });
    const head = await invoke<BridgeHead>('http_send', { id, body: 'url' });
    const address = head.body_url;
    const fetchAddress = () =>
      new Promise<number>((resolve) => {
        const xhr = new XMLHttpRequest();
        xhr.onload = () => resolve(xhr.status === 200 && xhr.response instanceof ArrayBuffer ? xhr.response.byteLength : -1);
        xhr.onerror = () => resolve(-1);
        xhr.open('GET', address ?? '');
        xhr.responseType = 'arraybuffer';
        xhr.send();
      });
    if (!address) {
      problems.push('no body address offered');
    } else {
      const first = await fetchAddress();
      if (first !== 1000) problems.push(`address read as ${first} bytes`);
      if ((await fetchAddress()) !== -1) problems.push('an address opened twice');
    }
    return problems;
  },
  /**
   * Milliseconds for the engine's own XMLHttpRequest to read `url` straight from the server (no bridge):
   * the fastest this engine moves a body from the network into the page, for comparison.
   */
  engineDownload(url: string, size: number): Promise<number> {
    return new Promise((resolve, reject) => {
      const start = performance.now();
      const xhr = new XMLHttpRequest();
      xhr.open('GET', url);
      xhr.responseType = 'arraybuffer';
      xhr.onload = () => {
        const elapsed = performance.now() - start;
        const length = xhr.response instanceof ArrayBuffer ? xhr.response.byteLength : -1;
        if (xhr.status === 200 && length === size) resolve(elapsed);
        else reject(new Error(`engine download: status ${xhr.status}, ${length} bytes`));
      };
      xhr.onerror = () => reject(new Error('engine download: network error'));
      xhr.send();
    });
  },
  /** Milliseconds for uploadFile of `size` random bytes: server key, encryption, form, request, answer. */
  async upload(size: number, fresh: boolean): Promise<number> {
    const bytes = randomBytes(size);
    if (fresh) clearServerKeyCache();
    const start = performance.now();
    const answer = await uploadFile('1', bytes, 'bench.bin', 'doc');
    const elapsed = performance.now() - start;
    if (!answer.file_url) throw new Error('upload: no file_url');
    return elapsed;
  },
};

export function install(origin: string): void {
  configureServerOrigin(origin);
  (globalThis as { qirBench?: typeof bench }).qirBench = bench;
}
