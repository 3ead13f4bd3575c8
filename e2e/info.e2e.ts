// Info panel, group management and the profile against the real window and the development server.
// User A works in the window; user B is driven from the test over REST.
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'puppeteer-core';
import {
  bodyText,
  removeDir,
  screenshotBothThemes,
  SCREENSHOTS,
  typeInto,
  waitForScreen,
  waitForText,
  screenshotsWideAndNarrow,
} from './harness';
import { useWorld } from './world';
import { clickText, COMPOSER, composerText, openChatWith, signInWithKey, waitForBubble } from './windowActions';
import { api, connectRealtime, createGroup, openChatOverRest, type RestUser, registerOverRest, sendDirect } from './restUsers';

const world = useWorld('info');

// ---------------------------------------------------------------------------------------------
// A user driven over REST.

interface ListEntry {
  chat_id?: string | number;
  id?: string | number;
  kind?: string;
  name?: string;
  title?: string;
  avatar_url?: string | null;
}

async function dialogsOf(user: RestUser): Promise<ListEntry[]> {
  const answer = await api<ListEntry[] | { dialogs?: ListEntry[]; items?: ListEntry[]; rows?: ListEntry[] }>(
    user,
    'GET',
    `/api/dialogs/all?user_id=${user.userId}&limit=300`,
  );
  return Array.isArray(answer) ? answer : (answer.dialogs ?? answer.items ?? answer.rows ?? []);
}

function entryOf(list: ListEntry[], chatId: string): ListEntry | undefined {
  return list.find((d) => String(d.chat_id ?? d.id) === chatId);
}

async function eventually<T>(what: string, probe: () => Promise<T | null | undefined | false>, timeout = 15000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// ---------------------------------------------------------------------------------------------
// Window helpers.

async function clickLabelled(page: Page, label: string) {
  const selector = `[aria-label="${label}"]`;
  await page.waitForSelector(selector, { visible: true, timeout: 30000 });
  await page.click(selector);
}

async function gone(page: Page, selector: string) {
  await page.waitForFunction((s) => !document.querySelector(s), { timeout: 30000, polling: 100 }, selector);
}

async function setField(page: Page, selector: string, value: string) {
  await page.waitForSelector(selector, { visible: true, timeout: 30000 });
  await page.click(selector, { count: 3 });
  await page.keyboard.press('Backspace');
  await page.evaluate((s) => {
    const el = document.querySelector<HTMLInputElement>(s)!;
    el.select?.();
  }, selector);
  await page.keyboard.press('Backspace');
  if (value) await page.type(selector, value, { delay: 10 });
}

/** Screenshots at full width and at 500 px, each in both themes. */
const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `info-${name}`);

/** Opens a dialog of the list by its title and switches the conversation to the info tab. */
async function openInfo(page: Page, title: string) {
  await clickText(page, title, { selector: '[data-dialog-key], [role="option"], li button, .ws-row, button', contains: true });
  await page.waitForFunction(() => !document.querySelector('[data-testid="info-panel"]') || true);
  if (!(await page.$('[data-testid="info-panel"]'))) await clickText(page, 'Инфо');
  await page.waitForSelector('[data-testid="info-panel"]', { timeout: 30000 });
}

async function closeInfo(page: Page) {
  await page.click('button[aria-label="Закрыть инфо"]');
  await gone(page, '[data-testid="info-panel"]');
}

const PNG_1PX = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

describe('info panel and management in the real window', () => {
  it('an owner manages a group that B joins by an approval link; export; profile; account deletion', async () => {
    const a = await registerOverRest('info_a');
    const b = await registerOverRest('info_b');
    const groupId = await createGroup(a, 'Клуб e2e', [], 'Группа для проверки');
    const channel = await api<{ channel_id?: string; id?: string }>(a, 'POST', '/api/channels', {
      owner_id: a.userId,
      title: 'Канал e2e',
      description: 'Новости',
      is_public: true,
      avatar_url: null,
    });
    expect(channel.channel_id ?? channel.id).toBeTruthy();

    const home = world.home();
    const app = await world.launch(home);
    const page = app.page;
    page.on('dialog', (dialog) => void dialog.accept());
    const consoleLines: string[] = [];
    page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
    try {
      await scenario(page, a, b, groupId);
    } catch (error) {
      await page.screenshot({ path: path.join(SCREENSHOTS, 'info-failure.png') }).catch(() => undefined);
      const text = await bodyText(page).catch(() => '');
      writeFileSync(path.join(SCREENSHOTS, 'info-failure.txt'), `${text}\n--- console ---\n${consoleLines.join('\n')}\n`);
      throw error;
    }
  });
});

