// The page's share of moving a body over the window's bridge, with the interface's own code: turning
// each body chunk message (JSON text as the host serialises it) into bytes, and turning an upload body
// into the arguments' JSON text. Prints one "<name> <seconds>" line per form (best of three).
// Usage: npx tsx bench/http-page.ts BODY_BYTES   (run by bench/http)
import { base64Length, bytesToBase64, decodeBase64Into } from '../client/core/base64';

const total = Number(process.argv[2] ?? 20 * 1024 * 1024);
const chunkSize = 256 * 1024; // the host's chunk size
const chunks = Math.ceil(total / chunkSize);
const chunk = Uint8Array.from({ length: chunkSize }, (_, i) => (i * 2654435761) >>> 24);

// Chunk messages exactly as the host sends them.
const arrayText = JSON.stringify([...chunk, 0]);
const denseText = JSON.stringify({ data_base64: Buffer.from(chunk).toString('base64'), end: false });

function best(fn: () => unknown): number {
  let fastest = Infinity;
  for (let run = 0; run < 3; run++) {
    const start = process.hrtime.bigint();
    fn();
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return fastest;
}

// What the interface did with the array form: collect chunks, then join them.
function arrayDownload(): Uint8Array {
  const parts: Uint8Array[] = [];
  let length = 0;
  for (let c = 0; c < chunks; c++) {
    const message = JSON.parse(arrayText) as number[];
    const part = Uint8Array.from({ length: message.length - 1 }, (_, i) => message[i]);
    parts.push(part);
    length += part.length;
  }
  const body = new Uint8Array(length);
  let offset = 0;
  for (const part of parts) {
    body.set(part, offset);
    offset += part.length;
  }
  return body;
}

// The dense form as apiRequest reads it: each chunk decoded into one buffer sized from Content-Length.
function denseDownload(): Uint8Array {
  const body = new Uint8Array(chunks * chunkSize);
  let offset = 0;
  for (let c = 0; c < chunks; c++) {
    const message = JSON.parse(denseText) as { data_base64: string };
    if (base64Length(message.data_base64) < 0) throw new Error('bad chunk');
    offset += decodeBase64Into(message.data_base64, body, offset);
  }
  return body;
}

const upload = Uint8Array.from({ length: total }, (_, i) => (i * 2654435761) >>> 24);
const arrayUpload = () => JSON.stringify({ request: { method: 'POST', data: Array.from(upload) } }).length;
const denseUpload = () => JSON.stringify({ request: { method: 'POST', data_base64: bytesToBase64(upload) } }).length;

console.log('download-array', best(arrayDownload).toFixed(6));
console.log('download-base64', best(denseDownload).toFixed(6));
console.log('upload-array', best(arrayUpload).toFixed(6));
console.log('upload-base64', best(denseUpload).toFixed(6));
