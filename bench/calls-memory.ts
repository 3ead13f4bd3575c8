// Run by bench/calls-memory. Memory per call: two windows of the app (A calls B, B answers, A hangs
// up) and, in the same run, two bare engine pages built here (two more windows of the same engine,
// left at the sign-in screen, where a small script holds one end of a WebRTC call each) that make the
// same video calls over loopback with the same fake camera and microphone, the signalling relayed by
// this script. Calls alternate between the two pairs, so both meet the same load. After the first call
// (a warm-up: the engine's WebRTC stack is loaded once) and after the last, each page gets a forced
// collection and the renderer and host memory (PSS) of each window is read. Growth per call =
// (after the last - after the first) / (calls - 1), for the app's windows and the bare pages; the goal
// is the app's growth per call at most the bare page's plus 1 MB.
import { readFileSync } from 'node:fs';
import type { Page } from 'puppeteer-core';
import {
  FAKE_MEDIA_FLAGS,
  launchApp,
  makeHome,
  removeDir,
  startDevserver,
  startDisplay,
  waitForScreen,
  type App,
  type Home,
} from '../e2e/harness';
import { openChatWith, signInWithKey } from '../e2e/windowActions';
import { api, registerOverRest } from '../e2e/restUsers';
import { reportFigure } from './report';
import { processTree } from './workspace-common';

const CALLS = 10;
const QUICK = Boolean(process.env.QIR_BENCH_QUICK);
/** How long each call runs with video flowing before it is hung up. */
const HOLD_MS = QUICK ? 1500 : 4000;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Memory {
  renderer: number;
  host: number;
}

function pssMiB(pid: number): number {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      .split('\n')
      .find((l) => l.startsWith('Pss:'));
    return Number(line?.split(/\s+/)[1] ?? 0) / 1024;
  } catch {
    return 0;
  }
}

function commandLine(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
}

