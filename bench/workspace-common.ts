// What the benches of the workspace, the conversation and the server load share: a devserver with
// rate limits off, the memory of a process tree, and sample statistics.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { REPO, removeDir, SERVER_PORT } from '../e2e/harness';

export const ORIGIN = `https://localhost:${SERVER_PORT}`;

export interface BenchServer {
  /** Where it listens (https://localhost:<port>). */
  origin: string;
  port: number;
  /** The process started (the devserver runs in it or below it). */
  pid: number;
  /** What it printed so far. */
  log(): string;
  stop(): Promise<void>;
}

/**
 * A devserver with rate limits off, on the end-to-end port unless told another (0: any free port), in
 * its own data folder, or in `dataDir` when given (which is then left in place).
 */
export async function startBenchServer(tag: string, port: number = SERVER_PORT, dataDir?: string): Promise<BenchServer> {
  const dir = dataDir ?? mkdtempSync(path.join(os.tmpdir(), `qir-bench-${tag}-`));
  const child = spawn(
    path.join(REPO, 'node_modules', '.bin', 'tsx'),
    [path.join(REPO, 'devserver', 'src', 'main.ts'), '--port', String(port), '--data-dir', dir, '--rate-limits', 'off'],
    { cwd: REPO, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
  );
  let log = '';
  child.stdout!.on('data', (d) => (log += String(d)));
  child.stderr!.on('data', (d) => (log += String(d)));
  const end = Date.now() + 60000;
  const listening = () => /QIR devserver on (https:\/\/\S+?:(\d+))/.exec(log);
  while (!listening()) {
    if (child.exitCode !== null || Date.now() > end) {
      if (!dataDir) removeDir(dir);
      throw new Error(`devserver did not start: ${log}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const [, origin, actualPort] = listening()!;
  return {
    origin,
    port: Number(actualPort),
    pid: child.pid!,
    log: () => log,
    async stop() {
      try {
        process.kill(-child.pid!, 'SIGTERM');
      } catch {
        // already gone
      }
      const gone = Date.now() + 5000;
      while (child.exitCode === null && child.signalCode === null && Date.now() < gone) {
        await new Promise((r) => setTimeout(r, 50));
      }
      if (!dataDir) removeDir(dir);
    },
  };
}

export async function post<T>(route: string, body: unknown, token?: string): Promise<T> {
  const response = await fetch(`${ORIGIN}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${route}: ${response.status} ${await response.text()}`);
  return (await response.json()) as T;
}

/** The processes' children by parent id, read from /proc. */
export function childrenMap(): Map<number, number[]> {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid)!.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return children;
}

/** A process and all its descendants, parents first. */
export function processTree(root: number, children: Map<number, number[]> = childrenMap()): number[] {
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

export interface TreeSample {
  /** PSS of the whole tree, MiB. */
  total: number;
  /** PSS per process, MiB, keyed "pid name". */
  processes: Record<string, number>;
}

/** PSS of a process and all its descendants, in all and per process. */
export function pssSample(root: number, children: Map<number, number[]> = childrenMap()): TreeSample {
  const processes: Record<string, number> = {};
  let kib = 0;
  for (const pid of processTree(root, children)) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
        .split('\n')
        .find((l) => l.startsWith('Pss:'));
      const value = Number(line?.split(/\s+/)[1] ?? 0);
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      processes[`${pid} ${comm}`] = Math.round((value / 1024) * 10) / 10;
      kib += value;
    } catch {
      // not readable or gone
    }
  }
  return { total: kib / 1024, processes };
}

/** PSS in MiB of a process and all its descendants. */
export function pssOfTree(root: number): number {
  return pssSample(root).total;
}

export async function settle(ms = 1500) {
  await new Promise((r) => setTimeout(r, ms));
}

/** The p-th percentile (nearest rank) of the samples. */
export function percentile(samples: readonly number[], p: number): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

export const median = (samples: readonly number[]) => percentile(samples, 50);

/** A positive whole number from the environment, else the default. */
export function envCount(name: string, fallback: number): number {
  const value = Number(process.env[name]);
  return Number.isInteger(value) && value > 0 ? value : fallback;
}
