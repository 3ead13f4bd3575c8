// Local HTTPS server for the HTTP bridge tests and benchmark.
// Usage: node tls_test_server.cjs CERT KEY  -> prints "PORT <n>" once listening.
'use strict';
const fs = require('fs');
const https = require('https');
const crypto = require('crypto');

// Byte i of every /big body is i % 251.
const PERIOD = Buffer.allocUnsafe(65536 + 251);
for (let i = 0; i < PERIOD.length; i++) PERIOD[i] = i % 251;

const [certFile, keyFile] = process.argv.slice(2);
const hits = {};
const barriers = {};

function sendBig(res, size) {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(size) });
  let sent = 0;
  const writeMore = () => {
    while (sent < size) {
      const n = Math.min(65536, size - sent);
      const offset = sent % 251;
      const piece = PERIOD.subarray(offset, offset + n);
      sent += n;
      if (!res.write(piece)) return res.once('drain', writeMore);
    }
    res.end();
  };
  writeMore();
}

const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (req, res) => {
  const url = new URL(req.url, 'https://placeholder');
  const path = url.pathname;
  if (path !== '/hits') {
    const key = `${req.headers.host} ${path}`;
    hits[key] = (hits[key] || 0) + 1;
  }
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    let m;
    if (path === '/hits') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(hits));
    } else if (path === '/hello') {
      res.writeHead(200, { 'content-type': 'text/plain', 'x-test': 'yes' });
      res.end('hello');
    } else if (path === '/header-bytes') {
      // Header values go out as the bytes of these Latin-1 strings: one not UTF-8 (an overlong
      // form), one UTF-8.
      res.writeHead(200, { 'x-bytes': 'a\u00c0\u00afb', 'x-utf8': Buffer.from('При').toString('latin1') });
      res.end();
    } else if (path === '/echo') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify({
          method: req.method,
          headers: req.headers,
          body: body.length <= 1024 ? [...body] : null,
          length: body.length,
          sha256: crypto.createHash('sha256').update(body).digest('hex'),
        }),
      );
    } else if (path === '/mirror') {
      // The request body back, byte for byte.
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(body);
    } else if ((m = /^\/status\/(\d+)$/.exec(path))) {
      res.writeHead(Number(m[1]));
      res.end();
    } else if ((m = /^\/big\/(\d+)$/.exec(path))) {
      sendBig(res, Number(m[1]));
    } else if ((m = /^\/redirect\/(\d+)$/.exec(path))) {
      const n = Number(m[1]);
      if (n === 0) {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end('done');
      } else {
        res.writeHead(302, { location: `/redirect/${n - 1}` });
        res.end('moved');
      }
    } else if ((m = /^\/redirect-code\/(\d+)$/.exec(path))) {
      res.writeHead(Number(m[1]), { location: '/echo' });
      res.end();
    } else if (path === '/redirect-to') {
      res.writeHead(302, { location: url.searchParams.get('url') });
      res.end();
    } else if (path === '/truncated') {
      // Promises 100000 bytes, sends 10, then drops the connection.
      res.writeHead(200, { 'content-length': '100000' });
      res.write(Buffer.alloc(10, 1), () => setTimeout(() => res.socket.destroy(), 50));
    } else if (path === '/slow') {
      // Never answers; the client gives up.
    } else if (path === '/stall-body') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.write(Buffer.alloc(1000, 7));
    } else if ((m = /^\/barrier\/(\d+)$/.exec(path))) {
      // Answers only once n requests wait here together.
      const n = Number(m[1]);
      const waiting = (barriers[n] = barriers[n] || []);
      waiting.push(res);
      if (waiting.length >= n) {
        barriers[n] = [];
        for (const r of waiting) r.end('released');
      }
    } else {
      res.writeHead(404);
      res.end('not found');
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
