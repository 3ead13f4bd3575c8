// The conversation bench's baseline for scrolling: the thread the app has drawn, taken as static
// markup (every message row, with the thread's own classes and the interface's stylesheet, no script)
// and shown by the bare browser program of bench/baseline (the same engine, flags and window size),
// so the same scroll can be timed on a page that does nothing but be scrolled.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer, { type Browser, type Page } from 'puppeteer-core';
import { freePort, REPO, type Display, type Home } from '../e2e/harness';

/** The bare program, built in <build>/bare-page when it is not there yet. */
export function bareExecutable(): string {
  const build = process.env.QIR_BUILD_DIR ?? path.join(REPO, 'build');
  const out = path.join(build, 'bare-page');
  const exe = path.join(out, 'bare-page');
  if (!existsSync(path.join(out, 'CMakeCache.txt'))) {
    const configured = spawnSync(
      'cmake',
      ['-S', path.join(REPO, 'bench', 'baseline'), '-B', out, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo'],
      { encoding: 'utf8' },
    );
    if (configured.status !== 0) throw new Error(`the bare page did not configure: ${configured.stderr}`);
  }
  const built = spawnSync('cmake', ['--build', out], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`the bare page did not build: ${built.stdout}${built.stderr}`);
  return exe;
}

/**
 * The open thread of `page` as one static document: the interface's stylesheets, the thread's
 * ancestors as boxless wrappers (their classes keep the theme's variables and fonts), the thread
 * placed where it stands in the window, and every message row, collected by scrolling the windowed
 * thread through once (not timed).
 */
export async function captureThread(page: Page): Promise<{ html: string; rows: number }> {
  // Passed as text: the bench's own compiler would wrap named functions in a helper the page lacks.
  return page.evaluate(`(${CAPTURE})()`) as Promise<{ html: string; rows: number }>;
}

const CAPTURE = String.raw`async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
  const area = document.querySelector('.conv-thread__scroll');
  const thread = area.closest('.conv-thread');
  const rows = new Map();
  const collect = () => {
    for (const item of document.querySelectorAll('.conv-thread__list > .conv-item')) {
      const key = item.dataset.key || '';
      if (!rows.has(key)) rows.set(key, { top: item.offsetTop, html: item.outerHTML });
    }
  };
  area.scrollTop = area.scrollHeight;
  await frame();
  await frame();
  for (let guard = 0; guard < 10000; guard += 1) {
    collect();
    if (area.scrollTop <= 0) break;
    area.scrollTop = Math.max(0, area.scrollTop - area.clientHeight / 2);
    await frame();
    await frame();
  }
  collect();
  area.scrollTop = area.scrollHeight;

  const css = [...document.styleSheets]
    .map((sheet) => {
      try {
        return [...sheet.cssRules].map((rule) => rule.cssText).join(' ');
      } catch {
        return '';
      }
    })
    .join(' ');
  const attr = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  const ancestors = [];
  for (let el = thread.parentElement; el && el !== document.body; el = el.parentElement) ancestors.unshift(el);
  const open = ancestors.map((el) => '<' + el.tagName.toLowerCase() + ' class="' + attr(el.className) + '" style="display: contents">').join('');
  const close = ancestors.map((el) => '</' + el.tagName.toLowerCase() + '>').reverse().join('');
  const box = thread.getBoundingClientRect();
  const place = 'position: fixed; left: ' + box.left + 'px; top: ' + box.top + 'px; width: ' + box.width + 'px; height: ' + box.height + 'px';
  const items = [...rows.values()].sort((a, b) => a.top - b.top).map((row) => row.html);
  const html = [
    '<!doctype html><html lang="ru" class="' + attr(document.documentElement.className) + '"><head><meta charset="UTF-8">',
    '<style>' + css.replace(/<\/style/gi, '<\\/style') + '</style></head>',
    '<body class="' + attr(document.body.className) + '">' + open,
    '<div class="' + attr(thread.className) + '" style="' + place + '"><div class="conv-thread__scroll" tabindex="0">',
    '<div class="conv-thread__content"><div class="conv-thread__list">' + items.join('') + '</div></div></div></div>',
    close + '</body></html>',
  ].join('');
  return { html, rows: items.length };
}`;

export interface BarePage {
  page: Page;
  close(): Promise<void>;
}

/** Shows `html` in the bare program on `display`, in `home`; the page is loaded when this returns. */
export async function openBarePage(display: Display, home: Home, html: string): Promise<BarePage> {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qir-bench-bare-'));
  const file = path.join(dir, 'thread.html');
  writeFileSync(file, html);
  const debugPort = await freePort();
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    ...home.env,
    DISPLAY: display.name,
    QIR_BARE_PAGE: file,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
  };
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  const child = spawn(bareExecutable(), [], { env, stdio: 'ignore', detached: true });
  const stop = async () => {
    try {
      process.kill(-child.pid!, 'SIGTERM');
    } catch {
      // already gone
    }
    const end = Date.now() + 5000;
    while (child.exitCode === null && child.signalCode === null && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    rmSync(dir, { recursive: true, force: true });
  };
  let browser: Browser | null = null;
  try {
    const end = Date.now() + 45000;
    for (;;) {
      try {
        if ((await fetch(`http://127.0.0.1:${debugPort}/json/version`)).ok) break;
      } catch {
        // not listening yet
      }
      if (child.exitCode !== null || Date.now() > end) throw new Error('the bare page never opened its debugging port');
      await new Promise((r) => setTimeout(r, 100));
    }
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${debugPort}`, defaultViewport: null });
    let page: Page | undefined;
    while (!(page = (await browser.pages()).find((p) => p.url().startsWith('bare://')))) {
      if (Date.now() > end) throw new Error('the bare page never loaded');
      await new Promise((r) => setTimeout(r, 100));
    }
    await page.waitForSelector('.conv-thread__scroll .conv-item', { timeout: 30000 });
    const opened = browser;
    return {
      page,
      async close() {
        await opened.disconnect().catch(() => undefined);
        await stop();
      },
    };
  } catch (error) {
    await browser?.disconnect().catch(() => undefined);
    await stop();
    throw error;
  }
}
