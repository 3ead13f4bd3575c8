// The Node host bridge against a local HTTPS server with the development certificate.
import { existsSync, readFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configureServerOrigin } from '../core/config';
import { setHostBridge } from '../core/host';
import { apiRequest } from '../core/httpBridge';
import { setSessionToken } from '../core/sessionToken';
import { installNodeHost, type NodeHost } from './nodeHost';

const certDir = process.env.QIR_CERT_DIR ?? path.resolve(__dirname, '../../.certs');
const caFile = process.env.NODE_EXTRA_CA_CERTS ?? path.join(certDir, 'ca', 'rootCA.pem');
// Without the development certificates (scripts/dev-certs.sh) the suite is skipped, except in CI,
// where the set-up always makes them and a skip would hide a broken install.
const haveCerts = Boolean(process.env.CI) || (existsSync(path.join(certDir, 'localhost.pem')) && existsSync(caFile));

describe.skipIf(!haveCerts)('node host bridge', () => {
  let server: https.Server;
  let origin: string;
  let host: NodeHost;
  const seen: { url: string; method: string; auth?: string; body: string }[] = [];

  beforeAll(async () => {
    process.env.NODE_EXTRA_CA_CERTS = caFile;
    server = https.createServer(
      { cert: readFileSync(path.join(certDir, 'localhost.pem')), key: readFileSync(path.join(certDir, 'localhost-key.pem')) },
      (request, response) => {
        let body = '';
        request.on('data', (chunk) => (body += chunk));
        request.on('end', () => {
          seen.push({ url: request.url ?? '', method: request.method ?? '', auth: request.headers.authorization, body });
          const hops = /^\/r\/(\d+)$/.exec(request.url ?? '');
          if (request.url === '/hang') return; // never answers
          if (hops && Number(hops[1]) > 0) {
            response.writeHead(302, { Location: `/r/${Number(hops[1]) - 1}` });
            response.end();
          } else if (request.url === '/chunks') {
            response.writeHead(200, { 'Content-Type': 'application/json' });
            response.write('{"parts":');
            setTimeout(() => response.end('["a","б"]}'), 20);
          } else {
            response.writeHead(200, { 'X-Echo': request.method ?? '' });
            response.end(body || 'done');
          }
        });
      },
    );
    await new Promise<void>((resolve) => server.listen(0, 'localhost', resolve));
    origin = `https://localhost:${(server.address() as AddressInfo).port}`;
    configureServerOrigin(origin);
    host = installNodeHost();
  });

  afterAll(async () => {
    setHostBridge(null);
    host.close();
    setSessionToken(null);
    configureServerOrigin(null);
    await new Promise((resolve) => server.close(resolve));
  });

  it('streams a body sent in pieces and passes the token header', async () => {
    setSessionToken('tok');
    const response = await apiRequest(`${origin}/chunks`);
    setSessionToken(null);
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('application/json');
    expect(await response.json()).toEqual({ parts: ['a', 'б'] });
    expect(seen.at(-1)?.auth).toBe('Bearer tok');
  });

  it('sends a POST body', async () => {
    const response = await apiRequest(`${origin}/echo`, { method: 'POST', body: '{"x":1}' });
    expect(await response.text()).toBe('{"x":1}');
    expect(response.headers.get('x-echo')).toBe('POST');
  });

  it('follows four redirections and not a fifth', async () => {
    const four = await apiRequest(`${origin}/r/4`);
    expect([four.status, four.url]).toEqual([200, `${origin}/r/0`]);
    const five = await apiRequest(`${origin}/r/5`);
    expect([five.status, five.url]).toEqual([302, `${origin}/r/1`]);
  });

  it('refuses other hosts and plain http before sending', async () => {
    const before = seen.length;
    await expect(apiRequest('https://example.invalid/x')).rejects.toThrow(/url not allowed on the configured scope/);
    await expect(apiRequest(origin.replace('https:', 'http:') + '/x')).rejects.toThrow(/url not allowed/);
    expect(seen.length).toBe(before);
  });

  it('abandons a request whose answer has not arrived when it is cancelled', async () => {
    const id = await host.invoke('http_open', {
      request: { method: 'GET', url: `${origin}/hang`, headers: [], data: null, max_redirections: 4, connect_timeout_ms: 8000 },
    });
    const sent = host.invoke('http_send', { id });
    await new Promise((resolve) => setTimeout(resolve, 100));
    await host.invoke('http_cancel', { id });
    await expect(sent).rejects.toBe('Request canceled');
  });

  it('gives request_timeout when the connection is not established in time', async () => {
    // Accepts TCP but never answers the TLS handshake.
    const accepted: net.Socket[] = [];
    const stall = net.createServer((socket) => accepted.push(socket));
    await new Promise<void>((resolve) => stall.listen(0, 'localhost', resolve));
    const stallOrigin = `https://localhost:${(stall.address() as AddressInfo).port}`;
    configureServerOrigin(stallOrigin);
    try {
      await expect(apiRequest(`${stallOrigin}/x`, {}, 100)).rejects.toThrow('request_timeout');
    } finally {
      configureServerOrigin(origin);
      for (const socket of accepted) socket.destroy();
      await new Promise((resolve) => stall.close(resolve));
    }
  }, 15_000);
});
