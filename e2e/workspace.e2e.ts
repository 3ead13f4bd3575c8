// The workspace in the real window against the development server. User A works in the window; user
// B is driven from the test over REST and its own realtime connection.
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { type Socket } from 'socket.io-client';
import { describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'puppeteer-core';
import { typeInto, waitForScreen, waitForText, screenshotsWideAndNarrow } from './harness';
import { useWorld } from './world';
import { clickText, signInWithKey } from './windowActions';
import { registerOverRest, connectRealtime, sendDirect } from './restUsers';

const world = useWorld('workspace');
let socketB: Socket | null = null;
world.onEnd(() => void socketB?.close());

// ---------------------------------------------------------------------------------------------
// Window helpers.

async function rowKeyByTitle(page: Page, title: string): Promise<string> {
  const handle = await page.waitForFunction(
    (t) =>
      [...document.querySelectorAll<HTMLElement>('.ws-row')]
        .find((row) => row.querySelector('.ws-row__title')?.textContent === t)
        ?.getAttribute('data-dialog-key') ?? null,
    { timeout: 30000, polling: 100 },
    title,
  );
  return String(await handle.jsonValue());
}

const rowSelector = (key: string) => `.ws-row[data-dialog-key="${key}"]`;

async function sideMenu(page: Page, entry: string) {
  await page.click('button[aria-label="Меню"]');
  await clickText(page, entry, { selector: '.ws-drawer__entry' });
}

async function searchUser(page: Page, login: string) {
  await typeInto(page, 'input[aria-label="Поиск пользователей"]', login);
  await page.waitForFunction(
    (l) => document.querySelector('.ws-new__results')?.textContent?.includes(l),
    { timeout: 30000, polling: 100 },
    login,
  );
}

const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `workspace-${name}`);

/** Replaces the page's Notification with a recorder that has permission. */
async function recordNotifications(page: Page) {
  await page.evaluate(() => {
    const shown: { title: string; body?: string; tag?: string }[] = [];
    class Recorder {
      static permission = 'granted';
      static requestPermission = async () => 'granted';
      onclick: (() => void) | null = null;
      constructor(title: string, options: { body?: string; tag?: string } = {}) {
        shown.push({ title, body: options.body, tag: options.tag });
      }
      close() {}
    }
    (window as unknown as { Notification: unknown }).Notification = Recorder;
    (window as unknown as { __shown: unknown }).__shown = shown;
  });
}

