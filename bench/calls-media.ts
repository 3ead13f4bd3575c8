// Run by bench/calls. Two windows (A calls, B answers) on one display, each with its own home and
// a fake camera and microphone. Prints the accept-to-first-remote-frame times and the memory of the
// two windows' process trees idle and during a running video call.
import { readFileSync } from 'node:fs';
import type { Page } from 'puppeteer-core';
import { FAKE_MEDIA_FLAGS, launchApp, makeHome, removeDir, startDevserver, startDisplay, type App, type Home } from '../e2e/harness';
import { openChatWith, signInWithKey } from '../e2e/windowActions';
import { api, registerOverRest } from '../e2e/restUsers';
import { reportFigure } from './report';
import { processTree } from './workspace-common';

const CALLS = Number(process.argv[2] ?? (process.env.QIR_BENCH_QUICK ? 1 : 3));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** RSS and PSS in MB summed over a window's process tree, and the PSS of its host process alone. */
function memory(app: App): { rss: number; pss: number; hostPss: number } {
  let rss = 0;
  let pss = 0;
  let hostPss = 0;
  for (const pid of processTree(app.pid)) {
    try {
      for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n')) {
        if (line.startsWith('Rss:')) rss += Number(line.split(/\s+/)[1]);
        if (line.startsWith('Pss:')) {
          pss += Number(line.split(/\s+/)[1]);
          if (pid === app.pid) hostPss += Number(line.split(/\s+/)[1]);
        }
      }
    } catch {
      // gone meanwhile
    }
  }
  return { rss: Math.round(rss / 1024), pss: Math.round(pss / 1024), hostPss: Math.round(hostPss / 1024) };
}

/** Prints the two windows' memory and reports their summed PSS and RSS as `<state>.pss` / `<state>.rss`. */
function both(a: App, b: App, state: string, what: string): string {
  const ma = memory(a);
  const mb = memory(b);
  for (const kind of ['pss', 'rss'] as const) {
    reportFigure({
      bench: 'calls',
      figure: `${state}.${kind}`,
      label: `${kind.toUpperCase()} of both windows' process trees, ${what}`,
      value: ma[kind] + mb[kind],
      unit: 'MB',
    });
  }
  return `A ${ma.pss} MB PSS (host ${ma.hostPss}) / ${ma.rss} MB RSS, B ${mb.pss} MB PSS (host ${mb.hostPss}) / ${mb.rss} MB RSS, sum ${ma.pss + mb.pss} MB PSS`;
}

async function layerGone(page: Page) {
  await page.waitForFunction(() => !document.querySelector('[data-testid="call-layer"]'), { timeout: 30000, polling: 50 });
}

/** Arms B's page to note when accept is pressed and when the remote video shows its first frame. */
async function armFirstFrame(page: Page) {
  // Passed as text: the script runner would wrap named functions in a helper the page lacks.
  await page.evaluate(`(() => {
    window.__acceptAt = undefined;
    window.__frameAt = undefined;
    document.addEventListener('click', (event) => {
      if (event.target && event.target.closest && event.target.closest('[data-testid="call-accept"]')) window.__acceptAt = performance.now();
    }, { capture: true, once: true });
    const watch = () => {
      const video = document.querySelector('video.qir-call__remote');
      if (video && video.requestVideoFrameCallback) {
        video.requestVideoFrameCallback(() => { window.__frameAt = performance.now(); });
        return;
      }
      requestAnimationFrame(watch);
    };
    watch();
  })()`);
}

async function main() {
  const display = await startDisplay();
  const devserver = await startDevserver(['--rate-limits', 'off']);
  const homes: Home[] = [];
  const apps: App[] = [];
  try {
    const userA = await registerOverRest('bench_call_a', 'bench');
    const userB = await registerOverRest('bench_call_b', 'bench');
    await api(userA, 'POST', '/api/chats/open', { user_id: Number(userA.userId), peer_id: Number(userB.userId) });
    await api(userB, 'POST', '/api/chats/open', { user_id: Number(userB.userId), peer_id: Number(userA.userId) });
    for (const user of [userA, userB]) {
      const home = makeHome();
      homes.push(home);
      const app = await launchApp(display, home, { chromiumFlags: FAKE_MEDIA_FLAGS });
      apps.push(app);
      await signInWithKey(app.page, user);
    }
    const [a, b] = apps;
    await openChatWith(a.page, userB);
    await openChatWith(b.page, userA);
    await sleep(3000);
    console.log(`idle: ${both(a, b, 'idle', 'idle in the chat')}`);

    const times: number[] = [];
    for (let i = 0; i < CALLS; i += 1) {
      await a.page.waitForSelector('[aria-label="Видеозвонок"]:not([disabled])', { timeout: 30000 });
      await a.page.click('[aria-label="Видеозвонок"]');
      await b.page.waitForSelector('[data-testid="call-accept"]', { timeout: 30000 });
      await armFirstFrame(b.page);
      await b.page.click('[data-testid="call-accept"]');
      const handle = await b.page.waitForFunction(
        'window.__acceptAt !== undefined && window.__frameAt !== undefined ? window.__frameAt - window.__acceptAt : null',
        { timeout: 30000, polling: 50 },
      );
      times.push(Number(await handle.jsonValue()));
      if (i === 0) {
        await sleep(5000);
        console.log(`video call running: ${both(a, b, 'video-call', 'during a video call')}`);
      }
      await a.page.click('[data-testid="call-hang-up"]');
      await layerGone(a.page);
      await layerGone(b.page);
      await sleep(500);
    }
    const sorted = [...times].sort((x, y) => x - y);
    const median = sorted[Math.floor(sorted.length / 2)];
    console.log(
      `accept -> first remote frame over ${times.length} calls: median ${median.toFixed(0)} ms, ` +
        `min ${sorted[0].toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms`,
    );
    reportFigure({
      bench: 'calls',
      figure: 'accept-to-first-frame',
      label: `accept -> first remote video frame, median of ${times.length} calls`,
      value: median,
      unit: 'ms',
    });
    await sleep(2000);
    console.log(`idle after the calls: ${both(a, b, 'idle-after', 'idle after the calls')}`);
    // A minute later: past the host's once-a-minute return of freed memory and the engine's own
    // clean-up after a call, so what stays is what the calls left behind.
    await sleep(65000);
    console.log(`a minute after the calls: ${both(a, b, 'idle-later', 'a minute after the calls')}`);
  } finally {
    for (const app of apps) await app.close().catch(() => undefined);
    for (const home of homes) home.remove();
    await devserver.stop().catch(() => undefined);
    removeDir(devserver.dataDir);
    await display.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
