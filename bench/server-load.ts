// Run by bench/server-load. The devserver under many realtime clients: a devserver process of its own
// (rate limits off) with N seeded accounts in N/2 direct pairs, each client sending one sealed message
// per second to its peer, the sends spread evenly over the second. Reports acknowledgement and relay
// latency (p50, p99, max; from the emit to the "message:ack" at the sender and to the relayed message at
// the peer), messages lost or delivered twice, the server's memory before and after, and the CPU of the
// server, of this load generator and of the machine. Where the generator, or the generator and the
// server together, saturate the machine, the figures measure the queue in front of the server as much
// as the server: then the run steps down (halving N) to the largest N that does not saturate and
// reports that step too.
//
// A second figure: the dialog list call for one account with many chats (each with a message).
//
//   server-load [--clients N] [--seconds S] [--chats N]   (QIR_BENCH_QUICK: 100 clients, 10 s, 2,000 chats)
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { io, type Socket } from 'socket.io-client';
import { configureServerOrigin } from '../client/core/config';
import { setHostBridge } from '../client/core/host';
import { normaliseDialog } from '../client/messaging/dialogs';
import { prepareMessageEvent } from '../client/messaging/messages';
import type { Dialog } from '../client/messaging/records';
import { createNodeHost } from '../client/testing/nodeHost';
import { resolveConfig, openContext } from '../devserver/src/server';
import { EULA_VERSION } from '../devserver/src/features/accounts';
import { chatStore } from '../devserver/src/store/chats';
import { memberStore } from '../devserver/src/store/members';
import { messageStore, textMessage } from '../devserver/src/store/messages';
import { hashAccountKey, hashToken, newAccountKey, newPublicNumber, newSessionToken } from '../devserver/src/secrets';
import { reportFigure } from './report';
import { childrenMap, percentile, pssOfTree, processTree, startBenchServer, type BenchServer } from './workspace-common';

const BENCH = 'server-load';
const quick = Boolean(process.env.QIR_BENCH_QUICK);
const { values: args } = parseArgs({
  options: { clients: { type: 'string' }, seconds: { type: 'string' }, chats: { type: 'string' } },
});
const wholeArg = (value: string | undefined, fallback: number) => {
  const n = Number(value);
  return Number.isInteger(n) && n > 0 ? n : fallback;
};
const CLIENTS = Math.max(2, wholeArg(args.clients, quick ? 100 : 1000) & ~1);
const SECONDS = wholeArg(args.seconds, quick ? 10 : 60);
const STEP_SECONDS = quick ? 8 : 20;
const MIN_CLIENTS = 20;
const LIST_CHATS = wholeArg(args.chats, quick ? 2000 : 10000);
const LIST_CALLS = quick ? 10 : 40;
/**
 * Saturated: the generator's own thread busy above this share of a core, or the generator and the
 * server together above this share of all the machine's cores (other work on the machine is reported
 * beside, as the machine's idle share, but does not count).
 */
const BUSY = 0.85;
const CORES = os.cpus().length;
const RELAY_GOAL_MS = 50;
/** How long after the last send a missing acknowledgement or relay still counts as on its way. */
const DRAIN_MS = 5000;

interface Account {
  id: number;
  token: string;
}

// ---- the server and its data ---------------------------------------------------------------------

/** Accounts with live sessions, paired into direct chats, and one account with `listChats` groups. */
function seed(dataDir: string, clients: number, listChats: number): { accounts: Account[]; chats: number[]; lister: Account } {
  const ctx = openContext(resolveConfig({ dataDir, port: 0 }));
  try {
    const now = new Date().toISOString();
    const chats = chatStore(ctx.db);
    const members = memberStore(ctx.db);
    const messages = messageStore(ctx.db);
    const account = (login: string): Account => {
      const id = ctx.accounts.insertUser(login, hashAccountKey(newAccountKey()), newPublicNumber(), EULA_VERSION, now);
      const token = newSessionToken();
      ctx.accounts.insertSession(hashToken(token), id, null, now);
      return { id, token };
    };
    return ctx.db.transaction(() => {
      const accounts = Array.from({ length: clients }, (_, i) => account(`load_${i}`));
      const pairChats: number[] = [];
      for (let i = 0; i < clients; i += 2) pairChats.push(chats.directChat(accounts[i].id, accounts[i + 1].id, true)!.id);
      const lister = account('load_lister');
      const start = Date.now() - listChats * 1000;
      for (let i = 0; i < listChats; i += 1) {
        const id = chats.createChat({ kind: 'group', title: `Группа ${i + 1}`, ownerId: lister.id });
        members.addMember(id, lister.id, 'owner');
        messages.insertMessage(textMessage(id, lister.id, `Сообщение ${i + 1}`, start + i * 1000));
      }
      return { accounts, chats: pairChats, lister };
    })();
  } finally {
    ctx.db.close();
  }
}

