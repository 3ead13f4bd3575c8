// Soak run, driven by scripts/soak: two real windows (users A and B) talk for a set time while the
// memory of every process is sampled once a minute. The loop mixes text both ways, a picture now and
// then, a GIF or a sticker, switching between some twenty dialogs and opening the media viewer. At
// the end it prints the samples per minute and the growth per window from the warm-up to the end,
// and writes the samples to .soak-output/.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { ElementHandle, Page } from 'puppeteer-core';
import { launchApp, makeHome, REPO, removeDir, SERVER_PORT, startDisplay, type App, type Display, type Home } from '../e2e/harness';
import { childrenMap, pssSample } from '../bench/workspace-common';
import { makePng } from '../e2e/pictures';
import {
  clickText,
  openDialog as openDialogFromList,
  send,
  sendDraft,
  signInWithKey,
  waitForBubble as waitForBubbleShowing,
} from '../e2e/windowActions';
import { createGroup, openChatOverRest, registerOverRest, type RestUser } from '../e2e/restUsers';

const MINUTES = Number(process.env.QIR_SOAK_MINUTES ?? 60);
const GROUPS = 18;
const OUTPUT = path.join(REPO, '.soak-output');

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const elapsed = () => ((Date.now() - started) / 1000).toFixed(0).padStart(5);
function log(text: string) {
  process.stdout.write(`[soak ${elapsed()} s] ${text}\n`);
}

// ---------------------------------------------------------------------------------------------
// Development server with its own data folder and rate limits off (the loop writes more than a
// person would).

interface Server {
  pid: number;
  stop(): Promise<void>;
}