describe('workspace', () => {
  it('opens chats, creates a group, follows a live message, mutes, bulk-pins and keeps the mute after a restart', async () => {
    const a = await registerOverRest('wsa');
    const b = await registerOverRest('wsb');
    const home = world.home();
    let app = await world.launch(home);
    let page = app.page;
    page.on('dialog', (d) => void d.accept().catch(() => undefined));
    await signInWithKey(page, a);
    await waitForText(page, 'Выберите диалог слева.');

    // --- New chat: find B, open the direct chat, then the secret chat. ---
    await sideMenu(page, 'Новый чат');
    await searchUser(page, b.login);
    expect(await page.$eval('.ws-new__results', (el) => el.textContent)).toContain('Новый пользователь');
    await clickText(page, 'Создать чат', { selector: '.ws-new__results button' });
    const directKey = await rowKeyByTitle(page, b.login);
    expect(directKey).toMatch(/^direct:/);
    await page.waitForSelector(`${rowSelector(directKey)}[aria-current="true"]`);
    expect(await page.$('[data-testid="new-chat"]')).toBeNull();

    await sideMenu(page, 'Секретный чат');
    await searchUser(page, b.login);
    await page.waitForFunction(() => document.querySelector('.ws-new__results')?.textContent?.includes('обычный чат уже есть'));
    await clickText(page, 'Секретный чат', { selector: '.ws-new__results button' });
    await page.waitForSelector(`${rowSelector(`secret:${b.userId}`)}[aria-current="true"]`, { timeout: 30000 });

    // --- A group with a picture chosen before creation is selected once created. ---
    const picture = path.join(mkdtempSync(path.join(os.tmpdir(), 'qir-ws-')), 'group.png');
    writeFileSync(
      picture,
      Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64'),
    );
    await sideMenu(page, 'Создать группу');
    const chooser = await page.$('input[data-testid="new-chat-picture"]');
    await (chooser as ElementHandle<HTMLInputElement>).uploadFile(picture);
    await page.waitForFunction(() => document.querySelector('.ws-new__file')?.textContent === 'group.png');
    await typeInto(page, 'input[aria-label="Название группы"]', 'Рабочая группа');
    await searchUser(page, b.login);
    await clickText(page, 'Добавить', { selector: '.ws-new__results button', contains: true });
    await clickText(page, 'Создать группу • 1');
    const groupKey = await rowKeyByTitle(page, 'Рабочая группа');
    await page.waitForSelector(`${rowSelector(groupKey)}[aria-current="true"]`);
    await page.waitForSelector(`${rowSelector(groupKey)} img`, { timeout: 30000 });

    // --- B writes to A: the direct row updates live with an unread badge and a notification. ---
    await recordNotifications(page);
    socketB = await connectRealtime(b);
    await sendDirect(socketB, b, a, 'Привет из теста');
    await page.waitForFunction(
      (sel) =>
        document.querySelector(`${sel} .ws-unread`)?.textContent === '1' &&
        document.querySelector(`${sel} .ws-row__subtitle`)?.textContent === 'Привет из теста',
      { timeout: 30000, polling: 100 },
      rowSelector(directKey),
    );
    const firstRow = await page.$eval('.ws-row', (el) => el.getAttribute('data-dialog-key'));
    expect(firstRow).toBe(directKey);
    const shown = await page.evaluate(() => (window as unknown as { __shown: unknown[] }).__shown);
    expect(shown).toEqual([{ title: b.login, body: 'Привет из теста', tag: `dialog:${directKey}` }]);
    await shots(page, 'list');

    // --- Mute from the dialog menu: the chat moves into the archive layer. ---
    await page.click(rowSelector(directKey), { button: 'right' });
    await page.waitForSelector('[data-testid="dialog-menu"]');
    await shots(page, 'dialog-menu');
    await clickText(page, 'Выключить уведомления', { selector: '[role="menuitem"]' });
    await page.waitForFunction((sel) => !document.querySelector(sel), { timeout: 30000 }, rowSelector(directKey));
    await waitForText(page, '1 чат в архивном слое');

    // --- Bulk pin, then unpin, of the group and the secret chat. ---
    // The window's own confirmation box is a native modal the remote protocol cannot answer: the
    // page's confirm answers yes instead, as the user would.
    await page.evaluate(() => {
      window.confirm = () => true;
    });
    await page.click('button[aria-label="Выбрать чаты"]');
    await page.click(rowSelector(groupKey));
    await page.click(rowSelector(`secret:${b.userId}`));
    await page.waitForFunction(() => document.querySelector('[data-testid="bulk-count"]')?.textContent === '2');
    await shots(page, 'selection');
    await clickText(page, 'Закреп', { selector: '.ws-bulk__action' });
    await page.waitForSelector(`${rowSelector(groupKey)} .ws-row__pin`);
    await waitForText(page, 'Чаты закреплены');
    await page.click('button[aria-label="Выбрать чаты"]');
    await page.click(rowSelector(groupKey));
    await clickText(page, 'Закреп', { selector: '.ws-bulk__action' });
    await page.waitForFunction((sel) => !document.querySelector(`${sel} .ws-row__pin`), { timeout: 30000 }, rowSelector(groupKey));
    await waitForText(page, 'Закрепление снято');

    // --- After a restart the chat is still muted: it stays in the archive layer. ---
    expect(await app.close()).toBe(0);
    app = await world.launch(home);
    page = app.page;
    await waitForScreen(page, 'signed-in', 45000);
    await waitForText(page, '1 чат в архивном слое');
    expect(await page.$(rowSelector(directKey))).toBeNull();
    await page.click('[data-testid="archive-shortcut"]');
    await page.waitForSelector(rowSelector(directKey));
    expect(await page.$eval(`${rowSelector(directKey)} .ws-mark`, (el) => el.textContent)).toBe('M');
    await shots(page, 'archive');
    await page.click('[data-testid="archive-shortcut"]');
    await sideMenu(page, 'Настройки');
    await shots(page, 'settings');
  }, 300_000);
});