// ---- CPU readings --------------------------------------------------------------------------------

/** CPU seconds (user + system) of a process tree, from /proc. */
function treeCpuSeconds(root: number): number {
  const tick = 100; // USER_HZ on Linux
  let ticks = 0;
  for (const pid of processTree(root, childrenMap())) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return ticks / tick;
}

/** The machine's idle and total jiffies (all cores), from /proc/stat. */
function machineTimes(): { idle: number; total: number } {
  const cpu = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  return { idle: cpu[3] + cpu[4], total: cpu.reduce((a, b) => a + b, 0) };
}

interface CpuWindow {
  /** Shares of one core over the window. */
  generator: number;
  server: number;
  /** Share of all cores left idle. */
  machineIdle: number;
}

function cpuWindow(serverPid: number): () => CpuWindow {
  const t0 = performance.now();
  const own0 = process.cpuUsage();
  const server0 = treeCpuSeconds(serverPid);
  const machine0 = machineTimes();
  return () => {
    const seconds = (performance.now() - t0) / 1000;
    const own = process.cpuUsage(own0);
    const machine1 = machineTimes();
    return {
      generator: (own.user + own.system) / 1e6 / seconds,
      server: (treeCpuSeconds(serverPid) - server0) / seconds,
      machineIdle: (machine1.idle - machine0.idle) / Math.max(1, machine1.total - machine0.total),
    };
  };
}

// ---- the clients ---------------------------------------------------------------------------------

interface Client {
  account: Account;
  peer: Account;
  dialog: Dialog;
  socket: Socket;
}

async function connectAll(origin: string, accounts: Account[], chats: number[], clients: number): Promise<Client[]> {
  const made: Client[] = [];
  const BATCH = 50;
  for (let i = 0; i < clients; i += BATCH) {
    const batch = accounts.slice(i, Math.min(clients, i + BATCH)).map(async (account, j) => {
      const index = i + j;
      const peer = accounts[index ^ 1];
      const dialog = normaliseDialog({ id: chats[index >> 1], kind: 'direct', members: `${account.id},${peer.id}` })!;
      const socket = io(origin, { transports: ['websocket'], reconnection: false, forceNew: true, auth: { token: account.token } });
      await new Promise<void>((resolve, reject) => {
        socket.once('connect', () => resolve());
        socket.once('connect_error', reject);
      });
      return { account, peer, dialog, socket };
    });
    made.push(...(await Promise.all(batch)));
  }
  return made;
}

interface Sent {
  at: number;
  ackAt?: number;
  acks: number;
  id?: string;
}

interface StepResult {
  clients: number;
  seconds: number;
  planned: number;
  sent: number;
  ack: number[];
  relay: number[];
  lost: number;
  doubled: number;
  refused: number;
  cpu: CpuWindow;
  behind: number;
}

