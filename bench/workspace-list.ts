// Run by bench/workspace. Seeds a devserver (rate limits off) with 300 groups for one user, then in
// the real window: sign-in to list painted, list search keystrokes, PSS with the sign-in screen and
// with the list shown.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'puppeteer-core';
import {
  clickButton,
  launchApp,
  makeHome,
  REPO,
  removeDir,
  SERVER_PORT,
  startDisplay,
  typeInto,
  uniqueLogin,
  waitForScreen,
} from '../e2e/harness';

const ORIGIN = `https://localhost:${SERVER_PORT}`;
const DIALOGS = 300;
const KEYSTROKES = 12;

async function post<T>(route: string, body: unknown, token?: string): Promise<T> {
  const response = await fetch(`${ORIGIN}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${route}: ${response.status} ${await response.text()}`);
  return (await response.json()) as T;
}

async function startServer(dataDir: string) {
  const child = spawn(
    path.join(REPO, 'node_modules', '.bin', 'tsx'),
    [path.join(REPO, 'devserver', 'src', 'main.ts'), '--port', String(SERVER_PORT), '--data-dir', dataDir, '--rate-limits', 'off'],
    { cwd: REPO, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
  );
  let log = '';
  child.stdout!.on('data', (d) => (log += String(d)));
  child.stderr!.on('data', (d) => (log += String(d)));
  const end = Date.now() + 60000;
  while (!log.includes('QIR devserver on')) {
    if (child.exitCode !== null || Date.now() > end) throw new Error(`devserver did not start: ${log}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return () => {
    try {
      process.kill(-child.pid!, 'SIGTERM');
    } catch {
      // already gone
    }
  };
}

/** PSS in MiB of a process and all its descendants. */
function pssOfTree(root: number): number {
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
  let kib = 0;
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift()!;
    queue.push(...(children.get(pid) ?? []));
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
        .split('\n')
        .find((l) => l.startsWith('Pss:'));
      kib += Number(line?.split(/\s+/)[1] ?? 0);
    } catch {
      // not readable or gone
    }
  }
  return kib / 1024;
}

async function settle(ms = 1500) {
  await new Promise((r) => setTimeout(r, ms));
}

/** One keystroke in the list search: time from the input event to the next painted frame. */
async function keystroke(page: Page, value: string): Promise<number> {
  return page.evaluate(
    (text) =>
      new Promise<number>((resolve) => {
        const input = document.querySelector<HTMLInputElement>('input[aria-label="Поиск по чатам"]')!;
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        const start = performance.now();
        setter.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
      }),
    value,
  );
}

const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qir-bench-ws-'));
  const stop = await startServer(dataDir);
  const display = await startDisplay();
  const home = makeHome();
  try {
    const config = (await (await fetch(`${ORIGIN}/api/public-config`)).json()) as { eula_version?: string };
    const login = uniqueLogin('bws');
    const user = await post<{ token: string; user_id: string | number; key: string }>('/api', {
      action: 'register_create',
      login,
      device_id: randomBytes(8).toString('hex'),
      model: 'bench',
      brend: 'bench',
      vos: 'bench',
      accepted_eula_version: String(config.eula_version ?? ''),
      device_fingerprint: randomBytes(8).toString('hex'),
    });
    for (let i = 1; i <= DIALOGS; i += 1) {
      await post(
        '/api/groups/create',
        { creator_id: String(user.user_id), name: `Группа ${i} ${randomBytes(3).toString('hex')}`, member_ids: [String(user.user_id)] },
        user.token,
      );
    }

    const app = await launchApp(display, home);
    const page = app.page;
    await waitForScreen(page, 'enter_login', 45000);
    await settle();
    const pssSignIn = pssOfTree(app.pid);

    await typeInto(page, 'input[name="login"]', login);
    await page.waitForFunction(() => document.body.innerText.includes('Логин уже занят'), { timeout: 30000 });
    await page.click('button[role="checkbox"]');
    await clickButton(page, 'Продолжить');
    await waitForScreen(page, 'enter_key');
    await typeInto(page, 'input[name="key"]', user.key);
    const started = Date.now();
    await clickButton(page, 'Проверить ключ');
    await page.waitForFunction(() => document.querySelectorAll('.ws-row').length >= 50, { timeout: 60000, polling: 'raf' });
    const painted = Date.now() - started;
    const rows = await page.evaluate(() => document.querySelectorAll('.ws-row').length);

    await settle(3000);
    const times: number[] = [];
    const query = 'группа 1';
    for (let i = 0; i < KEYSTROKES; i += 1) {
      const text = query.slice(0, (i % query.length) + 1);
      times.push(await keystroke(page, text));
    }
    await keystroke(page, '');
    await settle();
    const pssList = pssOfTree(app.pid);

    console.log(`dialogs in the list: ${rows}`);
    console.log(`sign-in to list painted (includes the key sign-in delay and the list load): ${painted} ms`);
    console.log(
      `list search keystroke (filter + render, to the next frame): median ${median(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms (goal <= 16 ms)`,
    );
    console.log(`PSS of all processes: sign-in screen ${pssSignIn.toFixed(0)} MiB, list shown ${pssList.toFixed(0)} MiB`);
    await app.close();
  } finally {
    home.remove();
    await display.close();
    stop();
    spawnSync('sleep', ['1']);
    removeDir(dataDir);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
