// Reading a long conversation in the real window: B has written 260 messages to A. A opens the chat
// at the first unread message under «Новые сообщения», scrolls up page by page to the first message
// while the message under the view's top stays in place, reads older messages while B writes again
// (the view stays, the jump-to-latest button counts and brings it), sees «изменено» on B's edit, and
// edits the caption of a document of its own, which stays a document.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'puppeteer-core';
import { screenshotsWideAndNarrow, stepLogger, waitForText } from './harness';
import { useWorld } from './world';
import { clickText, openDialog, waitForBubble } from './windowActions';
import { api, connectRealtime, openChatOverRest, registerOverRest as register, sendDirect } from './restUsers';

// The seeded history is written faster than the send limits allow a person to write.
const world = useWorld('history', ['--rate-limits', 'off']);
const step = stepLogger('history e2e');
const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `history-${name}`);

const SEEDED = 260;
const JUMP = '[aria-label="К последним сообщениям"]';
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The first message row whose bottom is below the top of the visible thread: its id and its top on screen. */
async function topRow(page: Page): Promise<{ id: string; top: number } | null> {
  return page.evaluate(() => {
    const area = document.querySelector<HTMLElement>('.conv-thread__scroll');
    if (!area) return null;
    const edge = area.getBoundingClientRect().top;
    for (const row of document.querySelectorAll<HTMLElement>('.conv-row[data-message-id]')) {
      const rect = row.getBoundingClientRect();
      if (rect.bottom > edge + 1) return { id: row.dataset.messageId ?? '', top: rect.top };
    }
    return null;
  });
}

async function rowTop(page: Page, id: string): Promise<number | null> {
  return page.evaluate((messageId) => {
    const row = document.querySelector<HTMLElement>(`.conv-row[data-message-id="${messageId}"]`);
    return row ? row.getBoundingClientRect().top : null;
  }, id);
}

const messageCount = (page: Page) =>
  page.$eval('.conv-thread__list', (el) => Number((el as HTMLElement).dataset.messageCount ?? '0')).catch(() => 0);

/** Waits until the browser has drawn twice (the thread settles its rows in a frame). */
const frames = (page: Page) =>
  page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));

/** Opens the message menu of the bubble whose row has this message id and picks an entry. */
async function messageMenuOf(page: Page, bubble: ElementHandle<Element>, entry: string) {
  await bubble.click({ button: 'right' });
  await clickText(page, entry, { selector: '.conv-message-menu [role="menuitem"]', contains: true });
}

