// The frame of a scenario with several windows: one display and one devserver for the file, windows
// signed in on homes of their own, a scratch folder for files the scenario makes; all of it ended
// after the file's tests, the server first so that a window slow to close never keeps the port.
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll } from 'vitest';
import { launchApp, makeHome, removeDir, startDevserver, startDisplay, type App, type Devserver, type Display, type Home } from './harness';
import { signInWithKey } from './windowActions';

export interface SignedInWindow {
  app: App;
  page: Page;
  home: Home;
}

export interface World {
  readonly display: Display;
  readonly devserver: Devserver;
  /** A folder for files the scenario makes (pictures to attach and the like). */
  readonly files: string;
  /** A fresh home, removed at the end. */
  home(): Home;
  /** Starts a window on `home` (not signed in by this); closed at the end if still open. */
  launch(home: Home, chromiumFlags?: string[]): Promise<App>;
  /** Opens a window on a fresh home and signs `user` in with its key; dialogs are accepted, page errors logged. */
  openWindow(user: { login: string; key: string }, chromiumFlags?: string[]): Promise<SignedInWindow>;
  /** Something more to end before the windows and the server. */
  onEnd(end: () => void | Promise<void>): void;
}

export function useWorld(tag: string, devserverArgs: string[] = []): World {
  let display: Display | undefined;
  let devserver: Devserver | undefined;
  let files: string | undefined;
  const apps: App[] = [];
  const homes: Home[] = [];
  const ends: (() => void | Promise<void>)[] = [];
  const ready = <T>(value: T | undefined, what: string): T => {
    if (value === undefined) throw new Error(`the ${what} is not started yet`);
    return value;
  };

  beforeAll(async () => {
    display = await startDisplay();
    devserver = await startDevserver(devserverArgs);
    files = mkdtempSync(path.join(os.tmpdir(), `qir-e2e-${tag}-`));
  });

  afterAll(async () => {
    for (const end of ends) await Promise.resolve(end()).catch(() => undefined);
    await devserver?.stop().catch(() => undefined);
    if (devserver) removeDir(devserver.dataDir);
    for (const app of apps) await app.close().catch(() => undefined);
    for (const home of homes) home.remove();
    if (files) removeDir(files);
    await display?.close();
  });

  return {
    get display() {
      return ready(display, 'display');
    },
    get devserver() {
      return ready(devserver, 'devserver');
    },
    get files() {
      return ready(files, 'scratch folder');
    },
    home() {
      const home = makeHome();
      homes.push(home);
      return home;
    },
    async launch(home, chromiumFlags = []) {
      const app = await launchApp(ready(display, 'display'), home, { chromiumFlags });
      apps.push(app);
      return app;
    },
    async openWindow(user, chromiumFlags = []) {
      const home = this.home();
      const app = await this.launch(home, chromiumFlags);
      const page = app.page;
      page.on('dialog', (dialog) => void dialog.accept().catch(() => undefined));
      page.on('pageerror', (error) => console.log(`[${user.login}] page error: ${String(error)}`));
      page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warn') console.log(`[${user.login}] ${message.type()}: ${message.text()}`);
      });
      await signInWithKey(page, user);
      return { app, page, home };
    },
    onEnd(end) {
      ends.push(end);
    },
  };
}
