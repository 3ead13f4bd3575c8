// Run by bench/messaging. Prints p50/p95 of a sealed send (seal, emit, "message:ack", relay to the
// second client) and of a plain Socket.IO relay of a payload of the same JSON size, and their ratio.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../devserver/src/server';
import { configureServerOrigin } from '../client/core/config';
import { setHostBridge } from '../client/core/host';
import { createNodeHost } from '../client/testing/nodeHost';
import { getPublicConfig, registerAccount } from '../client/core/account';
import { setSessionToken } from '../client/core/rest';
import { openRealtimeConnection, type RealtimeConnection } from '../client/core/realtime';
import { dialogKey, loadDialogList, openDirectChat } from '../client/messaging/dialogs';
import { sendMessage } from '../client/messaging/messages';

const COUNT = Number(process.argv[2] ?? 1000);
const WARMUP = 50;
const TEXT = 'Привет! Это сообщение для замера задержки доставки. '.repeat(2);

function percentile(sorted: number[], p: number): number {
  const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[index];
}

function summary(samples: number[]): { p50: number; p95: number } {
  const sorted = [...samples].sort((a, b) => a - b);
  return { p50: percentile(sorted, 50), p95: percentile(sorted, 95) };
}

function connected(connection: RealtimeConnection): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('connect timeout')), 10000);
    const poll = setInterval(() => {
      if (connection.connected) {
        clearInterval(poll);
        clearTimeout(timer);
        resolve();
      }
    }, 10);
  });
}

async function main(): Promise<void> {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qir-bench-messaging-'));
  const server = await startServer({ port: 0, dataDir });
  // The baseline: the server hands the payload to the addressed user's room and acknowledges it.
  server.ctx.onSocket('bench:relay', (socket, _userId, payload) => {
    const body = payload as { tmpId: string; to: string };
    server.ctx.emitToUser(body.to, 'bench:relay', payload);
    socket.emit('message:ack', { tmpId: body.tmpId });
  });
  configureServerOrigin(server.origin);
  const users = [];
  for (const name of ['bench_a', 'bench_b']) {
    setHostBridge(createNodeHost());
    setSessionToken(null);
    const config = await getPublicConfig();
    users.push(await registerAccount(`${name}_${Date.now() % 100000}`, String(config.eula_version ?? config.version ?? '')));
  }
  const [a, b] = users;
  setSessionToken(a.token);
  const chatId = await openDirectChat(a.userId, b.userId);
  const dialog = (await loadDialogList(a.userId)).find((d) => dialogKey(d) === `direct:${chatId}`);
  if (!dialog) throw new Error('direct chat not listed');

  const connA = openRealtimeConnection(a.userId, { token: a.token });
  const connB = openRealtimeConnection(b.userId, { token: b.token });
  await Promise.all([connected(connA), connected(connB)]);

  // Size of the sealed payload as it leaves the client, for the baseline's payload.
  let sealedSize = 0;
  const emit = connA.emit.bind(connA);
  connA.emit = (event: string, payload: unknown) => {
    if (event === 'new message') sealedSize = JSON.stringify(payload).length;
    emit(event, payload);
  };

  const sealed: number[] = [];
  for (let i = 0; i < COUNT + WARMUP; i += 1) {
    const text = `${TEXT}#${i}`;
    const relayed = new Promise<void>((resolve) => {
      const handler = (payload: { text?: string }) => {
        if (payload.text !== text) return;
        connB.off('new message', handler);
        resolve();
      };
      connB.on('new message', handler);
    });
    const start = performance.now();
    await Promise.all([sendMessage(connA, a.userId, dialog, { text }), relayed]);
    if (i >= WARMUP) sealed.push(performance.now() - start);
  }

  const plain: number[] = [];
  const filler = 'x'.repeat(Math.max(0, sealedSize - 60));
  for (let i = 0; i < COUNT + WARMUP; i += 1) {
    const tmpId = `bench_${i}`;
    const relayed = new Promise<void>((resolve) => {
      const handler = (payload: { tmpId?: string }) => {
        if (payload.tmpId !== tmpId) return;
        connB.off('bench:relay', handler);
        resolve();
      };
      connB.on('bench:relay', handler);
    });
    const acked = new Promise<void>((resolve) => {
      const handler = (ack: { tmpId?: string }) => {
        if (ack.tmpId !== tmpId) return;
        connA.off('message:ack', handler);
        resolve();
      };
      connA.on('message:ack', handler);
    });
    const start = performance.now();
    emit('bench:relay', { tmpId, to: b.userId, filler });
    await Promise.all([acked, relayed]);
    if (i >= WARMUP) plain.push(performance.now() - start);
  }

  const s = summary(sealed);
  const p = summary(plain);
  const fmt = (n: number) => n.toFixed(2);
  console.log(`messages: ${COUNT} (after ${WARMUP} warm-up), sealed payload ${sealedSize} bytes`);
  console.log(`sealed send -> ack -> relay:  p50 ${fmt(s.p50)} ms  p95 ${fmt(s.p95)} ms`);
  console.log(`plain Socket.IO relay + ack:  p50 ${fmt(p.p50)} ms  p95 ${fmt(p.p95)} ms`);
  console.log(`ratio sealed/plain:           p50 ${fmt(s.p50 / p.p50)}x  p95 ${fmt(s.p95 / p.p95)}x`);

  connA.close();
  connB.close();
  await server.close();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
