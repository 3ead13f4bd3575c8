// The real window against a development server that fails on demand (its fault switch, started with
// --fault-control): per class of requests a 500 page, a 200 page in place of JSON, or no answer.
// One user path goes through every class: each screen shows its error, nothing typed or attached is
// lost, and the next request after the server is well again succeeds.
import { type Socket } from 'socket.io-client';
import { describe, expect, it } from 'vitest';
import type { Page } from 'puppeteer-core';
import { clickButton, typeInto, waitForScreen, waitForText, screenshotsWideAndNarrow } from './harness';
import { useWorld } from './world';
import { bubbleTexts, clickText, composerText, openDialog } from './windowActions';
import { api, createGroup, ORIGIN, openChatOverRest, registerOverRest, connectRealtime, emitWithAck } from './restUsers';

const world = useWorld('faults', ['--fault-control']);
let socketB: Socket | null = null;
world.onEnd(() => void socketB?.close());

type FaultClass = 'account' | 'list' | 'history' | 'send' | 'upload' | 'profile';

/** Sets (or with null clears) the fault of one class of requests. */
async function fault(faultClass: FaultClass, mode: '500' | 'non-json' | 'hang' | null): Promise<void> {
  const response = await fetch(`${ORIGIN}/__test/faults`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ class: faultClass, mode }),
  });
  if (!response.ok) throw new Error(`fault ${faultClass} ${mode}: ${response.status} ${await response.text()}`);
}

/** The text of the workspace's error line, once it contains `text`. */
async function waitForErrorLine(page: Page, text: string, timeout = 30000): Promise<string> {
  const handle = await page.waitForFunction(
    (t) => {
      const line = document.querySelector('.ws-toast--error')?.textContent ?? '';
      return line.includes(t) ? line : null;
    },
    { timeout, polling: 100 },
    text,
  );
  return (await handle.jsonValue()) as string;
}

/** Waits for a failed outbox bubble whose text contains `text`. */
async function waitForFailedBubble(page: Page, text: string, timeout = 30000): Promise<void> {
  await page.waitForFunction(
    (t) => document.querySelector<HTMLElement>('.outbox-bubble.is-failed')?.innerText.includes(t),
    { timeout, polling: 100 },
    text,
  );
}

async function dismissErrorLine(page: Page): Promise<void> {
  await page.click('.ws-toast--error button[aria-label="Скрыть ошибку"]');
  await page.waitForFunction(() => !document.querySelector('.ws-toast--error'), { timeout: 10000, polling: 100 });
}

const draftText = (page: Page) => page.evaluate(() => document.querySelector('[data-testid="composer-draft"]')?.textContent ?? null);

/** Drops a small text file on the composer, as a user dragging it from the file manager. */
async function dropFile(page: Page, name: string): Promise<void> {
  await page.evaluate((fileName) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([`файл ${fileName}`], fileName, { type: 'text/plain' }));
    const zone = document.querySelector('[data-testid="composer"]')!;
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name);
}

const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `faults-${name}`);