async function startServer(): Promise<Server> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qir-soak-devserver-'));
  const child: ChildProcess = spawn(
    path.join(REPO, 'node_modules', '.bin', 'tsx'),
    [path.join(REPO, 'devserver', 'src', 'main.ts'), '--port', String(SERVER_PORT), '--data-dir', dataDir, '--rate-limits', 'off'],
    { cwd: REPO, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
  );
  let output = '';
  child.stdout!.on('data', (d) => (output = (output + String(d)).slice(-20000)));
  child.stderr!.on('data', (d) => (output = (output + String(d)).slice(-20000)));
  const end = Date.now() + 60000;
  while (!output.includes('QIR devserver on')) {
    if (child.exitCode !== null || Date.now() > end) {
      removeDir(dataDir);
      throw new Error(`devserver did not start: ${output}`);
    }
    await sleep(100);
  }
  return {
    pid: child.pid!,
    async stop() {
      try {
        process.kill(-child.pid!, 'SIGTERM');
      } catch {
        // Already gone.
      }
      const gone = Date.now() + 5000;
      while (child.exitCode === null && child.signalCode === null && Date.now() < gone) await sleep(50);
      if (child.exitCode === null && child.signalCode === null) {
        try {
          process.kill(-child.pid!, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
      removeDir(dataDir);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Users over REST.

type User = RestUser;

// ---------------------------------------------------------------------------------------------
// What a user does in the window (the rest is shared with the end-to-end scenarios).

const openDialog = (page: Page, title: string) => openDialogFromList(page, title, { byLabel: true });
const waitForBubble = (page: Page, text: string) => waitForBubbleShowing(page, text, { polling: 200 });

/** How many bubbles of the open thread hold an element of `selector`. */
async function bubblesHolding(page: Page, selector: string): Promise<number> {
  return page.evaluate((s) => document.querySelectorAll(`.conv-bubble ${s}`).length, selector);
}

/** The id of the newest message row drawn (a long thread draws only the rows near the view). */
async function newestRow(page: Page): Promise<string> {
  return page.evaluate(() => {
    const rows = document.querySelectorAll<HTMLElement>('.conv-row[data-message-id]');
    return rows.length ? (rows[rows.length - 1].dataset.messageId ?? '') : '';
  });
}

/** Waits for a newer message row than `before` whose bubble holds `selector`. */
async function waitForNewer(page: Page, selector: string, before: string) {
  await page.waitForFunction(
    (s, id) => {
      const rows = document.querySelectorAll<HTMLElement>('.conv-row[data-message-id]');
      const last = rows[rows.length - 1];
      return !!last && last.dataset.messageId !== id && !!last.querySelector(`.conv-bubble ${s}`);
    },
    { timeout: 45000, polling: 200 },
    selector,
    before,
  );
}

// ---------------------------------------------------------------------------------------------
// The sampled run.

interface Sample {
  minute: number;
  at: string;
  windowA: number;
  windowB: number;
  devserver: number;
  processes: { windowA: Record<string, number>; windowB: Record<string, number>; devserver: Record<string, number> };
  actions: Record<string, number>;
  /** With QIR_SOAK_PROBE=1: the page's own figures after a forced collection, per window. */
  pages?: { windowA: PageFigures; windowB: PageFigures };
}

interface PageFigures {
  heapMiB: number;
  nodes: number;
  listeners: number;
  documents: number;
}

/**
 * The page's JavaScript heap after a full collection, its DOM nodes and event listeners. The forced
 * collection changes what PSS shows, so it runs only when asked (a run looking for a leak).
 */
async function pageFigures(page: Page): Promise<PageFigures> {
  const session = await page.createCDPSession();
  try {
    await session.send('HeapProfiler.collectGarbage');
    await session.send('Performance.enable');
    const { metrics } = await session.send('Performance.getMetrics');
    const get = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
    return {
      heapMiB: Math.round((get('JSHeapUsedSize') / 1048576) * 100) / 100,
      nodes: get('Nodes'),
      listeners: get('JSEventListeners'),
      documents: get('Documents'),
    };
  } finally {
    await session.detach().catch(() => undefined);
  }
}

const PROBE = process.env.QIR_SOAK_PROBE === '1';

const actions: Record<string, number> = {};
const count = (name: string) => (actions[name] = (actions[name] ?? 0) + 1);

/** The minute whose sample is the base of the growth figure: 10, or 20 % into a short run. */
export function baseMinute(minutes: number): { minute: number; warmUp: boolean } {
  return minutes >= 12 ? { minute: 10, warmUp: false } : { minute: Math.max(1, Math.ceil(minutes * 0.2)), warmUp: true };
}

const growth = (from: number, to: number) => ((to - from) / from) * 100;

function report(samples: Sample[], minutes: number): string {
  const lines: string[] = [];
  lines.push('minute   window A MiB   window B MiB   devserver MiB');
  for (const s of samples) {
    lines.push(
      `${String(s.minute).padStart(6)}   ${s.windowA.toFixed(1).padStart(12)}   ${s.windowB.toFixed(1).padStart(12)}   ${s.devserver.toFixed(1).padStart(13)}`,
    );
  }
  const base = baseMinute(minutes);
  const first = samples.find((s) => s.minute >= base.minute);
  const last = samples[samples.length - 1];
  if (!first || !last || first === last) {
    lines.push('too few samples for a growth figure');
    return lines.join('\n');
  }
  lines.push('');
  lines.push(
    base.warmUp
      ? `growth from minute ${first.minute} (a run under 12 minutes: first sample after a 20 % warm-up) to minute ${last.minute}:`
      : `growth from minute ${first.minute} to minute ${last.minute}:`,
  );
  for (const [name, key] of [
    ['window A', 'windowA'],
    ['window B', 'windowB'],
    ['devserver', 'devserver'],
  ] as const) {
    const g = growth(first[key], last[key]);
    lines.push(
      `  ${name.padEnd(10)} ${first[key].toFixed(1)} -> ${last[key].toFixed(1)} MiB: ${g >= 0 ? '+' : ''}${g.toFixed(2)} % (goal < 5 %)`,
    );
  }
  // One sample is a snapshot of a heap that swings by tens of MiB within a minute (work in flight,
  // freed memory returned once a minute), so the trend is also given as the mean of the first five
  // samples from the base minute against the mean of the last five.
  const head = samples.filter((s) => s.minute >= first.minute).slice(0, 5);
  const tail = samples.slice(-5);
  if (samples.length >= 10 && head[head.length - 1].minute < tail[0].minute) {
    const mean = (list: Sample[], key: 'windowA' | 'windowB' | 'devserver') => list.reduce((sum, s) => sum + s[key], 0) / list.length;
    lines.push(
      `mean of minutes ${head[0].minute}-${head[head.length - 1].minute} against minutes ${tail[0].minute}-${tail[tail.length - 1].minute}:`,
    );
    for (const [name, key] of [
      ['window A', 'windowA'],
      ['window B', 'windowB'],
      ['devserver', 'devserver'],
    ] as const) {
      const from = mean(head, key);
      const to = mean(tail, key);
      const g = growth(from, to);
      lines.push(`  ${name.padEnd(10)} ${from.toFixed(1)} -> ${to.toFixed(1)} MiB: ${g >= 0 ? '+' : ''}${g.toFixed(2)} %`);
    }
  }
  lines.push(
    `actions: ${Object.entries(actions)
      .map(([k, v]) => `${k} ${v}`)
      .join(', ')}`,
  );
  return lines.join('\n');
}

async function main() {
  if (!Number.isFinite(MINUTES) || MINUTES <= 0) throw new Error(`bad number of minutes: ${process.env.QIR_SOAK_MINUTES}`);
  mkdirSync(OUTPUT, { recursive: true });
  const stamp = new Date()
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d+Z$/, 'Z');
  const jsonFile = path.join(OUTPUT, `soak-${stamp}.json`);
  const files = mkdtempSync(path.join(os.tmpdir(), 'qir-soak-files-'));

  let display: Display | null = null;
  let server: Server | null = null;
  const homes: Home[] = [];
  const apps: App[] = [];
  const samples: Sample[] = [];
  let failure: unknown = null;

  const write = () =>
    writeFileSync(
      jsonFile,
      JSON.stringify(
        { minutes: MINUTES, port: SERVER_PORT, base: baseMinute(MINUTES), started: new Date(started).toISOString(), actions, samples },
        null,
        1,
      ),
    );

  let stopping = false;
  const onSignal = () => {
    log('interrupted: stopping');
    stopping = true;
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);

  try {
    server = await startServer();
    display = await startDisplay();
    const a = await registerOverRest('soak_a', 'soak');
    const b = await registerOverRest('soak_b', 'soak');
    await openChatOverRest(a, b);
    const groups: string[] = [];
    for (let i = 1; i <= GROUPS; i += 1) {
      const name = `Группа ${String(i).padStart(2, '0')} ${randomBytes(2).toString('hex')}`;
      await createGroup(a, name, [b]);
      groups.push(name);
    }
    log(`users ${a.login} and ${b.login}, ${GROUPS} groups and a direct chat`);

    const open = async (user: User) => {
      const home = makeHome();
      homes.push(home);
      const app = await launchApp(display!, home);
      apps.push(app);
      app.page.on('dialog', (dialog) => void dialog.accept().catch(() => undefined));
      app.page.on('pageerror', (error) => log(`[${user.login}] page error: ${String(error)}`));
      await signInWithKey(app.page, user);
      return app;
    };
    const appA = await open(a);
    const appB = await open(b);
    const pageA = appA.page;
    const pageB = appB.page;
    await openDialog(pageA, b.login);
    await openDialog(pageB, a.login);
    log('both windows signed in, direct chat open');
    const screenshotBoth = async (name: string) => {
      for (const [who, page] of [
        ['a', pageA],
        ['b', pageB],
      ] as const) {
        const file = path.join(OUTPUT, `soak-${stamp}-${name}-${who}.png`);
        await page.screenshot({ path: file }).then(
          () => log(`screenshot ${path.relative(REPO, file)}`),
          () => undefined,
        );
      }
    };

    const sample = async (minute: number) => {
      const pages = PROBE ? { windowA: await pageFigures(pageA), windowB: await pageFigures(pageB) } : undefined;
      const children = childrenMap();
      const ta = pssSample(appA.pid, children);
      const tb = pssSample(appB.pid, children);
      const td = pssSample(server!.pid, children);
      const s: Sample = {
        minute,
        at: new Date().toISOString(),
        windowA: Math.round(ta.total * 10) / 10,
        windowB: Math.round(tb.total * 10) / 10,
        devserver: Math.round(td.total * 10) / 10,
        processes: { windowA: ta.processes, windowB: tb.processes, devserver: td.processes },
        actions: { ...actions },
        pages,
      };
      samples.push(s);
      write();
      log(
        `minute ${minute}: window A ${s.windowA.toFixed(1)} MiB, window B ${s.windowB.toFixed(1)} MiB, devserver ${s.devserver.toFixed(1)} MiB` +
          (pages
            ? `; heap A ${pages.windowA.heapMiB} MiB, ${pages.windowA.nodes} nodes, ${pages.windowA.listeners} listeners; heap B ${pages.windowB.heapMiB} MiB, ${pages.windowB.nodes} nodes, ${pages.windowB.listeners} listeners`
            : ''),
      );
    };

    // Sampling runs on its own timer so that a slow round never delays a sample.
    await sample(0);
    let minute = 0;
    let finished = false;
    const done = new Promise<void>((resolve) => {
      const timer = setInterval(() => {
        minute += 1;
        const current = minute;
        const last = current >= MINUTES || stopping;
        if (last) {
          clearInterval(timer);
          finished = true;
        }
        void sample(current)
          .catch((error) => log(`sample ${current} failed: ${String(error)}`))
          .finally(() => {
            if (last) resolve();
          });
      }, 60_000);
      process.once('SIGINT', () => {
        clearInterval(timer);
        finished = true;
        resolve();
      });
      process.once('SIGTERM', () => {
        clearInterval(timer);
        finished = true;
        resolve();
      });
    });
    let round = 0;
    let lastPicture = 0;
    let inDirect = true;
    let step = '';
    let failedInARow = 0;

    while (!stopping && !finished) {
      round += 1;
      const tag = `${round}-${randomBytes(2).toString('hex')}`;
      try {
        step = 'back to the direct chat';
        if (!inDirect) {
          await openDialog(pageA, b.login);
          await openDialog(pageB, a.login);
          inDirect = true;
        }
        // Text both ways.
        step = 'text both ways';
        await send(pageA, `Сообщение А ${tag}`);
        await waitForBubble(pageB, `Сообщение А ${tag}`);
        await send(pageB, `Ответ Б ${tag}`);
        await waitForBubble(pageA, `Ответ Б ${tag}`);
        count('text');

        // A picture every three minutes, from alternating sides; the receiver opens it in the viewer.
        if (Date.now() - lastPicture > 3 * 60_000) {
          lastPicture = Date.now();
          step = 'picture';
          const [from, to] = round % 2 ? [pageA, pageB] : [pageB, pageA];
          const file = path.join(files, `picture-${round}.png`);
          writeFileSync(
            file,
            makePng(32, 32, (x, y) => [x * 8 + round, y * 8 + round * 3, (x ^ y) * 8 + round * 7]),
          );
          const before = await newestRow(to);
          const chooser = await from.$('[data-testid="composer-media-input"]');
          await (chooser as ElementHandle<HTMLInputElement>).uploadFile(file);
          await from.waitForSelector('[data-testid="composer-draft"]', { timeout: 30000 });
          await sendDraft(from);
          await waitForNewer(to, 'img', before);
          count('picture');
        }

        // A GIF or a sticker every fourth round.
        if (round % 4 === 0) {
          const gif = round % 8 === 0;
          step = gif ? 'GIF' : 'sticker';
          const [tab, area, mark] = gif ? ['GIF', 'gif-area', 'img'] : ['Стикеры', 'sticker-area', '[role="img"] svg'];
          const before = await newestRow(pageB);
          await pageA.click('[aria-label="Эмодзи, стикеры и GIF"]');
          await pageA.waitForSelector('[data-testid="picker"]', { timeout: 30000 });
          await clickText(pageA, tab, { selector: '[data-testid="picker"] [role="tab"]', contains: true, byLabel: true });
          await pageA.waitForSelector(`[data-testid="${area}"] .picker-tile`, { timeout: 30000 });
          const tiles = await pageA.$$(`[data-testid="${area}"] .picker-tile`);
          await tiles[round % tiles.length].click();
          await sendDraft(pageA);
          await waitForNewer(pageB, mark, before);
          count(gif ? 'gif' : 'sticker');
        }

        // The media viewer on the newest picture, opened and closed.
        if (round % 3 === 0 && (await bubblesHolding(pageA, 'img')) > 0) {
          step = 'media viewer';
          const images = await pageA.$$('.conv-bubble img');
          // Rows out of sight are not laid out (and not clickable) until scrolled to.
          const newest = images[images.length - 1];
          await newest.evaluate((el) => el.scrollIntoView({ block: 'center' }));
          await sleep(200);
          await newest.click();
          await pageA.waitForSelector('[data-testid="media-viewer"]', { timeout: 30000 });
          await sleep(300);
          await pageA.keyboard.press('Escape');
          await pageA
            .waitForFunction(() => !document.querySelector('[data-testid="media-viewer"]'), { timeout: 10000, polling: 100 })
            .catch(async () =>
              clickText(pageA, 'Закрыть', { selector: '[data-testid="media-viewer"] button', contains: true, byLabel: true }),
            );
          count('viewer');
        }

        // Switching between dialogs: A walks three groups and writes in one; B follows into it.
        if (round % 2 === 0) {
          step = 'switching dialogs';
          for (let i = 0; i < 3; i += 1) {
            await openDialog(pageA, groups[(round * 3 + i) % groups.length]);
            await sleep(200);
            count('switch');
          }
          const group = groups[(round * 3 + 2) % groups.length];
          await send(pageA, `В группу ${tag}`);
          await openDialog(pageB, group);
          await waitForBubble(pageB, `В группу ${tag}`);
          count('switch');
          inDirect = false;
        }
        failedInARow = 0;
      } catch (error) {
        count('error');
        failedInARow += 1;
        log(`round ${round} failed at ${step}: ${String(error).split('\n')[0]}`);
        await screenshotBoth(`round-${round}`);
        // Put both windows back to a known state: no open overlays, no picker, no draft; the loop
        // then opens the direct chat again. A second failure in a row reloads both pages (counted:
        // a reload frees what the page held, so a run with reloads says less about growth).
        for (const page of [pageA, pageB]) {
          for (let i = 0; i < 3; i += 1) await page.keyboard.press('Escape').catch(() => undefined);
        }
        if (failedInARow >= 2) {
          count('reload');
          log('two failed rounds in a row: reloading both pages');
          for (const page of [pageA, pageB]) {
            await page.reload({ waitUntil: 'load', timeout: 60000 }).catch((e) => log(`reload failed: ${String(e)}`));
          }
          for (const page of [pageA, pageB]) {
            await page.waitForSelector('[data-dialog-key], .ws-row', { timeout: 60000 }).catch(() => undefined);
          }
        }
        inDirect = false;
        await sleep(1000);
      }

      await sleep(1500);
    }
    await done;
  } catch (error) {
    failure = error;
  } finally {
    write();
    for (const app of apps) await app.close().catch(() => undefined);
    for (const home of homes) home.remove();
    await display?.close().catch(() => undefined);
    await server?.stop().catch(() => undefined);
    removeDir(files);
  }

  process.stdout.write(`\n${report(samples, MINUTES)}\n\nsamples: ${path.relative(REPO, jsonFile)}\n`);
  if (failure) {
    console.error(failure);
    process.exitCode = 1;
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
