// Bundled by bench/http-window.ts and run inside the real window: the interface's own request and
// upload code, reachable from the benchmark through `window.qirBench`.
import { configureServerOrigin } from '../client/core/config';
import { apiRequest } from '../client/core/rest';
import { clearServerKeyCache } from '../client/messaging/cloudCrypto';
import { uploadFile } from '../client/messaging/media';

function randomBytes(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += 65536) crypto.getRandomValues(bytes.subarray(offset, Math.min(size, offset + 65536)));
  return bytes;
}

const bench = {
  /** Milliseconds to read the whole body of `url` through apiRequest; checks the size and a few bytes. */
  async download(url: string, size: number): Promise<number> {
    const start = performance.now();
    const response = await apiRequest(url, {}, 60000);
    const elapsed = performance.now() - start;
    const body = response.body;
    if (!response.ok || body.length !== size) throw new Error(`download: status ${response.status}, ${body.length} bytes`);
    // Byte i of the served body is i % 251.
    for (const i of [0, 250, 251, size >> 1, size - 1]) {
      if (body[i] !== i % 251) throw new Error(`download: byte ${i} is ${body[i]}`);
    }
    return elapsed;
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