async function scenario(page: Page, a: RestUser, b: RestUser, groupId: string) {
  await signInWithKey(page, a);
  await waitForText(page, 'Клуб e2e', 45000);

  // --- The owner creates an approval link; B asks to join; the owner approves. ---
  await openInfo(page, 'Клуб e2e');
  await waitForText(page, 'Группа • 1 участник');
  await clickText(page, 'Ещё');
  await clickText(page, 'Invite links');
  await page.waitForSelector('[data-testid="info-links"]');
  await clickText(page, 'С заявкой', { selector: '[data-testid="info-links"] button' });
  const url = await page.waitForFunction(() => document.querySelector('[data-testid="invite-link"] .info-list__url')?.textContent ?? null, {
    timeout: 30000,
    polling: 100,
  });
  const linkUrl = String(await url.jsonValue());
  expect(await page.$eval('[data-testid="invite-link"]', (el) => el.textContent)).toContain('заявка');
  await waitForText(page, 'Invite link скопирован');
  const token = linkUrl.split('/').pop()!;
  const joined = await api<{ status: string }>(b, 'POST', `/api/invite/${token}/join`, { user_id: Number(b.userId) });
  expect(joined.status).toBe('requested');
  await clickLabelled(page, 'Закрыть');
  await gone(page, '[data-testid="info-links"]');

  await clickText(page, 'Ещё');
  await clickText(page, 'Заявки');
  await page.waitForSelector('[data-testid="join-request"]', { timeout: 30000 });
  expect(await page.$eval('[data-testid="join-request"]', (el) => el.textContent)).toContain(b.login);
  await clickText(page, 'Одобрить', { selector: '[data-testid="join-request"] button' });
  await waitForText(page, 'Заявок пока нет.');
  expect(entryOf(await dialogsOf(b), groupId)).toBeTruthy();
  await clickLabelled(page, 'Закрыть');
  await gone(page, '[data-testid="info-requests"]');

  // --- The member list now holds B; the owner makes B a moderator. ---
  await closeInfo(page);
  await openInfo(page, 'Клуб e2e');
  await waitForText(page, 'Группа • 2 участника');
  await clickText(page, b.login, { selector: 'button.info-member', contains: true });
  await page.waitForSelector('[data-testid="info-role"]');
  expect(await page.$eval('[data-testid="info-role"] select', (el) => (el as HTMLSelectElement).value)).toBe('member');
  await page.select('[data-testid="info-role"] select', 'moderator');
  await clickText(page, 'Сохранить роль');
  await gone(page, '[data-testid="info-role"]');
  await waitForText(page, 'Модератор');
  const members = await api<{ members?: { id?: string | number; user_id?: string | number; role?: string }[] }>(
    a,
    'GET',
    `/api/chats/${groupId}/members_full`,
  );
  const bEntry = (members.members ?? []).find((m) => String(m.user_id ?? m.id) === b.userId);
  expect(bEntry?.role).toBe('moderator');
  await shots(page, 'group');

  // --- Title and picture: B sees them in its list. ---
  await clickText(page, 'Управление');
  await page.waitForSelector('[data-testid="info-settings"]');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qir-e2e-info-'));
  const picture = path.join(dir, 'club.png');
  writeFileSync(picture, PNG_1PX);
  const input = (await page.$('[data-testid="info-avatar-input"]')) as ElementHandle<HTMLInputElement>;
  await input.uploadFile(picture);
  await waitForText(page, 'Аватар чата обновлён');
  removeDir(dir);
  await setField(page, '[data-testid="info-settings"] input[aria-label="Название группы"]', 'Клуб e2e обновлён');
  await screenshotBothThemes(page, 'info-group-settings');
  await clickText(page, 'Сохранить', { selector: '[data-testid="info-settings"] button' });
  await gone(page, '[data-testid="info-settings"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="info-title"]')?.textContent === 'Клуб e2e обновлён', {
    timeout: 30000,
    polling: 100,
  });
  const seen = await eventually("the new title in B's list", async () => {
    const entry = entryOf(await dialogsOf(b), groupId);
    return entry && (entry.name ?? entry.title) === 'Клуб e2e обновлён' ? entry : null;
  });
  expect(seen.avatar_url).toBeTruthy();

  // --- Export of the visible messages as JSON through the clipboard. ---
  await closeInfo(page);
  for (const text of ['первое сообщение', 'второе https://example.org']) {
    await page.waitForSelector('textarea', { visible: true, timeout: 30000 });
    await page.type('textarea', text, { delay: 5 });
    await page.keyboard.press('Enter');
    await waitForText(page, text);
  }
  await openInfo(page, 'Клуб e2e обновлён');
  await waitForText(page, 'Ссылки');
  // Reading the clipboard needs a permission the window does not grant: keep what the page writes to it.
  await page.evaluate(() => {
    const clipboard = navigator.clipboard;
    const write = clipboard.writeText.bind(clipboard);
    clipboard.writeText = (text: string) => {
      (window as unknown as { lastCopied: string }).lastCopied = text;
      return write(text);
    };
  });
  await clickText(page, 'Ещё');
  await clickText(page, 'Экспорт истории чата');
  await waitForText(page, 'История чата скопирован');
  const copied = await page.evaluate(() => (window as unknown as { lastCopied: string }).lastCopied);
  const exported = JSON.parse(copied) as { text?: string }[];
  expect(exported.map((m) => m.text)).toEqual(expect.arrayContaining(['первое сообщение', 'второе https://example.org']));
  await closeInfo(page);

  // --- A channel's panel for the record. ---
  await openInfo(page, 'Канал e2e');
  await waitForText(page, 'Без модерации');
  await shots(page, 'channel');
  await closeInfo(page);

  // --- Profile: the first name shows in the side menu. ---
  await clickLabelled(page, 'Меню');
  await clickText(page, 'Мой профиль');
  await page.waitForSelector('[data-testid="profile-screen"]');
  await clickLabelled(page, 'Изменить: Имя');
  await page.waitForSelector('[data-testid="profile-edit"] input');
  await page.type('[data-testid="profile-edit"] input', 'Алиса', { delay: 10 });
  await clickText(page, 'Сохранить', { selector: '[data-testid="profile-edit"] button' });
  await gone(page, '[data-testid="profile-edit"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="profile-first_name"]')?.textContent === 'Алиса', {
    timeout: 30000,
    polling: 100,
  });
  await shots(page, 'profile');
  await clickLabelled(page, 'Меню');
  await page.waitForFunction(() => document.querySelector('.ws-drawer__name')?.textContent === 'Алиса', { timeout: 30000, polling: 100 });
  expect(await bodyText(page)).toContain('Desktop-клиент QIR');
  await clickText(page, 'Мой профиль');

  // --- Account deletion signs out; the login stays held, so nobody takes it over at once. ---
  // The window's own confirmation box is a native modal the remote protocol cannot answer: the
  // page's confirm answers yes instead, as the user would.
  await page.evaluate(() => {
    window.confirm = () => true;
  });
  await clickText(page, 'Удалить аккаунт', { selector: '[data-testid="profile-screen"] button', contains: true });
  await waitForScreen(page, 'enter_login', 30000);
  await typeInto(page, 'input[name="login"]', a.login);
  await waitForText(page, 'Логин уже занят.');
}