function parentOf(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

/**
 * A renderer: named so on its command line, or (forked by the engine's zygote, whose command line it
 * keeps) a zygote's child that is no zygote itself.
 */
function isRenderer(pid: number): boolean {
  const own = commandLine(pid);
  if (own.includes('--type=renderer')) return true;
  return own.includes('--type=zygote') && commandLine(parentOf(pid)).includes('--type=zygote');
}

/** The window's renderer processes and its host process, in MiB PSS, after a forced collection. */
async function memoryAfterCollection(app: App): Promise<Memory> {
  const session = await app.page.createCDPSession();
  try {
    for (let i = 0; i < 2; i += 1) {
      await session.send('HeapProfiler.collectGarbage');
      await sleep(QUICK ? 500 : 1500);
    }
  } finally {
    await session.detach().catch(() => undefined);
  }
  const renderers = processTree(app.pid).filter(isRenderer);
  return { renderer: renderers.reduce((sum, pid) => sum + pssMiB(pid), 0), host: pssMiB(app.pid) };
}

const LAYER = '[data-testid="call-layer"]';

async function waitRunning(page: Page) {
  await page.waitForFunction(
    (status) => /^\d+:\d\d$/.test((document.querySelector(status)?.textContent ?? '').trim()),
    { timeout: 30000, polling: 100 },
    '[data-testid="call-status"]',
  );
}

/** One video call between the app's windows: A calls, B answers, video flows, A hangs up. */
async function appCall(a: Page, b: Page) {
  await a.waitForSelector('[aria-label="Видеозвонок"]:not([disabled])', { timeout: 30000 });
  await a.click('[aria-label="Видеозвонок"]');
  await b.waitForSelector('[data-testid="call-accept"]', { timeout: 30000 });
  await b.click('[data-testid="call-accept"]');
  await Promise.all([waitRunning(a), waitRunning(b)]);
  await b.waitForFunction(() => (document.querySelector<HTMLVideoElement>('video.qir-call__remote')?.videoWidth ?? 0) > 0, {
    timeout: 30000,
    polling: 100,
  });
  await sleep(HOLD_MS);
  await a.click('[data-testid="call-hang-up"]');
  for (const page of [a, b]) await page.waitForFunction((s) => !document.querySelector(s), { timeout: 30000, polling: 100 }, LAYER);
}

// The bare end of a call, put in a page as text (the script runner would wrap named functions in a
// helper the page lacks): the same capture settings as the app, one peer connection with the local
// tracks, the remote stream in a video element and the local one in a muted preview, all let go at
// the end. Candidates travel inside the descriptions (gathering is awaited), over loopback.
const BARE_END = `(() => {
  const end = {
    pc: null, stream: null, remote: null, local: null,
    async open() {
      this.stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: false, channelCount: 1, sampleRate: 48000, sampleSize: 16 },
        video: { width: { ideal: 960, max: 1280 }, height: { ideal: 540, max: 720 }, frameRate: { ideal: 20, max: 24 } },
      });
      this.pc = new RTCPeerConnection({ iceServers: [] });
      for (const track of this.stream.getTracks()) this.pc.addTrack(track, this.stream);
      this.remote = document.createElement('video');
      this.remote.autoplay = true;
      this.remote.playsInline = true;
      this.local = document.createElement('video');
      this.local.autoplay = true;
      this.local.playsInline = true;
      this.local.muted = true;
      this.local.srcObject = this.stream;
      document.body.append(this.remote, this.local);
      this.pc.ontrack = (event) => { if (event.streams[0]) this.remote.srcObject = event.streams[0]; };
    },
    gathered() {
      return new Promise((resolve) => {
        const check = () => { if (this.pc.iceGatheringState === 'complete') resolve(); };
        this.pc.addEventListener('icegatheringstatechange', check);
        check();
      });
    },
    async offer() {
      await this.open();
      await this.pc.setLocalDescription(await this.pc.createOffer());
      await this.gathered();
      return JSON.stringify(this.pc.localDescription);
    },
    async answer(offer) {
      await this.open();
      await this.pc.setRemoteDescription(JSON.parse(offer));
      await this.pc.setLocalDescription(await this.pc.createAnswer());
      await this.gathered();
      return JSON.stringify(this.pc.localDescription);
    },
    async accept(answer) { await this.pc.setRemoteDescription(JSON.parse(answer)); },
    flowing() { return !!this.pc && this.pc.connectionState === 'connected' && this.remote.videoWidth > 0; },
    close() {
      this.pc.close();
      for (const track of this.stream.getTracks()) track.stop();
      this.remote.srcObject = null;
      this.local.srcObject = null;
      this.remote.remove();
      this.local.remove();
      this.pc = null; this.stream = null; this.remote = null; this.local = null;
    },
  };
  window.__bareEnd = end;
})()`;

/** One video call between the bare pages, the same course as the app's. */
async function bareCall(c: Page, d: Page) {
  const offer = (await c.evaluate('window.__bareEnd.offer()')) as string;
  const answer = (await d.evaluate(`window.__bareEnd.answer(${JSON.stringify(offer)})`)) as string;
  await c.evaluate(`window.__bareEnd.accept(${JSON.stringify(answer)})`);
  for (const page of [c, d]) await page.waitForFunction('window.__bareEnd.flowing()', { timeout: 30000, polling: 100 });
  await sleep(HOLD_MS);
  for (const page of [c, d]) await page.evaluate('window.__bareEnd.close()');
}

const round = (value: number) => Math.round(value * 100) / 100;

async function main() {
  const display = await startDisplay();
  const devserver = await startDevserver(['--rate-limits', 'off']);
  const homes: Home[] = [];
  const apps: App[] = [];
  const launch = async () => {
    const home = makeHome();
    homes.push(home);
    const app = await launchApp(display, home, { chromiumFlags: FAKE_MEDIA_FLAGS });
    apps.push(app);
    return app;
  };
  try {
    const userA = await registerOverRest('bench_mem_a', 'bench');
    const userB = await registerOverRest('bench_mem_b', 'bench');
    await api(userA, 'POST', '/api/chats/open', { user_id: Number(userA.userId), peer_id: Number(userB.userId) });
    await api(userB, 'POST', '/api/chats/open', { user_id: Number(userB.userId), peer_id: Number(userA.userId) });
    const a = await launch();
    const b = await launch();
    await signInWithKey(a.page, userA);
    await signInWithKey(b.page, userB);
    await openChatWith(a.page, userB);
    await openChatWith(b.page, userA);
    const c = await launch();
    const d = await launch();
    for (const bare of [c, d]) {
      await waitForScreen(bare.page, 'enter_login', 45000);
      await bare.page.evaluate(BARE_END);
    }

    const windows = { 'app caller': a, 'app callee': b, 'bare caller': c, 'bare callee': d };
    const names = Object.keys(windows) as (keyof typeof windows)[];
    const first: Record<string, Memory> = {};
    const last: Record<string, Memory> = {};
    for (let i = 1; i <= CALLS; i += 1) {
      await appCall(a.page, b.page);
      await bareCall(c.page, d.page);
      if (i === 1 || i === CALLS) {
        await sleep(QUICK ? 1000 : 3000);
        for (const name of names) (i === 1 ? first : last)[name] = await memoryAfterCollection(windows[name]);
        const taken = i === 1 ? first : last;
        console.log(
          `after call ${i}: ` +
            names.map((n) => `${n} renderer ${round(taken[n].renderer)} MB, host ${round(taken[n].host)} MB`).join('; '),
        );
      }
    }

    const perCall = (name: string, part: keyof Memory) => (last[name][part] - first[name][part]) / (CALLS - 1);
    for (const side of ['caller', 'callee'] as const) {
      for (const part of ['renderer', 'host'] as const) {
        const ours = perCall(`app ${side}`, part);
        const bare = perCall(`bare ${side}`, part);
        console.log(
          `${side} ${part}: app ${round(ours)} MB per call, bare page ${round(bare)} MB per call, difference ${round(ours - bare)} MB`,
        );
        reportFigure({
          bench: 'calls-memory',
          figure: `${side}.${part}-per-call`,
          label: `${part} memory (PSS after a forced collection) added per video call, ${side} window, against the bare engine page`,
          value: round(ours),
          unit: 'MB',
          baseline: round(bare),
        });
        reportFigure({
          bench: 'calls-memory',
          figure: `${side}.${part}-per-call-over-bare`,
          label: `${part} memory added per call beyond the bare engine page's, ${side} window`,
          value: round(ours - bare),
          unit: 'MB',
          goal: '<= 1 MB',
        });
      }
    }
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