describe('reading a long conversation', () => {
  it('opens at the first unread message, pages back to the first one in place, counts what comes meanwhile, and shows edits', async () => {
    const a = await register('hist_a');
    const b = await register('hist_b');
    await openChatOverRest(a, b);
    const socketB = await connectRealtime(b);
    world.onEnd(() => void socketB.close());

    step(`B writes ${SEEDED} messages.`);
    for (let n = 1; n <= SEEDED; n += 1) await sendDirect(socketB, b, a, `Сообщение ${n}`);
    // C writes last, so C's chat is the one the window shows first (and reads); B's stays unread.
    const c = await register('hist_c');
    await openChatOverRest(c, a);
    const socketC = await connectRealtime(c);
    world.onEnd(() => void socketC.close());
    await sendDirect(socketC, c, a, 'Привет от В');

    const { page } = await world.openWindow(a);
    await openDialog(page, b.login);

    // --- The chat opens at the first unread message the first page holds, under the divider. ---
    step('The chat opens under «Новые сообщения».');
    await page.waitForSelector('.conv-thread__content:not(.is-hidden)', { timeout: 30000 });
    await page.waitForSelector('.conv-unread', { timeout: 30000 });
    await frames(page);
    const divider = await page.$eval('.conv-unread', (el) => {
      const area = document.querySelector('.conv-thread__scroll')!.getBoundingClientRect();
      const rect = el.getBoundingClientRect();
      return { top: rect.top - area.top, text: (el as HTMLElement).innerText.trim() };
    });
    expect(divider.text).toBe('Новые сообщения');
    expect(divider.top).toBeGreaterThanOrEqual(-2);
    expect(divider.top).toBeLessThan(120);
    await shots(page, 'divider');

    // --- Up page by page to the first message; each page leaves the row under the view's top in place. ---
    step('Scroll up to the first message.');
    let anchored = 0;
    for (let round = 0; round < 12; round += 1) {
      if ((await page.$('.conv-thread__start')) && (await page.$('.conv-row[data-message-id]'))) {
        const first = await page.$eval('.conv-row[data-message-id] .conv-text', (el) => (el as HTMLElement).innerText.trim());
        if (first === 'Сообщение 1') break;
      }
      const before = await messageCount(page);
      await page.$eval('.conv-thread__scroll', (el) => {
        el.scrollTop = 0;
      });
      await frames(page);
      const top = await topRow(page);
      await page
        .waitForFunction(
          (count) =>
            Number(document.querySelector<HTMLElement>('.conv-thread__list')?.dataset.messageCount ?? '0') > count ||
            !!document.querySelector('.conv-thread__start'),
          { timeout: 15000, polling: 50 },
          before,
        )
        .catch(() => undefined);
      await frames(page);
      await frames(page);
      if (top && (await messageCount(page)) > before) {
        const after = await rowTop(page, top.id);
        expect(after, `row ${top.id} is still drawn after the page came`).not.toBeNull();
        expect(Math.abs((after ?? 0) - top.top), `row ${top.id} stays where it was`).toBeLessThan(3);
        anchored += 1;
      }
    }
    // Pages that came on their own (the view opens near the top) are not measured; at least one is.
    expect(anchored).toBeGreaterThanOrEqual(1);
    await waitForText(page, 'Начало переписки');
    const firstText = await page.$eval('.conv-row[data-message-id] .conv-text', (el) => (el as HTMLElement).innerText.trim());
    expect(firstText).toBe('Сообщение 1');
    expect(await messageCount(page)).toBe(SEEDED);

    // --- B writes while A reads the oldest messages: the view stays, the button counts and brings it. ---
    step('A message arrives while A reads older ones.');
    const reading = await topRow(page);
    expect(reading).not.toBeNull();
    await sendDirect(socketB, b, a, 'Пока ты читал');
    await page.waitForFunction(
      (selector) => document.querySelector(selector)?.querySelector('.conv-jump__count')?.textContent === '1',
      { timeout: 30000, polling: 100 },
      JUMP,
    );
    await frames(page);
    expect(Math.abs(((await rowTop(page, reading!.id)) ?? -1000) - reading!.top)).toBeLessThan(3);
    expect(await page.$eval(JUMP, (el) => el.getAttribute('title'))).toBe('К последним сообщениям');
    await shots(page, 'jump-button');
    await page.click(JUMP);
    await page.waitForFunction(
      () => {
        const area = document.querySelector<HTMLElement>('.conv-thread__scroll');
        return !!area && area.scrollHeight - area.scrollTop - area.clientHeight < 4;
      },
      { timeout: 15000, polling: 100 },
    );
    await waitForBubble(page, 'Пока ты читал', { exact: true });
    await page.waitForFunction((selector) => !document.querySelector(selector), { timeout: 15000, polling: 100 }, JUMP);

    // --- B edits its message: A sees the new text with «изменено» beside the time. ---
    step('B edits a message.');
    const history = await api<{ messages: { id: number | string; text: string | null }[] }>(
      b,
      'GET',
      `/api/messages?user1=${b.userId}&user2=${a.userId}&limit=3`,
    );
    const last = history.messages.find((m) => m.text === 'Пока ты читал');
    expect(last).toBeDefined();
    await api(b, 'PUT', `/api/messages/${last!.id}`, { user_id: Number(b.userId), text: 'Пока ты читал (исправлено)' });
    const edited = await waitForBubble(page, 'Пока ты читал (исправлено)', { exact: true });
    expect(await edited.$eval('.conv-bubble__edited', (el) => el.textContent)).toBe('изменено');
    await shots(page, 'edited');

    // --- A sends a document with a caption and edits the caption: it stays a document. ---
    step('A edits the caption of a document.');
    const file = path.join(world.files, 'отчёт.txt');
    writeFileSync(file, 'квартальный отчёт\n');
    await page.click('[aria-label="Прикрепить"]');
    await page.waitForSelector('.composer-menu');
    const chooser = await page.$('[data-testid="composer-file-input"]');
    await (chooser as ElementHandle<HTMLInputElement>).uploadFile(file);
    await page.waitForFunction(() => document.querySelector('[data-testid="composer-draft"]')?.textContent?.includes('отчёт.txt'), {
      timeout: 30000,
      polling: 100,
    });
    await page.type('textarea.composer__input', 'Черновик отчёта', { delay: 5 });
    await page.keyboard.press('Enter');
    const doc = await waitForBubble(page, 'Черновик отчёта', { exact: true });
    expect(await doc.$eval('.conv-doc', (el) => (el as HTMLElement).innerText.trim())).toBe('отчёт.txt');
    await messageMenuOf(page, doc, 'Изменить');
    await page.waitForSelector('[data-testid="edit-dialog"] textarea');
    expect(await page.$eval('[data-testid="edit-dialog"] textarea', (el) => (el as HTMLTextAreaElement).value)).toBe('Черновик отчёта');
    await page.$eval('[data-testid="edit-dialog"] textarea', (el) => (el as HTMLTextAreaElement).select());
    await page.keyboard.press('Backspace');
    await page.type('[data-testid="edit-dialog"] textarea', 'Итоговый отчёт', { delay: 5 });
    await clickText(page, 'Сохранить', { selector: '[data-testid="edit-dialog"] button', contains: true });
    await waitForText(page, 'Сообщение изменено');
    const kept = await waitForBubble(page, 'Итоговый отчёт', { exact: true });
    expect(await kept.$eval('.conv-doc', (el) => (el as HTMLElement).innerText.trim())).toBe('отчёт.txt');
    // The server kept it a document with its file.
    await sleep(200);
    const stored = await api<{ messages: { text: string | null; kind: string; filename: string | null; file_url: string | null }[] }>(
      a,
      'GET',
      `/api/messages?user1=${a.userId}&user2=${b.userId}&limit=1`,
    );
    expect(stored.messages[0]).toMatchObject({ text: 'Итоговый отчёт', kind: 'doc', filename: 'отчёт.txt' });
    expect(stored.messages[0].file_url).toBeTruthy();
  });
});