/** One step: `clients` clients (connected) send for `seconds`; latencies and counts. */
async function runStep(server: BenchServer, clients: Client[], seconds: number, tag: string): Promise<StepResult> {
  const sent = new Map<string, Sent>(); // by tmpId
  const arrivals = new Map<string, { at: number; count: number; receiver: number }>(); // by message id at the peer
  let refused = 0;
  let behind = 0;
  const handlers: (() => void)[] = [];
  for (const c of clients) {
    const onAck = (ack: { tmpId?: string; id?: string; error?: string }) => {
      const s = ack.tmpId ? sent.get(ack.tmpId) : undefined;
      if (!s) return;
      s.acks += 1;
      if (ack.error) refused += 1;
      if (s.acks === 1) {
        s.ackAt = performance.now();
        s.id = ack.id;
      }
    };
    const onMessage = (m: { id?: unknown; from?: unknown; sender_id?: unknown }) => {
      const from = String(m.from ?? m.sender_id ?? '');
      if (from === String(c.account.id)) return; // the sender's own copy
      const id = String(m.id);
      const seen = arrivals.get(id);
      if (seen) seen.count += 1;
      else arrivals.set(id, { at: performance.now(), count: 1, receiver: c.account.id });
    };
    c.socket.on('message:ack', onAck);
    c.socket.on('new message', onMessage);
    handlers.push(() => {
      c.socket.off('message:ack', onAck);
      c.socket.off('new message', onMessage);
    });
  }

  const prepare = (c: Client, n: number) => {
    const tmpId = `${tag}_${c.account.id}_${n}`;
    return prepareMessageEvent(String(c.account.id), c.dialog, { text: `нагрузка ${tag} #${n} от ${c.account.id}` }, tmpId).then((p) => ({
      tmpId,
      prepared: p!,
    }));
  };

  const measure = cpuWindow(server.pid);
  const start = performance.now() + 200;
  const jobs = clients.map(async (c, index) => {
    const offset = (index / clients.length) * 1000;
    let next = prepare(c, 0);
    for (let n = 0; n < seconds; n += 1) {
      const message = await next;
      const due = start + n * 1000 + offset;
      const wait = due - performance.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      else if (wait < -100) behind += 1;
      sent.set(message.tmpId, { at: performance.now(), acks: 0 });
      c.socket.emit(message.prepared.event, message.prepared.payload);
      // The next one is sealed while this one travels; sealing is not part of the latency.
      if (n + 1 < seconds) next = prepare(c, n + 1);
    }
  });
  await Promise.all(jobs);
  const cpu = measure();
  const drainEnd = performance.now() + DRAIN_MS;
  const outstanding = () => [...sent.values()].some((s) => s.ackAt === undefined || (s.id !== undefined && !arrivals.has(s.id)));
  while (performance.now() < drainEnd && outstanding()) await new Promise((r) => setTimeout(r, 50));
  for (const off of handlers) off();

  const ack: number[] = [];
  const relay: number[] = [];
  let lost = 0;
  let doubled = 0;
  for (const s of sent.values()) {
    if (s.acks > 1) doubled += 1;
    if (s.ackAt === undefined || s.id === undefined) {
      lost += 1;
      continue;
    }
    ack.push(s.ackAt - s.at);
    const arrival = arrivals.get(s.id);
    if (!arrival) lost += 1;
    else {
      relay.push(arrival.at - s.at);
      if (arrival.count > 1) doubled += 1;
    }
  }
  return {
    clients: clients.length,
    seconds,
    planned: clients.length * seconds,
    sent: sent.size,
    ack,
    relay,
    lost,
    doubled,
    refused,
    cpu,
    behind,
  };
}

const saturated = (r: StepResult) => r.cpu.generator >= BUSY || r.cpu.generator + r.cpu.server >= BUSY * CORES;

function describeStep(r: StepResult): string {
  const f = (xs: number[], p: number) => (xs.length ? percentile(xs, p).toFixed(1) : 'n/a');
  const max = (xs: number[]) => (xs.length ? Math.max(...xs).toFixed(1) : 'n/a');
  return [
    `${r.clients} clients, ${r.seconds} s: ${r.sent} of ${r.planned} sent (${r.behind} more than 100 ms late), ${r.refused} refused`,
    `  ack   p50 ${f(r.ack, 50)} ms  p99 ${f(r.ack, 99)} ms  max ${max(r.ack)} ms`,
    `  relay p50 ${f(r.relay, 50)} ms  p99 ${f(r.relay, 99)} ms  max ${max(r.relay)} ms`,
    `  lost ${r.lost}, doubled ${r.doubled}`,
    `  CPU: generator ${(r.cpu.generator * 100).toFixed(0)} % of a core, server ${(r.cpu.server * 100).toFixed(0)} % of a core, machine idle ${(r.cpu.machineIdle * 100).toFixed(0)} %${saturated(r) ? '  (saturated)' : ''}`,
  ].join('\n');
}

function reportStep(r: StepResult, prefix: string, label: string) {
  const figure = (name: string, text: string, value: number, unit: string, goal: string | null = null) =>
    reportFigure({ bench: BENCH, figure: `${prefix}.${name}`, label: `${label}: ${text}`, value, unit, goal });
  for (const [name, xs] of [
    ['ack', r.ack],
    ['relay', r.relay],
  ] as const) {
    if (!xs.length) continue;
    figure(`${name}.p50`, `${name} p50`, percentile(xs, 50), 'ms');
    figure(`${name}.p99`, `${name} p99`, percentile(xs, 99), 'ms', name === 'relay' ? `<= ${RELAY_GOAL_MS} ms` : null);
    figure(`${name}.max`, `${name} max`, Math.max(...xs), 'ms');
  }
  figure('lost', 'messages lost', r.lost, 'messages', '<= 0 messages');
  figure('doubled', 'messages delivered twice', r.doubled, 'messages', '<= 0 messages');
  figure('generator-cpu', "the load generator's own CPU", r.cpu.generator * 100, '% of a core');
  figure('server-cpu', "the server's CPU", r.cpu.server * 100, '% of a core');
  figure('machine-idle', 'the machine idle', r.cpu.machineIdle * 100, '%');
}

