// Calls between two real windows: users A and B, each in a window of their own with its own home and
// a fake camera and microphone, calling each other over the development server on loopback.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'puppeteer-core';
import {
  FAKE_MEDIA_FLAGS,
  launchApp,
  makeHome,
  removeDir,
  screenshotBothThemes,
  startDevserver,
  startDisplay,
  stepLogger,
  type App,
  type Devserver,
  type Display,
  type Home,
  screenshotsWideAndNarrow,
  waitForScreen,
} from './harness';
import { openChatWith, signInWithKey } from './windowActions';
import { api, type RestUser, registerOverRest } from './restUsers';

const LAYER = '[data-testid="call-layer"]';
const STATUS = '[data-testid="call-status"]';

interface Window {
  user: RestUser;
  home: Home;
  app: App;
  page: Page;
}

let display: Display;
let devserver: Devserver;
let a: Window;
let b: Window;

async function openWindow(user: RestUser): Promise<Window> {
  const home = makeHome();
  const app = await launchApp(display, home, { chromiumFlags: FAKE_MEDIA_FLAGS });
  await signInWithKey(app.page, user);
  return { user, home, app, page: app.page };
}

async function click(page: Page, selector: string) {
  await page.waitForSelector(`${selector}:not([disabled])`, { visible: true, timeout: 30000 });
  await page.click(selector);
}

async function statusOf(page: Page): Promise<string> {
  return page.$eval(STATUS, (el) => (el.textContent ?? '').trim()).catch(() => '');
}

async function waitForStatus(page: Page, pattern: RegExp, timeout = 30000) {
  await page.waitForFunction(
    (source, status) => new RegExp(source).test((document.querySelector(status)?.textContent ?? '').trim()),
    { timeout, polling: 100 },
    pattern.source,
    STATUS,
  );
}

async function layerGone(page: Page, timeout = 30000) {
  await page.waitForFunction((s) => !document.querySelector(s), { timeout, polling: 100 }, LAYER);
}

/** Screenshots at full width and at 500 px, each in both themes. */
const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `calls-${name}`);
/** An outcome, shown for 2 s only: both themes at the window's width, both windows at once. */
const outcomeShots = (...taken: [Page, string][]) => Promise.all(taken.map(([page, name]) => screenshotBothThemes(page, `calls-${name}`)));
const log = stepLogger('calls');

/** Makes the page's camera refuse every request, as on a machine with no usable camera. */
async function refuseCamera(page: Page) {
  await page.evaluate(() => {
    const devices = navigator.mediaDevices;
    const own = devices.getUserMedia.bind(devices);
    devices.getUserMedia = (constraints?: MediaStreamConstraints) =>
      constraints?.video ? Promise.reject(new DOMException('Requested device not found', 'NotFoundError')) : own(constraints);
  });
}

/** Whether a process is still there. */
function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Kills a window's whole process group at once, as a crash or a kill from the task manager would. */
async function killWindow(app: App) {
  try {
    process.kill(-app.pid, 'SIGKILL');
  } catch {
    process.kill(app.pid, 'SIGKILL');
  }
  await app.browser.disconnect().catch(() => undefined);
  for (let i = 0; i < 100 && alive(app.pid); i += 1) await new Promise((r) => setTimeout(r, 100));
}

/** Mean brightness (0..255) of the remote video's current frame, read through a canvas. */
async function remoteFrameBrightness(page: Page): Promise<number> {
  return page.$eval('video.qir-call__remote', (video) => {
    const v = video as HTMLVideoElement;
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 120;
    const context = canvas.getContext('2d')!;
    context.drawImage(v, 0, 0, canvas.width, canvas.height);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) sum += (data[i] + data[i + 1] + data[i + 2]) / 3;
    return sum / (data.length / 4);
  });
}

/**
 * Starts measuring the sound of the remote stream the compact layout plays: `window.__callPeak()`
 * then gives the loudest sample since its last call. A track turned off on the other side keeps
 * flowing (silence), so the sound itself tells whether the peer's microphone is on.
 */
async function listenToRemoteAudio(page: Page): Promise<string> {
  return page.$eval('[data-testid="call-remote-audio"]', (audio) => {
    const stream = (audio as HTMLAudioElement).srcObject as MediaStream;
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    let peak = 0;
    setInterval(() => {
      analyser.getFloatTimeDomainData(samples);
      for (const value of samples) peak = Math.max(peak, Math.abs(value));
    }, 20);
    void context.resume();
    (window as unknown as { __callPeak(): number }).__callPeak = () => {
      const loudest = peak;
      peak = 0;
      return loudest;
    };
    return stream.getAudioTracks()[0].id;
  });
}

