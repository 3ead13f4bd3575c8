// Sign-in and boot scenarios against the real desktop window and the development server.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  bodyText,
  clickButton,
  currentScreen,
  filesContaining,
  hostInvoke,
  launchApp,
  makeHome,
  removeDir,
  screenshotBothThemes,
  SCREENSHOTS,
  startDevserver,
  startDisplay,
  stateFile,
  typeInto,
  uniqueLogin,
  waitForScreen,
  waitForText,
  type App,
  type Devserver,
  type Display,
  type Home,
} from './harness';
import { existsSync, readFileSync } from 'node:fs';
import type { Page } from 'puppeteer-core';

const FREE = 'Логин свободен. Сможем зарегистрировать новый аккаунт.';
const TAKEN = 'Логин уже занят. Для него откроется вход по ключу.';

let display: Display;
let devserver: Devserver;
const cleanups: (() => Promise<unknown> | unknown)[] = [];

beforeAll(async () => {
  display = await startDisplay();
  devserver = await startDevserver();
  console.log(`screenshots: ${SCREENSHOTS}`);
});

afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

afterAll(async () => {
  await devserver?.stop().catch(() => undefined);
  if (devserver) removeDir(devserver.dataDir);
  await display?.close();
  console.log(`screenshots: ${SCREENSHOTS}`);
});

function freshHome(): Home {
  const home = makeHome();
  cleanups.push(() => home.remove());
  return home;
}

async function open(home: Home): Promise<App> {
  const app = await launchApp(display, home);
  cleanups.push(() => app.close());
  return app;
}

async function chooseLogin(page: Page, login: string, status: string) {
  await waitForScreen(page, 'enter_login');
  await typeInto(page, 'input[name="login"]', login);
  await waitForText(page, status);
  await page.click('button[role="checkbox"]');
  await clickButton(page, 'Продолжить');
}

/** Registers through the sign-in screen and returns the issued key; ends in the workspace. */
async function register(page: Page, login: string, shots?: string): Promise<string> {
  await chooseLogin(page, login, FREE);
  await waitForScreen(page, 'entropy_new');
  if (shots) await screenshotBothThemes(page, `${shots}-3-registration-progress`);
  await waitForScreen(page, 'show_key');
  const key = await page.$eval('[data-testid="issued-key"]', (el) => (el.textContent ?? '').trim());
  if (shots) await screenshotBothThemes(page, `${shots}-4-issued-key`);
  await clickButton(page, 'Продолжить');
  await waitForScreen(page, 'signed-in');
  return key;
}

/** The name the side menu shows for the signed-in user (the login while the profile has no first name). */
async function sideMenuName(page: Page): Promise<string> {
  await page.click('button[aria-label="Меню"]');
  await page.waitForSelector('.ws-drawer__name');
  const name = await page.$eval('.ws-drawer__name', (el) => (el.textContent ?? '').trim());
  await page.keyboard.press('Escape');
  await page.waitForSelector('.ws-drawer', { hidden: true });
  return name;
}

/** Opens an entry of the side menu. */
async function sideMenuEntry(page: Page, entry: string): Promise<void> {
  await page.click('button[aria-label="Меню"]');
  await page.waitForSelector('.ws-drawer__name');
  await clickButton(page, entry);
}

async function storedToken(page: Page): Promise<string | null> {
  return (await hostInvoke(page, 'load_state_entry', { key: 'session_token' })) as string | null;
}

