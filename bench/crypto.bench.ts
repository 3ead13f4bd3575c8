// Figures for encrypting a 20 MB upload (run by bench/crypto).
import { performance } from 'node:perf_hooks';
import { configureServerOrigin } from '../client/core/config';
import { bytesToBase64 } from '../client/core/base64';
import { clearServerKeyCache, encryptUpload } from '../client/messaging/cloudCrypto';
import { uploadFile } from '../client/messaging/media';
import { installFakeHost } from '../client/testing/fakeHost';
import { reportFigure } from './report';

const SIZE = 20 * 1024 * 1024;
const RUNS = Number(process.env.BENCH_RUNS ?? process.env.QIR_BENCH_RUNS ?? (process.env.QIR_BENCH_QUICK ? 1 : 3));

function median(samples: number[]): number {
  return [...samples].sort((x, y) => x - y)[Math.floor(samples.length / 2)];
}

function report(figure: string, label: string, value: number, unit: string, goal?: string): void {
  reportFigure({ bench: 'crypto', figure, label, value, unit, goal });
}

function stats(samples: number[]): string {
  const sorted = [...samples].sort((x, y) => x - y);
  const median = sorted[Math.floor(sorted.length / 2)];
  const mbps = SIZE / 1024 / 1024 / (median / 1000);
  return `median ${median.toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms, ${mbps.toFixed(0)} MB/s`;
}

async function time(run: () => Promise<unknown>, runs = RUNS): Promise<number[]> {
  const samples: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await run();
    samples.push(performance.now() - start);
  }
  return samples;
}

async function main(): Promise<void> {
  const subtle = globalThis.crypto.subtle;
  const serverPair = (await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits'])) as CryptoKeyPair;
  const serverJwk = await subtle.exportKey('jwk', serverPair.publicKey);

  configureServerOrigin('https://bench.invalid:3010');
  const host = installFakeHost();
  host.onHttp((request) =>
    request.url.endsWith('/api/crypto/server-key')
      ? { body: { key_id: 'bench', enc_version: 1, public_jwk: serverJwk } }
      : { body: { file_url: '/uploads/bench.bin' } },
  );

  const content = new Uint8Array(SIZE);
  for (let offset = 0; offset < SIZE; offset += 65536) globalThis.crypto.getRandomValues(content.subarray(offset, offset + 65536));

  // AES-256-GCM of the whole file with a fixed key: the floor the envelope cannot go below.
  const aesKey = await subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const iv = new Uint8Array(12);
  const aes = await time(() => subtle.encrypt({ name: 'AES-GCM', iv }, aesKey, content));
  console.log(`AES-256-GCM alone, 20 MB:        ${stats(aes)}`);
  report('aes-gcm-20mb', 'AES-256-GCM of 20 MB, median', median(aes), 'ms');

  // The cloud envelope: ephemeral ECDH, HKDF, AES-GCM (server key cached after the first run).
  clearServerKeyCache();
  const rssBefore = process.memoryUsage().rss;
  const envelope = await time(() => encryptUpload(content, 'video.mp4', 'video/mp4'));
  const rssAfter = process.memoryUsage().rss;
  console.log(`encryptUpload, 20 MB:            ${stats(envelope)}`);
  console.log(`  resident memory grew by ${((rssAfter - rssBefore) / 1024 / 1024).toFixed(0)} MB over ${RUNS} runs`);
  report('encrypt-upload-20mb', 'encryptUpload of 20 MB (ECDH, HKDF, AES-GCM), median', median(envelope), 'ms');
  report('encrypt-upload-rss-growth', `resident memory growth over ${RUNS} encryptUpload runs`, (rssAfter - rssBefore) / 1e6, 'MB');

  // The whole upload: reading the file, encryption, the multipart form, and the request handed to an
  // in-memory host bridge (no network).
  const file = new File([content], 'video.mp4', { type: 'video/mp4' });
  const whole = await time(() => uploadFile('1', file, 'video.mp4', 'doc'), RUNS);
  console.log(`uploadFile to an in-memory host: ${stats(whole)}`);
  // The 2 s goal is for the upload end to end in the window (bench/http); this one includes the test
  // double's own handling of the parts, so it is a figure to compare between runs, not against it.
  report('upload-file-20mb', 'uploadFile of 20 MB to an in-memory host (read, encrypt, form, bridge request), median', median(whole), 'ms');

  // What the host bridge is handed for such an upload: the arguments' JSON text with the body as base64.
  let jsonLength = 0;
  const bridgeText = await time(async () => {
    jsonLength = JSON.stringify({ request: { method: 'POST', data_base64: bytesToBase64(content) } }).length;
  }, RUNS);
  console.log(
    `  of which the bridge request as JSON text (base64 body): ${stats(bridgeText)}, ${(jsonLength / 1024 / 1024).toFixed(0)} MB of text`,
  );
  report('bridge-request-json-20mb', 'a 20 MB body as the bridge request JSON text (base64), median', median(bridgeText), 'ms');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