// ---- the dialog list of an account with many chats -----------------------------------------------

async function listFigure(origin: string, lister: Account): Promise<void> {
  const times: number[] = [];
  let count = 0;
  for (let i = 0; i < LIST_CALLS + 3; i += 1) {
    const t0 = performance.now();
    const answer = await fetch(`${origin}/api/dialogs/all?user_id=${lister.id}`, {
      headers: { Accept: 'application/json', Authorization: `Bearer ${lister.token}` },
    });
    const body = (await answer.json()) as { dialogs?: unknown[] };
    if (i >= 3) times.push(performance.now() - t0);
    count = body.dialogs?.length ?? 0;
  }
  const p50 = percentile(times, 50);
  const p95 = percentile(times, 95);
  console.log(
    `dialog list of an account with ${LIST_CHATS} chats (${count} listed): p50 ${p50.toFixed(1)} ms  p95 ${p95.toFixed(1)} ms over ${LIST_CALLS} calls`,
  );
  reportFigure({
    bench: BENCH,
    figure: 'dialog-list.p95',
    label: `dialog list call p95, an account with ${LIST_CHATS} chats`,
    value: p95,
    unit: 'ms',
  });
}

// ---- the run -------------------------------------------------------------------------------------

async function main(): Promise<void> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qir-bench-load-'));
  const seeded = seed(dataDir, CLIENTS, LIST_CHATS);
  const server = await startBenchServer('load', 0, dataDir);
  const host = createNodeHost();
  const all: Client[] = [];
  try {
    configureServerOrigin(server.origin);
    setHostBridge(host);
    await listFigure(server.origin, seeded.lister);

    const before = pssOfTree(server.pid);
    const clients = await connectAll(server.origin, seeded.accounts, seeded.chats, CLIENTS);
    all.push(...clients);
    const connected = pssOfTree(server.pid);
    // The cloud key is fetched once by the first seal; a short warm-up leaves the first second's
    // key fetch and code loading out of the figures.
    await runStep(server, clients.slice(0, 2), 2, 'warm');

    const full = await runStep(server, clients, SECONDS, 'full');
    const after = pssOfTree(server.pid);
    console.log(describeStep(full));
    console.log(
      `  server PSS: ${before.toFixed(0)} MiB before, ${connected.toFixed(0)} MiB with ${CLIENTS} connected, ${after.toFixed(0)} MiB after`,
    );
    reportStep(full, `clients-${CLIENTS}`, `${CLIENTS} realtime clients, 1 sealed message/s each for ${SECONDS} s`);
    reportFigure({ bench: BENCH, figure: 'server-pss.before', label: 'server PSS before the clients connect', value: before, unit: 'MiB' });
    reportFigure({
      bench: BENCH,
      figure: 'server-pss.after',
      label: `server PSS after the ${CLIENTS}-client run`,
      value: after,
      unit: 'MiB',
    });

    // Saturated: halve the clients until neither the generator nor the machine is.
    let step = full;
    let n = CLIENTS;
    while (saturated(step) && n / 2 >= MIN_CLIENTS) {
      n = Math.floor(n / 4) * 2;
      step = await runStep(server, clients.slice(0, n), STEP_SECONDS, `step${n}`);
      console.log(describeStep(step));
    }
    if (step !== full) {
      if (saturated(step)) console.log(`still saturated at ${n} clients`);
      else console.log(`largest step not saturated: ${n} clients`);
      reportStep(step, 'unsaturated', `largest N below saturation (${n} clients, ${STEP_SECONDS} s)`);
      reportFigure({ bench: BENCH, figure: 'unsaturated.clients', label: 'largest N below saturation', value: n, unit: 'clients' });
    }
  } finally {
    for (const c of all) c.socket.disconnect();
    setHostBridge(null);
    configureServerOrigin(null);
    host.close();
    await server.stop();
    if (/\[devserver\].*failed/.test(server.log())) console.log(`the devserver reported failures:\n${server.log().slice(-3000)}`);
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