/** Every value the browser view's local storage holds, as "key=value". */
async function localStorageEntries(page: Page): Promise<string[]> {
  return page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`));
}

describe('sign-in against the real window', () => {
  it('first start: registration shows the issued key and opens the workspace', async () => {
    const home = freshHome();
    const { page } = await open(home);
    await waitForText(page, 'Добро пожаловать');
    expect(await currentScreen(page)).toBe('enter_login');
    expect(await bodyText(page)).toContain('Безопасный вход для desktop-клиента.');
    await screenshotBothThemes(page, '1-1-sign-in');

    await clickButton(page, 'Открыть условия в отдельном окне');
    await waitForScreen(page, 'terms');
    await screenshotBothThemes(page, '1-2-terms');
    await clickButton(page, 'Назад');

    const login = uniqueLogin('first');
    const key = await register(page, login, '1');
    expect(key).toMatch(/^QIR-[A-Z0-9-]{10,}$/);
    expect(await sideMenuName(page)).toBe(login);
    await screenshotBothThemes(page, '1-5-signed-in');
  });

  it('restart: the workspace opens at once with the chosen theme, and no credential is stored readable', async () => {
    const home = freshHome();
    const first = await open(home);
    const login = uniqueLogin('restart');
    const key = await register(first.page, login);
    const token = await storedToken(first.page);
    expect(token).toBeTruthy();
    await sideMenuEntry(first.page, 'Настройки');
    await first.page.click('button[aria-label="Изменить: Тема"]');
    expect(await first.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    expect(await first.close()).toBe(0);

    // The state file exists but holds neither the token nor the key in readable form; nothing else
    // under the home does (the browser view's storage included).
    expect(existsSync(stateFile(home))).toBe(true);
    const state = readFileSync(stateFile(home), 'utf8');
    expect(state).not.toContain(token!);
    expect(state).not.toContain(key);
    expect(filesContaining(home, token!)).toEqual([]);
    expect(filesContaining(home, key)).toEqual([]);

    const second = await open(home);
    const seen = new Set<string>();
    const end = Date.now() + 20000;
    while (Date.now() < end) {
      const screen = await currentScreen(second.page).catch(() => null);
      if (screen) seen.add(screen);
      if (screen === 'signed-in') break;
      await new Promise((r) => setTimeout(r, 50));
    }
    expect([...seen]).toEqual(['signed-in']);
    expect(await sideMenuName(second.page)).toBe(login);
    // The dark theme chosen before the restart is back.
    expect(await second.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    const local = await localStorageEntries(second.page);
    expect(local.filter((e) => e.includes(token!) || e.includes(key))).toEqual([]);
    expect(local.filter((e) => e.startsWith('session_token=') || e.startsWith('qir_windows_key='))).toEqual([]);
  });

  it('sign-out: back to the sign-in screen with the session removed; the key signs in again', async () => {
    const home = freshHome();
    const { page } = await open(home);
    const login = uniqueLogin('signout');
    const key = await register(page, login);
    await sideMenuEntry(page, 'Выйти');
    await waitForScreen(page, 'enter_login');
    expect(await storedToken(page)).toBeNull();

    await chooseLogin(page, login, TAKEN);
    await waitForScreen(page, 'enter_key');
    await screenshotBothThemes(page, '3-1-enter-key');
    // Sign-out removed the account key together with the session.
    expect(await page.$eval('input[name="key"]', (el) => (el as HTMLInputElement).value)).toBe('');
    await typeInto(page, 'input[name="key"]', key.toLowerCase());
    expect(await page.$eval('input[name="key"]', (el) => (el as HTMLInputElement).value)).toBe(key);
    await clickButton(page, 'Проверить ключ');
    await waitForScreen(page, 'entropy_login');
    await screenshotBothThemes(page, '3-2-key-progress');
    await waitForScreen(page, 'signed-in');
    expect(await storedToken(page)).toBeTruthy();
  });

  it('an existing login with a wrong key shows "Ключ введён неверно." after the wait', async () => {
    const owner = freshHome();
    const first = await open(owner);
    const login = uniqueLogin('wrongkey');
    await register(first.page, login);
    expect(await first.close()).toBe(0);

    const { page } = await open(freshHome());
    await chooseLogin(page, login, TAKEN);
    await waitForScreen(page, 'enter_key');
    await typeInto(page, 'input[name="key"]', 'QIR-WRONG-0000-0000-0000');
    await clickButton(page, 'Проверить ключ');
    const sent = Date.now();
    await waitForScreen(page, 'entropy_login');
    await waitForText(page, 'Ключ введён неверно.');
    expect(Date.now() - sent).toBeGreaterThanOrEqual(1400);
    expect(await currentScreen(page)).toBe('enter_key');
    await screenshotBothThemes(page, '4-1-wrong-key');
  });

  it('a device banned with the admin command sees the ban notice with "Навсегда"', async () => {
    const { page } = await open(freshHome());
    const login = uniqueLogin('banned');
    await waitForScreen(page, 'enter_login');
    await typeInto(page, 'input[name="login"]', login);
    await waitForText(page, FREE);
    const fingerprint = await page.evaluate(() => localStorage.getItem('app_device_fingerprint_v1'));
    expect(fingerprint).toMatch(/^[0-9a-f]{16}$/);

    devserver.ban(fingerprint!, 'Проверка блокировки');
    await page.type('input[name="login"]', 'x');
    await waitForScreen(page, 'device_banned');
    const text = await bodyText(page);
    expect(text).toContain('Устройство заблокировано');
    expect(text).toContain('Вход в QIR Desktop ограничен');
    expect(await page.$eval('[data-testid="ban-until"]', (el) => el.textContent)).toBe('Навсегда');
    expect(await page.$eval('[data-testid="ban-reason"]', (el) => el.textContent)).toBe('Проверка блокировки');
    expect(await page.$eval('[data-testid="ban-since"]', (el) => el.textContent)).toMatch(/^\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d$/);
    await screenshotBothThemes(page, '5-1-device-banned');

    await clickButton(page, 'Назад к логину');
    await waitForScreen(page, 'enter_login');
    expect(await page.$eval('input[name="login"]', (el) => (el as HTMLInputElement).value)).toBe(`${login}x`);
  });

  it('devserver stopped with a stored session: the workspace still opens', async () => {
    const home = freshHome();
    const first = await open(home);
    const login = uniqueLogin('offline');
    await register(first.page, login);
    expect(await first.close()).toBe(0);

    await devserver.stop();
    cleanups.unshift(() => devserver.start());
    const { page } = await open(home);
    await waitForScreen(page, 'signed-in');
    // Validation and the key login both fail without an answer; the stored session stays.
    await new Promise((r) => setTimeout(r, 3000));
    expect(await currentScreen(page)).toBe('signed-in');
    expect(await sideMenuName(page)).toBe(login);
    expect(await storedToken(page)).toBeTruthy();
  });
});