/** Waits until a whole 1.5 s stretch of the remote sound is silent, bar faint noise (or, with `loud`, has sound). */
async function waitForSound(page: Page, loud: boolean, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    await page.evaluate(() => (window as unknown as { __callPeak(): number }).__callPeak());
    await new Promise((r) => setTimeout(r, 1500));
    const peak = await page.evaluate(() => (window as unknown as { __callPeak(): number }).__callPeak());
    if (loud ? peak > 0.05 : peak < 0.005) return;
    if (Date.now() > end) throw new Error(`the remote sound stayed ${loud ? 'silent' : 'audible'} (peak ${peak})`);
  }
}

async function remoteAudioTrackId(page: Page): Promise<string | null> {
  return page.$eval('[data-testid="call-remote-audio"]', (audio) => {
    const stream = (audio as HTMLAudioElement).srcObject as MediaStream | null;
    return stream?.getAudioTracks()[0]?.id ?? null;
  });
}

beforeAll(async () => {
  display = await startDisplay();
  devserver = await startDevserver();
  const userA = await registerOverRest('call_a');
  const userB = await registerOverRest('call_b');
  await api(userA, 'POST', '/api/chats/open', { user_id: Number(userA.userId), peer_id: Number(userB.userId) });
  await api(userB, 'POST', '/api/chats/open', { user_id: Number(userB.userId), peer_id: Number(userA.userId) });
  a = await openWindow(userA);
  b = await openWindow(userB);
  await openChatWith(a.page, userB);
  await openChatWith(b.page, userA);
}, 240000);

afterAll(async () => {
  for (const w of [a, b]) {
    await w?.app.close().catch(() => undefined);
    w?.home.remove();
  }
  await devserver?.stop().catch(() => undefined);
  if (devserver) removeDir(devserver.dataDir);
  await display?.close();
});

