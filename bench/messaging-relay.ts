// Run by bench/messaging. Prints p50/p95 of a sealed send (seal, emit, "message:ack", relay to the
// second client) and of a plain Socket.IO relay of a payload of the same JSON size, and their ratio.
import { startWorld } from '../client/testing/contractWorld';
import { loadDialogList } from '../client/messaging/conversations';
import { dialogKey, openDirectChat } from '../client/messaging/dialogs';
import { sendMessage } from '../client/messaging/messages';
import type { RealtimeConnection } from '../client/core/realtime';
import { reportFigure } from './report';

const COUNT = Number(process.argv[2] ?? (process.env.QIR_BENCH_QUICK ? 200 : 500));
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

/** Resolves on the first event of that name whose payload passes the filter. */
function once<T>(connection: RealtimeConnection, event: string, accept: (payload: T) => boolean): Promise<void> {
  return new Promise((resolve) => {
    const handler = (payload: T) => {
      if (!accept(payload)) return;
      connection.off(event, handler);
      resolve();
    };
    connection.on(event, handler);
  });
}

/** Runs `round` COUNT + WARMUP times and keeps the durations after the warm-up. */
async function measure(round: (i: number) => Promise<void>): Promise<number[]> {
  const samples: number[] = [];
  for (let i = 0; i < COUNT + WARMUP; i += 1) {
    const start = performance.now();
    await round(i);
    if (i >= WARMUP) samples.push(performance.now() - start);
  }
  return samples;
}

async function main(): Promise<void> {
  // The baseline: the server hands the payload to the addressed user's room and acknowledges it.
  const world = await startWorld(
    2,
    (server) =>
      server.ctx.onSocket('bench:relay', (socket, _userId, payload) => {
        const body = payload as { tmpId: string; to: string };
        server.ctx.emitToUser(body.to, 'bench:relay', payload);
        socket.emit('message:ack', { tmpId: body.tmpId });
      }),
    { rateLimits: false },
  );
  const [a, b] = world.users;
  world.as(a);
  const chatId = await openDirectChat(a.userId, b.userId);
  const dialog = (await loadDialogList(a.userId)).find((d) => dialogKey(d) === `direct:${chatId}`);
  if (!dialog) throw new Error('direct chat not listed');
  const connA = await world.connect(a);
  const connB = await world.connect(b);

  // Size of the sealed payload as it leaves the client, for the baseline's payload.
  let sealedSize = 0;
  const emit = connA.emit.bind(connA);
  connA.emit = (event: string, payload: unknown) => {
    if (event === 'new message') sealedSize = JSON.stringify(payload).length;
    emit(event, payload);
  };

  const sealed = await measure(async (i) => {
    const text = `${TEXT}#${i}`;
    const relayed = once<{ text?: string }>(connB, 'new message', (p) => p.text === text);
    await Promise.all([sendMessage(connA, a.userId, dialog, { text }), relayed]);
  });

  const filler = 'x'.repeat(Math.max(0, sealedSize - 60));
  const plain = await measure(async (i) => {
    const tmpId = `bench_${i}`;
    const relayed = once<{ tmpId?: string }>(connB, 'bench:relay', (p) => p.tmpId === tmpId);
    const acked = once<{ tmpId?: string }>(connA, 'message:ack', (p) => p.tmpId === tmpId);
    emit('bench:relay', { tmpId, to: b.userId, filler });
    await Promise.all([acked, relayed]);
  });

  const s = summary(sealed);
  const p = summary(plain);
  const fmt = (n: number) => n.toFixed(2);
  console.log(`messages: ${COUNT} (after ${WARMUP} warm-up), sealed payload ${sealedSize} bytes`);
  console.log(`sealed send -> ack -> relay:  p50 ${fmt(s.p50)} ms  p95 ${fmt(s.p95)} ms`);
  console.log(`plain Socket.IO relay + ack:  p50 ${fmt(p.p50)} ms  p95 ${fmt(p.p95)} ms`);
  console.log(`ratio sealed/plain:           p50 ${fmt(s.p50 / p.p50)}x  p95 ${fmt(s.p95 / p.p95)}x`);
  for (const [figure, sealedValue, plainValue] of [
    ['send-ack-relay.p50', s.p50, p.p50],
    ['send-ack-relay.p95', s.p95, p.p95],
  ] as const) {
    reportFigure({
      bench: 'messaging',
      figure,
      label: `sealed send -> ack -> relay, ${figure.slice(-3)} over ${COUNT} (baseline: plain Socket.IO relay + ack, ${sealedSize} bytes)`,
      value: sealedValue,
      unit: 'ms',
      baseline: plainValue,
    });
  }
  await world.close();
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
