// For the workspace bench: a long dialog list put into the workspace through its own load path. The
// interface asks the server for at most 300 dialogs, so a proxy in front of the devserver (on the
// origin the app is built for) answers the dialog list with the devserver's own rows followed by
// made-up rows until the list is as long as asked; every other request and the realtime connection
// pass through unchanged.
import { readFileSync } from 'node:fs';
import https from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import path from 'node:path';
import type { Duplex } from 'node:stream';
import tls from 'node:tls';
import { REPO } from '../e2e/harness';

export interface ListProxy {
  close(): Promise<void>;
}

type Row = Record<string, unknown>;

/** `count` dialog rows: the real ones first, then groups made from the first real one. */
export function longList(real: Row[], count: number, now = Date.now()): Row[] {
  const template = real[0];
  if (!template) throw new Error('the devserver listed no dialog to copy');
  const made: Row[] = [];
  for (let i = real.length; i < count; i += 1) {
    const at = now - i * 60_000;
    made.push({
      ...template,
      id: String(9_000_000 + i),
      chat_id: String(9_000_000 + i),
      kind: 'group',
      name: `Группа ${i + 1}`,
      last_text: `Сообщение ${i + 1}`,
      last_kind: 'text',
      last_ts: new Date(at).toISOString(),
      last_ts_ms: at,
      unread_count: i % 7 === 0 ? 2 : 0,
    });
  }
  return [...real, ...made];
}

/** Listens on `port` (localhost) and passes everything to the devserver on `upstreamPort`. */
export async function startListProxy(port: number, upstreamPort: number, dialogs: number): Promise<ListProxy> {
  const certDir = process.env.QIR_CERT_DIR ?? path.join(REPO, '.certs');
  const upstream = { host: 'localhost', port: upstreamPort, servername: 'localhost' };
  const sockets = new Set<Duplex>();

  const server = https.createServer(
    { cert: readFileSync(path.join(certDir, 'localhost.pem')), key: readFileSync(path.join(certDir, 'localhost-key.pem')) },
    (req: IncomingMessage, res: ServerResponse) => {
      const isList = req.method === 'GET' && (req.url ?? '').startsWith('/api/dialogs/all');
      const forward = https.request({ ...upstream, method: req.method, path: req.url, headers: req.headers }, (answer) => {
        if (!isList || answer.statusCode !== 200) {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
          return;
        }
        const parts: Buffer[] = [];
        answer.on('data', (part: Buffer) => parts.push(part));
        answer.on('end', () => {
          const body = JSON.parse(Buffer.concat(parts).toString('utf8')) as { dialogs?: Row[] };
          const text = JSON.stringify({ ...body, dialogs: longList(body.dialogs ?? [], dialogs) });
          const headers = { ...answer.headers, 'content-length': String(Buffer.byteLength(text)) };
          delete headers['transfer-encoding'];
          res.writeHead(200, headers);
          res.end(text);
        });
      });
      forward.on('error', () => res.destroy());
      req.pipe(forward);
    },
  );
  // The realtime connection: the upgrade request as it came, then bytes both ways.
  server.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    const out = tls.connect(upstream, () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      out.write(lines.join('\r\n') + '\r\n\r\n');
      if (head.length) out.write(head);
      socket.pipe(out).pipe(socket);
    });
    sockets.add(socket).add(out);
    const drop = () => {
      socket.destroy();
      out.destroy();
    };
    socket.on('error', drop).on('close', drop);
    out.on('error', drop).on('close', drop);
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, 'localhost', () => resolve());
  });
  return {
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of sockets) s.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
