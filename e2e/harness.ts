// End-to-end harness: drives the real desktop executable under Xvfb (with a small window manager)
// against the development server, through Qt WebEngine's remote debugging and puppeteer-core.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer, { type Browser, type Page } from 'puppeteer-core';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const SCREENSHOTS = path.join(REPO, '.test-output', 'screenshots');
/**
 * The server port the interface is built with: the CMake default, or QIR_E2E_PORT for a build whose
 * QIR_SERVER_ORIGIN names another localhost port.
 */
export const SERVER_PORT = Number(process.env.QIR_E2E_PORT ?? 3010);

const EXECUTABLE_CANDIDATES = [
  process.env.QIR_DESKTOP_EXE,
  path.join(REPO, 'build', 'host', 'src', 'app', 'qir-desktop'),
  path.join(REPO, 'build', 'qir-desktop'),
].filter((p): p is string => Boolean(p));

export function desktopExecutable(): string {
  const found = EXECUTABLE_CANDIDATES.find((p) => existsSync(p));
  if (!found) {
    throw new Error(`desktop executable not found (looked at ${EXECUTABLE_CANDIDATES.join(', ')}); build it first`);
  }
  return found;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function waitFor<T>(what: string, probe: () => Promise<T | null | undefined> | T | null | undefined, timeoutMs = 30000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value !== null && value !== undefined && value !== false) return value;
    } catch (error) {
      last = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

function portInUse(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** Stops a child we started, and its process group, by pid. */
async function stopChild(child: ChildProcess | null, graceMs = 3000): Promise<void> {
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((r) => child.once('exit', () => r()));
  const signal = (sig: NodeJS.Signals) => {
    try {
      process.kill(-child.pid!, sig);
    } catch {
      try {
        child.kill(sig);
      } catch {
        // Already gone.
      }
    }
  };
  signal('SIGTERM');
  const done = await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)]);
  if (!done) {
    signal('SIGKILL');
    await Promise.race([exited, sleep(2000)]);
  }
}

// -----------------------------------------------------------------------------------------------
// Display: our own Xvfb (display number chosen by the server) and a window manager in it.

export interface Display {
  name: string;
  close(): Promise<void>;
}

