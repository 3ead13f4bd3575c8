// Run by bench/http. The HTTP bridge as the interface meets it in the real window: a body downloaded
// with apiRequest (host transfer, then the body read at its address on the application origin; and,
// for comparison, in base64 chunks through the window's channel) against curl on the same server,
// and a file sent with uploadFile (encryption, form, the body handed to the host in base64 parts,
// transfer) against curl posting the same number of bytes. For reference, the engine's own
// XMLHttpRequest reads the same body straight from the server (no bridge): the most any route inside
// this engine could give the page. The server is a small HTTPS
// server of this script on the build's own port, with the development certificate the window trusts.
// Usage: npx tsx bench/http-window.ts [BODY_BYTES]
import { execFile } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { build } from 'esbuild';
import { launchApp, makeHome, REPO, SERVER_PORT, startDisplay } from '../e2e/harness';
import { reportFigure } from './report';

const SIZE = Number(process.argv[2] ?? process.env.QIR_BENCH_HTTP_BYTES ?? 20 * 1024 * 1024);
const RUNS = Number(process.env.QIR_BENCH_RUNS ?? (process.env.QIR_BENCH_QUICK ? 1 : 3));
const ORIGIN = `https://localhost:${SERVER_PORT}`;
const CERT_DIR = process.env.QIR_CERT_DIR ?? path.join(REPO, '.certs');
const CA_FILE = process.env.NODE_EXTRA_CA_CERTS ?? '';
const MB = SIZE / 1e6;

const median = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)];

// Byte i of every /big body is i % 251.
const PERIOD = Buffer.alloc(65536 + 251);
for (let i = 0; i < PERIOD.length; i++) PERIOD[i] = i % 251;

async function serverKey(): Promise<JsonWebKey> {
  const pair = (await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits'])) as CryptoKeyPair;
  return crypto.subtle.exportKey('jwk', pair.publicKey);
}

async function startServer() {
  const jwk = await serverKey();
  const server = createServer(
    { cert: readFileSync(path.join(CERT_DIR, 'localhost.pem')), key: readFileSync(path.join(CERT_DIR, 'localhost-key.pem')) },
    (req, res) => {
      const url = new URL(req.url ?? '/', ORIGIN);
      const big = /^\/big\/(\d+)$/.exec(url.pathname);
      const bytes = /^\/(bytes|cut)\/(\d+)$/.exec(url.pathname);
      if (req.method === 'GET' && bytes) {
        // Byte i is i % 256; a "cut" body promises its length, sends half and drops the connection.
        const size = Number(bytes[2]);
        const body = Buffer.alloc(size);
        for (let i = 0; i < size; i++) body[i] = i % 256;
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(size) });
        if (bytes[1] === 'bytes') return void res.end(body);
        return void res.write(body.subarray(0, size >> 1), () => setTimeout(() => res.socket?.destroy(), 50));
      }
      if (req.method === 'GET' && big) {
        const size = Number(big[1]);
        // Readable by the page itself too (the engine's own download, for reference).
        res.writeHead(200, {
          'content-type': 'application/octet-stream',
          'content-length': String(size),
          'access-control-allow-origin': 'qir://app',
        });
        let sent = 0;
        const more = () => {
          while (sent < size) {
            const n = Math.min(65536, size - sent);
            const offset = sent % 251;
            sent += n;
            if (!res.write(PERIOD.subarray(offset, offset + n))) return void res.once('drain', more);
          }
          res.end();
        };
        return more();
      }
      let received = 0;
      req.on('data', (chunk: Buffer) => (received += chunk.length));
      req.on('end', () => {
        const json = (status: number, body: unknown) => {
          res.writeHead(status, { 'content-type': 'application/json' });
          res.end(JSON.stringify(body));
        };
        if (url.pathname === '/api/crypto/server-key') return json(200, { key_id: 'bench', enc_version: 1, public_jwk: jwk });
        if (url.pathname === '/api/upload' && req.method === 'POST') return json(200, { file_url: '/uploads/bench.bin', bytes: received });
        json(404, { error: 'not_found' });
      });
    },
  );
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(SERVER_PORT, '127.0.0.1', resolve);
  });
  return server;
}

/** Seconds curl takes for the transfer, as it reports them (run aside: this process is its server). */
function curl(args: string[]): Promise<number> {
  return new Promise((resolve, reject) => {
    execFile(
      'curl',
      ['-s', '--max-time', '120', '--cacert', CA_FILE, '-o', '/dev/null', '-w', '%{http_code} %{time_total}', ...args],
      (error, stdout) => {
        const [code, seconds] = stdout.trim().split(' ');
        if (error || code !== '200') reject(new Error(`curl ${args.join(' ')}: ${error ? error.message : `http ${code}`}`));
        else resolve(Number(seconds));
      },
    );
  });
}