describe('screens under server faults', () => {
  it('sign-in, list, history, send, upload and profile each report the fault, keep what was typed and recover', async () => {
    const a = await registerOverRest('flt_a');
    const b = await registerOverRest('flt_b');
    await openChatOverRest(a, b);
    const groupId = await createGroup(a, 'Сбойная группа', [b]);
    socketB = await connectRealtime(b);
    await emitWithAck(socketB, 'new message', {
      from: Number(b.userId),
      to: Number(a.userId),
      chanel: `user:${a.userId}`,
      text: 'Личное от Б',
    });
    await emitWithAck(socketB, 'group:message', { from: Number(b.userId), chanel: `chat:${groupId}`, text: 'Групповое от Б' });

    const home = world.home();
    const app = await world.launch(home);
    const page = app.page;
    page.on('dialog', (dialog) => void dialog.accept());
    page.on('pageerror', (error) => console.log(`page error: ${String(error)}`));

    // --- Account: a 200 page in place of the sign-in answer shows the generic text; the key stays. ---
    await waitForScreen(page, 'enter_login', 45000);
    await typeInto(page, 'input[name="login"]', a.login);
    await waitForText(page, 'Логин уже занят. Для него откроется вход по ключу.').catch(async (error) => {
      throw new Error(`${String(error)}\n--- page ---\n${await page.evaluate(() => document.body.innerText)}`);
    });
    await page.click('button[role="checkbox"]');
    await clickButton(page, 'Продолжить');
    await waitForScreen(page, 'enter_key');
    await typeInto(page, 'input[name="key"]', a.key);
    await fault('account', 'non-json');
    await clickButton(page, 'Проверить ключ');
    await page.waitForFunction(() => document.querySelector('.qir-error')?.textContent === 'Сервер не отвечает.', {
      timeout: 30000,
      polling: 100,
    });
    await waitForScreen(page, 'enter_key');
    expect(await page.$eval('input[name="key"]', (el) => (el as HTMLInputElement).value)).toBe(a.key);

    await fault('account', '500');
    await clickButton(page, 'Проверить ключ');
    // A server failure word the interface does not know shows the sign-in screen's own failure text.
    await page.waitForFunction(() => document.querySelector('.qir-error')?.textContent === 'Сервер не отвечает.', {
      timeout: 30000,
      polling: 100,
    });
    expect(await page.$eval('input[name="key"]', (el) => (el as HTMLInputElement).value)).toBe(a.key);

    // --- List: both loads fail; the error stands in place of the list until "Повторить" succeeds. ---
    await fault('account', null);
    await fault('list', '500');
    await clickButton(page, 'Проверить ключ');
    await waitForScreen(page, 'signed-in', 45000);
    await page.waitForFunction(() => document.querySelector('.ws-status--error')?.textContent === 'Не удалось загрузить чаты (500)', {
      timeout: 30000,
      polling: 100,
    });
    expect(await page.$$('[data-dialog-key]')).toHaveLength(0);
    await shots(page, 'list');
    await fault('list', null);
    await clickText(page, 'Повторить');
    await page.waitForSelector(`[data-dialog-key="group:${groupId}"]`, { timeout: 30000 });
    expect(await page.$('.ws-status--error')).toBeNull();

    // --- History: a failing dialog shows the error, never the messages of the dialog open before. ---
    await openDialog(page, b.login);
    await page.waitForFunction(() => document.body.innerText.includes('Личное от Б'), { timeout: 30000, polling: 100 });
    await fault('history', '500');
    await openDialog(page, 'Сбойная группа');
    await waitForErrorLine(page, 'Не удалось загрузить сообщения (500)');
    expect((await bubbleTexts(page)).join('\n')).not.toContain('Личное от Б');
    await fault('history', null);
    await dismissErrorLine(page);
    await openDialog(page, b.login);
    await openDialog(page, 'Сбойная группа');
    await page.waitForFunction(() => document.body.innerText.includes('Групповое от Б'), { timeout: 30000, polling: 100 });

    // --- Send: an acknowledgement with an error, then none at all; the message fails on its bubble with
    // the reason (the composer is free at once) and one retry after the server is well sends it once. ---
    await page.click('textarea.composer__input');
    await page.type('textarea.composer__input', 'Повтор после сбоя', { delay: 5 });
    await fault('send', '500');
    await page.focus('textarea.composer__input');
    await page.keyboard.press('Enter');
    // A server refusal word the interface does not know shows the outbox's own failure text.
    await waitForFailedBubble(page, 'Не удалось отправить сообщение.');
    expect(await composerText(page)).toBe('');
    await fault('send', 'hang');
    await page.click('.outbox-bubble.is-failed .outbox-bubble__action:not(.is-danger)');
    // The acknowledgement wait of the realtime send is 15 s.
    await waitForFailedBubble(page, 'Сообщение не отправлено: нет ответа сервера.', 45000);
    await fault('send', null);
    await page.click('.outbox-bubble.is-failed .outbox-bubble__action:not(.is-danger)');
    await page.waitForFunction(
      () => document.body.innerText.includes('Повтор после сбоя') && !document.querySelector('[data-testid="outbox-bubble"]'),
      { timeout: 30000, polling: 100 },
    );
    const history = await api<{ messages: Array<{ text: string | null }> }>(b, 'GET', `/api/chats/${groupId}/messages?user_id=${b.userId}`);
    expect(history.messages.filter((m) => m.text === 'Повтор после сбоя')).toHaveLength(1);
    expect((await bubbleTexts(page)).filter((t) => t.includes('Повтор после сбоя'))).toHaveLength(1);

    // --- Upload: a failed upload keeps the attachment already drafted and the typed text. ---
    await page.type('textarea.composer__input', 'С файлом', { delay: 5 });
    await dropFile(page, 'first.txt');
    await page.waitForFunction(() => document.querySelector('[data-testid="composer-draft"]')?.textContent?.includes('first.txt'), {
      timeout: 30000,
      polling: 100,
    });
    await fault('upload', '500');
    await dropFile(page, 'second.txt');
    await waitForErrorLine(page, 'Не удалось загрузить вложение.');
    expect(await draftText(page)).toContain('first.txt');
    expect(await composerText(page)).toBe('С файлом');
    await fault('upload', null);
    await dismissErrorLine(page);

    // --- Profile: a failed save keeps the edit open with the typed name; the page answer shows the fallback. ---
    await page.click('button[aria-label="Меню"]');
    await clickText(page, 'Мой профиль');
    await page.waitForSelector('[data-testid="profile-screen"]');
    await page.click('[aria-label="Изменить: Имя"]');
    await page.waitForSelector('[data-testid="profile-edit"] input');
    await page.type('[data-testid="profile-edit"] input', 'Алиса', { delay: 10 });
    await fault('profile', '500');
    await clickText(page, 'Сохранить', { selector: '[data-testid="profile-edit"] button' });
    await waitForErrorLine(page, 'Не удалось сохранить профиль.');
    const typed = () => page.$eval('[data-testid="profile-edit"] input', (el) => (el as HTMLInputElement).value);
    expect(await typed()).toBe('Алиса');
    await dismissErrorLine(page);
    await fault('profile', 'non-json');
    await clickText(page, 'Сохранить', { selector: '[data-testid="profile-edit"] button' });
    await waitForErrorLine(page, 'Не удалось сохранить профиль.');
    expect(await typed()).toBe('Алиса');
    await shots(page, 'profile');
    await fault('profile', null);
    await clickText(page, 'Сохранить', { selector: '[data-testid="profile-edit"] button' });
    await page.waitForFunction(() => !document.querySelector('[data-testid="profile-edit"]'), { timeout: 30000, polling: 100 });
    await page.waitForFunction(() => document.querySelector('[data-testid="profile-first_name"]')?.textContent === 'Алиса', {
      timeout: 30000,
      polling: 100,
    });
    const profile = await api<{ name?: string }>(a, 'GET', `/api/profile?id_user=${a.userId}`);
    expect(JSON.stringify(profile)).toContain('Алиса');
  }, 240000);
});