export async function startDisplay(): Promise<Display> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let stderr = '';
  xvfb.stderr!.on('data', (d) => (stderr += String(d)));
  const number = await new Promise<string>((resolve, reject) => {
    let out = '';
    xvfb.stdio[3]!.on('data', (d) => {
      out += String(d);
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${stderr}`)));
    setTimeout(() => reject(new Error('Xvfb did not report its display')), 15000);
  });
  const name = `:${number}`;
  const wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: name }, stdio: 'ignore', detached: true });
  await sleep(300);
  return {
    name,
    async close() {
      await stopChild(wm);
      await stopChild(xvfb);
    },
  };
}

// -----------------------------------------------------------------------------------------------
// Per-scenario home: its own data, config and cache folders and a browser certificate store that
// trusts the development CA.

export interface Home {
  dir: string;
  env: Record<string, string>;
  /** Every file under the home, for scanning stored state. */
  files(): string[];
  remove(): void;
}

export function makeHome(): Home {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qir-e2e-home-'));
  const env = {
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(dir, '.config'),
    XDG_CACHE_HOME: path.join(dir, '.cache'),
  };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  // The browser view trusts the NSS database of its home: create it and trust the development CA.
  const trusted = spawnSync('bash', [path.join(REPO, 'scripts', 'trust-nss.sh'), dir], {
    stdio: ['ignore', 'pipe', 'pipe'],
    encoding: 'utf8',
  });
  if (trusted.status !== 0) {
    throw new Error(`trusting the development CA in ${dir} failed (run scripts/setup.sh first): ${trusted.stderr || trusted.stdout}`);
  }
  return {
    dir,
    env,
    files() {
      const out: string[] = [];
      const walk = (d: string) => {
        for (const name of readdirSync(d)) {
          const p = path.join(d, name);
          const st = statSync(p, { throwIfNoEntry: false });
          if (!st) continue;
          if (st.isDirectory()) walk(p);
          else if (st.isFile()) out.push(p);
        }
      };
      walk(dir);
      return out;
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Files under the home whose bytes contain the text (as UTF-8 or UTF-16LE, as browsers store it). */
export function filesContaining(home: Home, text: string): string[] {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  return home.files().filter((file) => {
    if (file.includes(`${path.sep}.pki${path.sep}`)) return false;
    const bytes = readFileSync(file);
    return needles.some((n) => bytes.includes(n));
  });
}

export function stateFile(home: Home): string {
  return path.join(home.env.XDG_DATA_HOME, 'ru.qir.desktop', 'desktop_state.json');
}

// -----------------------------------------------------------------------------------------------
// Development server on the build's fixed port, with its own data folder.

export interface Devserver {
  dataDir: string;
  stop(): Promise<void>;
  start(): Promise<void>;
  /** The devserver's admin command: bans a device fingerprint. */
  ban(fingerprint: string, reason: string): void;
}

const TSX = path.join(REPO, 'node_modules', '.bin', 'tsx');
const DEVSERVER_MAIN = path.join(REPO, 'devserver', 'src', 'main.ts');

/** `extraArgs` go to the devserver's command line (e.g. "--fault-control" for the fault scenarios). */
export async function startDevserver(extraArgs: string[] = []): Promise<Devserver> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qir-e2e-devserver-'));
  let child: ChildProcess | null = null;

  async function start() {
    if (await portInUse(SERVER_PORT)) {
      throw new Error(`port ${SERVER_PORT} is taken: stop the process listening there before running the end-to-end tests`);
    }
    child = spawn(TSX, [DEVSERVER_MAIN, '--port', String(SERVER_PORT), '--data-dir', dataDir, ...extraArgs], {
      cwd: REPO,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let log = '';
    child.stdout!.on('data', (d) => (log += String(d)));
    child.stderr!.on('data', (d) => (log += String(d)));
    const c = child;
    await waitFor('the devserver', () => {
      if (c.exitCode !== null) throw new Error(`devserver exited: ${log}`);
      return log.includes('QIR devserver on');
    });
  }

  await start();
  return {
    dataDir,
    start,
    async stop() {
      await stopChild(child);
      child = null;
      await waitFor('the devserver port to close', async () => !(await portInUse(SERVER_PORT)), 10000);
    },
    ban(fingerprint, reason) {
      const r = spawnSync(TSX, [DEVSERVER_MAIN, 'ban', fingerprint, '--data-dir', dataDir, '--reason', reason], {
        cwd: REPO,
        encoding: 'utf8',
      });
      if (r.status !== 0) throw new Error(`devserver ban failed: ${r.stderr || r.stdout}`);
    },
  };
}

export function removeDir(dir: string) {
  rmSync(dir, { recursive: true, force: true });
}

// -----------------------------------------------------------------------------------------------
// The application window.

export interface App {
  page: Page;
  browser: Browser;
  pid: number;
  /** Closes the window as a user would and waits for the process to end. */
  close(): Promise<number | null>;
}

const CLOSE_WINDOW = path.join(REPO, 'e2e', 'closeWindow.py');
// The system interpreter carries python3-xlib; a python3 earlier on PATH may not.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export interface LaunchOptions {
  /** Chromium switches added for this run (e.g. fake camera and microphone); tests only. */
  chromiumFlags?: string[];
}

/** Switches that give the window a fake camera and microphone and grant their use without asking. */
export const FAKE_MEDIA_FLAGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

export async function launchApp(display: Display, home: Home, options: LaunchOptions = {}): Promise<App> {
  const debugPort = await freePort();
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    ...home.env,
    DISPLAY: display.name,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
    QTWEBENGINE_CHROMIUM_FLAGS: ['--disable-gpu', ...(options.chromiumFlags ?? [])].join(' '),
  };
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';

  const child = spawn(desktopExecutable(), [], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let log = '';
  child.stdout!.on('data', (d) => (log += String(d)));
  child.stderr!.on('data', (d) => (log += String(d)));
  const exited = new Promise<number | null>((r) => child.once('exit', (code) => r(code)));

  try {
    await waitFor(
      'remote debugging',
      async () => {
        if (child.exitCode !== null) throw new Error(`app exited (${child.exitCode}): ${log.slice(-2000)}`);
        const res = await fetch(`http://127.0.0.1:${debugPort}/json/version`);
        return res.ok;
      },
      45000,
    );
    const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${debugPort}`, defaultViewport: null });
    const page = await waitFor('the application page', async () => {
      const pages = await browser.pages();
      return pages.find((p) => p.url().startsWith('qir://app')) ?? null;
    });
    return {
      page,
      browser,
      pid: child.pid!,
      async close() {
        await browser.disconnect().catch(() => undefined);
        // Asked as a user clicks the close button.
        spawnSync(PYTHON, [CLOSE_WINDOW, String(child.pid)], { env: { ...process.env, DISPLAY: display.name }, encoding: 'utf8' });
        const code = await Promise.race([exited, sleep(15000).then(() => 'timeout' as const)]);
        if (code === 'timeout') {
          console.warn(`the window of process ${child.pid} was still open 15 s after it was asked to close; stopping it`);
          await stopChild(child);
          return null;
        }
        return code;
      },
    };
  } catch (error) {
    await stopChild(child);
    throw new Error(`${String(error)}\n--- app output ---\n${log.slice(-3000)}`, { cause: error });
  }
}

// -----------------------------------------------------------------------------------------------
// Page helpers.

export async function waitForText(page: Page, text: string, timeout = 30000): Promise<void> {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout, polling: 100 }, text);
}

export async function bodyText(page: Page): Promise<string> {
  return page.evaluate(() => document.body.innerText);
}

/** Clicks the enabled button whose text is exactly `text`, waiting until there is one. */
export async function clickButton(page: Page, text: string, timeout = 30000): Promise<void> {
  const handle = await page.waitForFunction(
    (t) =>
      [...document.querySelectorAll('button')].find((b) => (b.textContent ?? '').trim() === t && !(b as HTMLButtonElement).disabled) ??
      null,
    { timeout, polling: 100 },
    text,
  );
  await (handle.asElement() as import('puppeteer-core').ElementHandle<Element>).click();
}

export async function typeInto(page: Page, selector: string, text: string): Promise<void> {
  await page.waitForSelector(selector, { timeout: 30000 });
  await page.click(selector);
  await page.type(selector, text, { delay: 15 });
}

/** Current step of the sign-in card, or "signed-in" for the signed-in view. */
export async function currentScreen(page: Page): Promise<string | null> {
  return page.evaluate(() => {
    if (document.querySelector('[data-screen="signed-in"]')) return 'signed-in';
    return document.querySelector('[data-step]')?.getAttribute('data-step') ?? null;
  });
}

export async function waitForScreen(page: Page, screen: string, timeout = 30000): Promise<void> {
  await page.waitForFunction(
    (s) =>
      s === 'signed-in'
        ? Boolean(document.querySelector('[data-screen="signed-in"]'))
        : document.querySelector('[data-step]')?.getAttribute('data-step') === s,
    { timeout, polling: 100 },
    screen,
  );
}

/** Screenshots of the current screen in both themes; the page's own theme is put back after. */
export async function screenshotBothThemes(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const wasDark = await page.evaluate(() => document.documentElement.classList.contains('dark'));
  for (const theme of ['light', 'dark'] as const) {
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), theme === 'dark');
    await sleep(150);
    await page.screenshot({ path: path.join(SCREENSHOTS, `${name}-${theme}.png`) as `${string}.png` });
  }
  await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), wasDark);
}

/** Screenshots in both themes at the window's own width and at the narrowest width (500 px). */
export async function screenshotsWideAndNarrow(page: Page, name: string): Promise<void> {
  await screenshotBothThemes(page, name);
  await page.setViewport({ width: 500, height: 920 });
  await sleep(300);
  await screenshotBothThemes(page, `${name}-500`);
  await page.setViewport(null);
  await sleep(300);
}

/** A logger of a scenario's steps with the seconds since it started, for reading a slow or failed run. */
export function stepLogger(scenario: string): (name: string) => void {
  const started = Date.now();
  return (name) => process.stderr.write(`[${scenario} ${((Date.now() - started) / 1000).toFixed(1)} s] ${name}\n`);
}

/** Calls a host command from the page, as the interface does. */
export async function hostInvoke(page: Page, command: string, args: Record<string, unknown>): Promise<unknown> {
  return page.evaluate(
    (c, a) => (window as unknown as { qirHost: { invoke(c: string, a: unknown): Promise<unknown> } }).qirHost.invoke(c, a),
    command,
    args,
  );
}

export function uniqueLogin(tag: string): string {
  return `e2e_${tag}_${Date.now().toString(36)}${Math.floor(Math.random() * 1296).toString(36)}`.slice(0, 32);
}