async function pageScript(): Promise<string> {
  const result = await build({
    entryPoints: [path.join(REPO, 'bench', 'http-window-page.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'qirBenchPage',
    target: 'chrome102',
    platform: 'browser',
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

async function main() {
  const script = await pageScript();
  const server = await startServer();
  const display = await startDisplay();
  const home = makeHome();
  const upload = path.join(os.tmpdir(), `qir-bench-upload-${process.pid}.bin`);
  let app: Awaited<ReturnType<typeof launchApp>> | null = null;
  try {
    writeFileSync(upload, Buffer.alloc(SIZE, 7));
    app = await launchApp(display, home);
    const page = app.page;
    await page.evaluate(script);
    await page.evaluate(`qirBenchPage.install(${JSON.stringify(ORIGIN)})`);

    const url = `${ORIGIN}/big/${SIZE}`;
    const curlDown: number[] = [];
    const windowDown: number[] = [];
    const chunksDown: number[] = [];
    const engineDown: number[] = [];
    const curlUp: number[] = [];
    const windowUp: number[] = [];
    // The body route as the window serves it, before anything is timed.
    const problems = (await page.evaluate(`qirBench.checks(${JSON.stringify(ORIGIN)})`)) as string[];
    if (problems.length > 0) throw new Error(`body checks in the window failed: ${problems.join('; ')}`);
    console.log('in the window: bodies through their address arrive whole, cut-short ones fail, an address opens once');
    // One unmeasured round of each warms the connection pool, the page's code and the server key.
    await page.evaluate(`qirBench.download(${JSON.stringify(url)}, ${SIZE})`);
    await page.evaluate(`qirBench.upload(${Math.min(SIZE, 1 << 20)}, true)`);
    for (let run = 0; run < RUNS; run++) {
      curlDown.push(await curl([url]));
      windowDown.push(Number(await page.evaluate(`qirBench.download(${JSON.stringify(url)}, ${SIZE})`)) / 1000);
      chunksDown.push(Number(await page.evaluate(`qirBench.download(${JSON.stringify(url)}, ${SIZE}, true)`)) / 1000);
      engineDown.push(Number(await page.evaluate(`qirBench.engineDownload(${JSON.stringify(url)}, ${SIZE})`)) / 1000);
      curlUp.push(
        await curl(['-X', 'POST', '-H', 'Content-Type: application/octet-stream', '--data-binary', `@${upload}`, `${ORIGIN}/api/upload`]),
      );
      windowUp.push(Number(await page.evaluate(`qirBench.upload(${SIZE}, false)`)) / 1000);
    }

    const down = {
      curl: MB / median(curlDown),
      window: MB / median(windowDown),
      chunks: MB / median(chunksDown),
      engine: MB / median(engineDown),
    };
    console.log(`in the window, ${MB.toFixed(1)} MB, median of ${RUNS}:`);
    console.log(
      `  download: apiRequest ${median(windowDown).toFixed(3)} s (${down.window.toFixed(1)} MB/s), curl ${median(curlDown).toFixed(3)} s (${down.curl.toFixed(1)} MB/s), ratio ${(down.window / down.curl).toFixed(2)} (goal >= 0.5)`,
    );
    console.log(
      `  download in base64 chunks (no body address): ${median(chunksDown).toFixed(3)} s (${down.chunks.toFixed(1)} MB/s), ratio ${(down.chunks / down.curl).toFixed(2)}`,
    );
    console.log(
      `  the engine's own XMLHttpRequest straight from the server (no bridge): ${median(engineDown).toFixed(3)} s (${down.engine.toFixed(1)} MB/s), ratio ${(down.engine / down.curl).toFixed(2)}; apiRequest reaches ${(down.window / down.engine).toFixed(2)} of it`,
    );
    console.log(
      `  encrypted upload: uploadFile ${median(windowUp).toFixed(3)} s (goal <= 2 s), curl posting the same size ${median(curlUp).toFixed(3)} s`,
    );
    reportFigure({
      bench: 'http',
      figure: 'window-download-20mb',
      label: `download of ${MB.toFixed(0)} MB with apiRequest in the window (bridge, the body read at its address by the page's XMLHttpRequest); baseline curl on the same server`,
      value: down.window,
      unit: 'MB/s',
      baseline: down.curl,
      goal: '>= 0.5 x baseline',
    });
    reportFigure({
      bench: 'http',
      figure: 'window-download-chunks-20mb',
      label: `download of ${MB.toFixed(0)} MB with apiRequest in the window in base64 chunks through the channel (no body address); baseline curl`,
      value: down.chunks,
      unit: 'MB/s',
      baseline: down.curl,
    });
    reportFigure({
      bench: 'http',
      figure: 'window-download-engine-20mb',
      label: `download of ${MB.toFixed(0)} MB by the engine's own XMLHttpRequest straight from the server (no bridge; the ceiling of any route inside the engine); baseline curl`,
      value: down.engine,
      unit: 'MB/s',
      baseline: down.curl,
    });
    reportFigure({
      bench: 'http',
      figure: 'window-upload-encrypted-20mb',
      label: `uploadFile of ${MB.toFixed(0)} MB in the window (encryption, form, bridge, loopback); baseline curl posting the same size`,
      value: median(windowUp),
      unit: 's',
      baseline: median(curlUp),
      goal: '<= 2 s',
    });
  } finally {
    await app?.close().catch(() => undefined);
    home.remove();
    await display.close();
    server.close();
    server.closeAllConnections();
    rmSync(upload, { force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