// ---------------------------------------------------------------------------------------------
// Roles, block, saving a file and the text fields' menu, along one user's path.

describe('panes in the real window', () => {
  it('roles read in Russian with the owner fixed; a block refuses the peer; a saved file says so; the text menu pastes', async () => {
    const a = await registerOverRest('panes_a');
    const b = await registerOverRest('panes_b');
    const c = await registerOverRest('panes_c');
    const groupId = await createGroup(c, 'Команда e2e', [a, b]);
    for (const [user, role] of [
      [a, 'admin'],
      [b, 'viewer'],
    ] as const) {
      await api(c, 'PATCH', `/api/chats/${groupId}/members/${user.userId}`, { actor_id: Number(c.userId), role, permissions: {} });
    }
    await openChatOverRest(b, a);
    const socketB = await connectRealtime(b);
    world.onEnd(() => void socketB.close());
    await sendDirect(socketB, b, a, 'Привет до блокировки');

    const { page, home } = await world.openWindow(a);
    // The page's confirm answers yes (the native box cannot be answered remotely).
    await page.evaluate(() => {
      window.confirm = () => true;
    });

    // --- Roles: the owner's row is fixed, the names are Russian. ---
    await openInfo(page, 'Команда e2e');
    await waitForText(page, 'Группа • 3 участника');
    await waitForText(page, 'Владелец');
    await waitForText(page, 'Читатель');
    const pressable = await page.$$eval('button.info-member', (rows) => rows.map((row) => row.textContent ?? ''));
    expect(pressable.some((text) => text.includes(c.login))).toBe(false);
    expect(pressable.some((text) => text.includes(b.login))).toBe(true);
    const ownerRow = await page.$$eval('.info-member', (rows) => rows.map((row) => row.textContent ?? ''));
    expect(ownerRow.find((text) => text.includes(c.login))).toContain('Владелец');
    await clickText(page, b.login, { selector: 'button.info-member', contains: true });
    await page.waitForSelector('[data-testid="info-role"]');
    const options = await page.$$eval('[data-testid="info-role"] option', (list) => list.map((o) => o.textContent));
    expect(options).toEqual(['Администратор', 'Модератор', 'Редактор', 'Участник', 'Читатель']);
    await screenshotBothThemes(page, 'panes-role-dialog');
    await clickLabelled(page, 'Закрыть');
    await gone(page, '[data-testid="info-role"]');
    await shots(page, 'roles');
    await closeInfo(page);

    // --- The text fields' menu pastes into the composer. ---
    await page.waitForSelector(COMPOSER, { visible: true, timeout: 30000 });
    await page.evaluate(() => navigator.clipboard.writeText('из буфера обмена'));
    await page.click(COMPOSER);
    await page.type(COMPOSER, 'Текст ', { delay: 5 });
    await page.click(COMPOSER, { button: 'right' });
    await page.waitForSelector('[data-testid="text-field-menu"]', { visible: true, timeout: 30000 });
    const entries = await page.$$eval('[data-testid="text-field-menu"] [role="menuitem"]', (items) =>
      items.map((item) => [item.textContent, (item as HTMLButtonElement).disabled]),
    );
    expect(entries).toEqual([
      ['Вырезать', true],
      ['Копировать', true],
      ['Вставить', false],
      ['Выделить всё', false],
    ]);
    await screenshotsWideAndNarrow(page, 'panes-text-menu');
    await clickText(page, 'Вставить', { selector: '[data-testid="text-field-menu"] [role="menuitem"]' });
    await page.waitForFunction(
      (s) => document.querySelector<HTMLTextAreaElement>(s)?.value === 'Текст из буфера обмена',
      { timeout: 30000 },
      COMPOSER,
    );
    expect(await composerText(page)).toBe('Текст из буфера обмена');
    await page.keyboard.press('Enter');
    await waitForBubble(page, 'Текст из буфера обмена', { exact: true });

    // --- A document saved from its menu: «Файл сохранён» once the file is written. ---
    const file = path.join(world.files, 'смета.txt');
    writeFileSync(file, 'смета на квартал\n');
    await page.click('[aria-label="Прикрепить"]');
    await page.waitForSelector('.composer-menu');
    const chooser = await page.$('[data-testid="composer-file-input"]');
    await (chooser as ElementHandle<HTMLInputElement>).uploadFile(file);
    await page.waitForFunction(() => document.querySelector('[data-testid="composer-draft"]')?.textContent?.includes('смета.txt'), {
      timeout: 30000,
      polling: 100,
    });
    await page.type(COMPOSER, 'Смета', { delay: 5 });
    await page.keyboard.press('Enter');
    const doc = await waitForBubble(page, 'Смета', { exact: true });
    await doc.click({ button: 'right' });
    await clickText(page, 'Сохранить', { selector: '.conv-message-menu [role="menuitem"]', contains: true });
    await waitForText(page, 'Файл сохранён');
    const saved = path.join(home.dir, 'Downloads', 'смета.txt');
    expect(existsSync(saved)).toBe(true);
    expect(readFileSync(saved, 'utf8')).toBe('смета на квартал\n');

    // --- Block from the info panel: the server refuses the peer's next message. ---
    await openChatWith(page, b);
    await openInfo(page, b.login);
    await clickText(page, 'Ещё');
    await clickText(page, 'Заблокировать', { selector: '[role="menuitem"]' });
    await waitForText(page, 'Контакт заблокирован');
    await expect(sendDirect(socketB, b, a, 'после блокировки')).rejects.toThrow('blocked');
    await clickText(page, 'Ещё');
    await waitForText(page, 'Разблокировать');
    await page.keyboard.press('Escape');
    await closeInfo(page);
  });
});