describe('calls between two windows', () => {
  it("A video-calls B, B accepts, both run a timer, B sees A's camera moving, A hangs up", async () => {
    await click(a.page, '[aria-label="Видеозвонок"]');
    await a.page.waitForSelector(`${LAYER}[data-layout="video"]`, { timeout: 30000 });
    expect(await statusOf(a.page)).toBe('Соединяем…');
    // While the call runs, the header offers no second one.
    await a.page.waitForSelector('[aria-label="Видеозвонок"][disabled]', { timeout: 10000 });

    await b.page.waitForSelector(`${LAYER}[data-layout="compact"]`, { timeout: 30000 });
    await waitForStatus(b.page, /^Видеозвонок$/);
    // Both windows at once: the invitation rings for 25 s only.
    await Promise.all([shots(b.page, '1-incoming-video'), shots(a.page, '1-outgoing-video')]);

    await click(b.page, '[data-testid="call-accept"]');
    await b.page.waitForSelector(`${LAYER}[data-layout="video"]`, { timeout: 30000 });
    await waitForStatus(a.page, /^\d+:\d\d$/, 30000);
    await waitForStatus(b.page, /^\d+:\d\d$/, 30000);

    await b.page.waitForFunction(
      () => {
        const v = document.querySelector<HTMLVideoElement>('video.qir-call__remote');
        return !!v && v.videoWidth > 0 && v.readyState >= 2 && !v.paused;
      },
      { timeout: 30000, polling: 100 },
    );
    const stage = (await b.page.$('video.qir-call__remote'))!;
    const first = await stage.screenshot();
    await new Promise((r) => setTimeout(r, 700));
    const second = await stage.screenshot();
    expect(Buffer.compare(Buffer.from(first), Buffer.from(second))).not.toBe(0);
    expect(await remoteFrameBrightness(b.page)).toBeGreaterThan(10);

    await waitForStatus(b.page, /^0:0[2-9]$|^0:[1-5]\d$/, 15000);
    await shots(b.page, '1-running-video');

    // The device lists, from the keyboard: the panel opens on the button and lists the fake devices.
    await b.page.focus('[data-testid="call-devices-button"]');
    await b.page.keyboard.press('Enter');
    await b.page.waitForSelector('[data-testid="call-devices"]', { timeout: 10000 });
    await b.page.waitForFunction(
      () => (document.querySelector<HTMLSelectElement>('[data-testid="call-device-microphone"]')?.options.length ?? 0) > 1,
      { timeout: 10000, polling: 100 },
    );
    await shots(b.page, '1-devices');
    await b.page.click('[data-testid="call-devices-button"]');
    await b.page.waitForFunction(() => !document.querySelector('[data-testid="call-devices"]'), { timeout: 10000 });
    log('video call with the device lists');

    await click(a.page, '[data-testid="call-hang-up"]');
    await layerGone(a.page);
    await layerGone(b.page);
  });

  it("B declines; A's call window says so, then closes", async () => {
    await click(a.page, '[aria-label="Аудиозвонок"]');
    await b.page.waitForSelector(LAYER, { timeout: 30000 });
    await waitForStatus(b.page, /^Аудиозвонок$/);
    await shots(a.page, '2-outgoing-audio');
    await click(b.page, '[data-testid="call-decline"]');
    await waitForStatus(a.page, /^Звонок отклонён$/, 10000);
    await outcomeShots([a.page, '2-declined']);
    await layerGone(b.page);
    await layerGone(a.page);
    await a.page.waitForSelector('[aria-label="Аудиозвонок"]:not([disabled])', { timeout: 10000 });
  });

  it('Escape declines a ringing call: the focus is on «Принять», the caller hears the decline', async () => {
    await click(a.page, '[aria-label="Видеозвонок"]');
    await b.page.waitForSelector('[data-testid="call-accept"]', { timeout: 30000 });
    await b.page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'call-accept', {
      timeout: 10000,
      polling: 100,
    });
    await b.page.keyboard.press('Escape');
    await waitForStatus(a.page, /^Звонок отклонён$/, 10000);
    await layerGone(b.page);
    await layerGone(a.page);
    log('escape declined');
  });

  it("nobody answers: after 25 s A's call window says «Нет ответа» and B stops ringing", async () => {
    const started = Date.now();
    await click(a.page, '[aria-label="Аудиозвонок"]');
    await b.page.waitForSelector(LAYER, { timeout: 30000 });
    // The caller says nobody answered, and the callee that it missed a call, at the same moment.
    await Promise.all([waitForStatus(a.page, /^Нет ответа$/, 45000), waitForStatus(b.page, /^Пропущенный звонок$/, 45000)]);
    expect(Date.now() - started).toBeGreaterThanOrEqual(24000);
    expect(await b.page.$eval('.qir-call__name', (el) => el.textContent)).toBe(a.user.login);
    await outcomeShots([a.page, '3-no-answer'], [b.page, '3-missed']);
    await layerGone(a.page, 10000);
    await layerGone(b.page, 10000);
    log('no answer');
  });

  it('A turns the microphone off and on in a voice call; B hears silence, then A again, on the same track', async () => {
    await click(a.page, '[aria-label="Аудиозвонок"]');
    await b.page.waitForSelector(LAYER, { timeout: 30000 });
    await click(b.page, '[data-testid="call-accept"]');
    await waitForStatus(a.page, /^\d+:\d\d$/, 30000);
    await waitForStatus(b.page, /^\d+:\d\d$/, 30000);
    expect(await b.page.$(`${LAYER}[data-layout="compact"]`)).not.toBeNull();
    // B keeps its own microphone off: both fake microphones beep the same tone at the same pace,
    // so with B's beeps playing in A's window, A's echo canceller can learn to take A's beeps for
    // echo and cut them — the sound B listens for would then depend on how the two beeps line up.
    await click(b.page, '[data-testid="call-microphone"]');
    await b.page.waitForSelector('[data-testid="call-microphone"].qir-call__button--off[aria-label="Включить микрофон"]');
    await b.page.waitForFunction(
      () =>
        (
          (document.querySelector('[data-testid="call-remote-audio"]') as HTMLAudioElement | null)?.srcObject as MediaStream | null
        )?.getAudioTracks().length,
      { timeout: 30000, polling: 100 },
    );
    const track = await listenToRemoteAudio(b.page);
    await waitForSound(b.page, true);

    await click(a.page, '[data-testid="call-microphone"]');
    await a.page.waitForSelector('[data-testid="call-microphone"].qir-call__button--off[aria-label="Включить микрофон"]');
    await shots(a.page, '4-microphone-off');
    await waitForSound(b.page, false);

    await click(a.page, '[data-testid="call-microphone"]');
    await a.page.waitForSelector('[data-testid="call-microphone"].qir-call__button--device[aria-label="Выключить микрофон"]');
    await waitForSound(b.page, true);
    expect(await remoteAudioTrackId(b.page)).toBe(track);
    await waitForStatus(a.page, /^\d+:\d\d$/);

    await click(b.page, '[data-testid="call-hang-up"]');
    await layerGone(b.page);
    await layerGone(a.page);
  });
  it("A video-calls B from a window whose camera cannot be opened: the call goes on as audio on A's side, B still sends video", async () => {
    await refuseCamera(a.page);
    await click(a.page, '[aria-label="Видеозвонок"]');
    await b.page.waitForSelector('[data-testid="call-accept"]', { timeout: 30000 });
    await waitForStatus(b.page, /^Видеозвонок$/);
    await click(b.page, '[data-testid="call-accept"]');
    await waitForStatus(a.page, /^\d+:\d\d$/, 30000);
    await waitForStatus(b.page, /^\d+:\d\d$/, 30000);

    // A: the video layout with a notice, no camera of its own, and B's moving picture.
    await a.page.waitForSelector(`${LAYER}[data-layout="video"] [data-testid="call-notice"]`, { timeout: 10000 });
    expect(
      await a.page.$eval('[data-testid="call-camera"]', (el) => [(el as HTMLButtonElement).disabled, el.getAttribute('aria-label')]),
    ).toEqual([true, 'Камера недоступна']);
    expect(await a.page.$('video.qir-call__local')).toBeNull();
    await a.page.waitForFunction(
      () => {
        const v = document.querySelector<HTMLVideoElement>('video.qir-call__remote');
        return !!v && v.videoWidth > 0 && v.readyState >= 2;
      },
      { timeout: 30000, polling: 100 },
    );
    expect(await remoteFrameBrightness(a.page)).toBeGreaterThan(10);
    // B: a video call with its own preview; A's video line carries no picture, so B's stage says it waits.
    expect(await b.page.$(`${LAYER}[data-layout="video"] video.qir-call__local`)).not.toBeNull();
    expect(await b.page.$eval('video.qir-call__remote', (v) => (v as HTMLVideoElement).videoWidth)).toBe(0);
    expect(await b.page.$eval('.qir-call__waiting', (el) => el.textContent)).toBe('Ждём подключение видео…');
    await Promise.all([shots(a.page, '5-no-camera'), screenshotBothThemes(b.page, 'calls-5-peer-without-camera')]);

    await click(a.page, '[data-testid="call-hang-up"]');
    await layerGone(a.page);
    await layerGone(b.page);
    log('video call without a camera');
  });

  it("B's window is killed mid-call: A is told the connection is lost, and B, back in seconds, can be called again", async () => {
    await click(a.page, '[aria-label="Аудиозвонок"]');
    await b.page.waitForSelector('[data-testid="call-accept"]', { timeout: 30000 });
    await click(b.page, '[data-testid="call-accept"]');
    await waitForStatus(a.page, /^\d+:\d\d$/, 30000);

    await killWindow(b.app);
    await waitForStatus(a.page, /^Связь потеряна$/, 20000);
    await outcomeShots([a.page, '6-connection-lost']);
    await layerGone(a.page, 10000);

    // B comes back on its own home: the stored session opens the workspace.
    const app = await launchApp(display, b.home, { chromiumFlags: FAKE_MEDIA_FLAGS });
    b = { ...b, app, page: app.page };
    await waitForScreen(b.page, 'signed-in', 45000);
    const back = Date.now();
    await click(a.page, '[aria-label="Аудиозвонок"]');
    await b.page.waitForSelector('[data-testid="call-accept"]', { timeout: 10000 });
    expect(Date.now() - back).toBeLessThan(10000);
    await click(b.page, '[data-testid="call-accept"]');
    await waitForStatus(a.page, /^\d+:\d\d$/, 30000);
    await waitForStatus(b.page, /^\d+:\d\d$/, 30000);
    await click(b.page, '[data-testid="call-hang-up"]');
    await layerGone(b.page);
    await layerGone(a.page);
    log('called again after a kill');
  });
});
