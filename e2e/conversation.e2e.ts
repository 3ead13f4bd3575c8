// The conversation pane with two real windows: users A and B, each in a home of their own, write to
// each other in a direct chat (text, a reply, an edit, a pin, a delete for everyone) and A forwards a
// message into a group; then screenshots of a busy thread.
import { describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'puppeteer-core';
import { waitForText, screenshotsWideAndNarrow, stepLogger } from './harness';
import { useWorld } from './world';
import { bubbleTexts, clickText, openDialog, send, waitForBubble } from './windowActions';
import { createGroup, openChatOverRest, registerOverRest as register } from './restUsers';

const world = useWorld('conversation');

// ---------------------------------------------------------------------------------------------
// Window helpers.

/** Opens the message menu of the last bubble whose own text (not a quote) includes `text` and picks an entry. */
async function messageMenu(page: Page, text: string, entry: string) {
  const bubble = await page.waitForFunction(
    (t) =>
      [...document.querySelectorAll<HTMLElement>('.conv-bubble')]
        .reverse()
        .find((el) => (el.querySelector<HTMLElement>('.conv-text')?.innerText ?? '').includes(t)) ?? null,
    { timeout: 30000, polling: 100 },
    text,
  );
  await (bubble.asElement() as ElementHandle<Element>).click({ button: 'right' });
  await clickText(page, entry, { selector: '.conv-message-menu [role="menuitem"]', contains: true });
}

const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `conversation-${name}`);

const step = stepLogger('conversation e2e');

// ---------------------------------------------------------------------------------------------

describe('conversation between two windows', () => {
  it('text, reply, edit, pin, delete for everyone and a forward into a group', async () => {
    const a = await register('conv_a');
    const b = await register('conv_b');
    await openChatOverRest(a, b);
    await createGroup(a, 'Группа e2e', [b]);

    const { page: pageA } = await world.openWindow(a);
    const { page: pageB } = await world.openWindow(b);
    await openDialog(pageA, b.login);
    await openDialog(pageB, a.login);
    await waitForText(pageA, 'История пока пустая.');

    // --- Text both ways; the header of a direct chat. ---
    step('Text both ways; the header of a direct chat.');
    await send(pageB, 'Привет от Б');
    await waitForBubble(pageA, 'Привет от Б');
    expect(await pageA.$eval('.conv-header__status', (el) => el.textContent)).toBe('был(а) недавно');
    await send(pageA, 'Привет, Б! Как дела?');
    await waitForBubble(pageB, 'Привет, Б! Как дела?');

    // --- A replies to B's message through the menu: B sees the quote. ---
    step("A replies to B's message through the menu: B sees the quote.");
    await messageMenu(pageA, 'Привет от Б', 'Ответить');
    await send(pageA, 'Это ответ');
    await pageB.waitForFunction(
      () =>
        [...document.querySelectorAll<HTMLElement>('.conv-bubble')].some(
          (el) => el.innerText.includes('Это ответ') && el.querySelector('.conv-quote')?.textContent?.includes('Привет от Б'),
        ),
      { timeout: 30000, polling: 100 },
    );

    // --- A edits its own message: both windows show the new text, the quote stays. ---
    step('A edits its own message: both windows show the new text, the quote stays.');
    await messageMenu(pageA, 'Это ответ', 'Изменить');
    await pageA.waitForSelector('[data-testid="edit-dialog"] textarea');
    await pageA.$eval('[data-testid="edit-dialog"] textarea', (el) => (el as HTMLTextAreaElement).select());
    await pageA.keyboard.press('Backspace');
    await pageA.type('[data-testid="edit-dialog"] textarea', 'Это исправленный ответ', { delay: 5 });
    await clickText(pageA, 'Сохранить', { selector: '[data-testid="edit-dialog"] button', contains: true });
    await waitForText(pageA, 'Сообщение изменено');
    await waitForBubble(pageB, 'Это исправленный ответ');
    const edited = (await bubbleTexts(pageB)).find((t) => t.includes('Это исправленный ответ'))!;
    expect(edited).toContain('Привет от Б');

    // --- A pins B's message: both see the pinned bar. ---
    step("A pins B's message: both see the pinned bar.");
    await messageMenu(pageA, 'Привет от Б', 'Закрепить');
    await waitForText(pageA, 'Сообщение закреплено');
    await pageB.waitForFunction(() => document.querySelector('.conv-pinned__text')?.textContent === 'Привет от Б', {
      timeout: 30000,
      polling: 100,
    });

    // --- Ctrl+F search counts matches in A's window. ---
    step("Ctrl+F search counts matches in A's window.");
    await pageA.keyboard.down('Control');
    await pageA.keyboard.press('KeyF');
    await pageA.keyboard.up('Control');
    await pageA.waitForSelector('.conv-search__field');
    await pageA.type('.conv-search__field', 'привет', { delay: 5 });
    await waitForText(pageA, '2 совпадения');
    await clickText(pageA, 'Закрыть', { selector: '.conv-search button', contains: true });

    // --- A deletes its first message for everyone (the confirmation is accepted). ---
    step('A deletes its first message for everyone (the confirmation is accepted).');
    // The window's own confirmation box is a native modal the remote protocol cannot answer: the
    // page's confirm answers yes instead, as the user would.
    await pageA.evaluate(() => {
      window.confirm = () => true;
    });
    await messageMenu(pageA, 'Привет, Б! Как дела?', 'Удалить у всех');
    await waitForText(pageA, 'Сообщение удалено');
    await pageB.waitForFunction(
      () =>
        ![...document.querySelectorAll<HTMLElement>('.conv-bubble')].some((el) => el.innerText.includes('Как дела?')) &&
        document.querySelectorAll('.conv-deleted').length === 1,
      { timeout: 30000, polling: 100 },
    );

    // --- A forwards B's message into the group: the group shows it with its origin. ---
    step("A forwards B's message into the group: the group shows it with its origin.");
    await messageMenu(pageA, 'Привет от Б', 'Переслать');
    await pageA.waitForSelector('[data-testid="forward-dialog"]');
    const targets = await pageA.$$eval('[data-testid="forward-dialog"] .conv-forward__title', (els) => els.map((el) => el.textContent));
    expect(targets).toContain('Группа e2e');
    await clickText(pageA, 'Группа e2e', { selector: '[data-testid="forward-dialog"] .conv-forward__item', contains: true });
    await clickText(pageA, 'Переслать • 1', { selector: '[data-testid="forward-dialog"] button', contains: true });
    await waitForText(pageA, 'Сообщение переслано');
    await openDialog(pageB, 'Группа e2e');
    await pageB.waitForFunction(
      (login) =>
        [...document.querySelectorAll<HTMLElement>('.conv-bubble')].some(
          (el) => el.innerText.includes('Привет от Б') && el.querySelector('.conv-forwarded')?.textContent === `Переслано от ${login}`,
        ),
      { timeout: 30000, polling: 100 },
      b.login,
    );
    expect(await pageB.$eval('.conv-header__status', (el) => el.textContent)).toMatch(/^Группа • \d+ участник(а|ов)?$/);

    // --- A busy thread: B writes a series; A scrolled up stays put, at the bottom follows. ---
    step('A busy thread: B writes a series; A scrolled up stays put, at the bottom follows.');
    await openDialog(pageA, 'Группа e2e');
    for (let i = 1; i <= 24; i += 1) await send(pageB, `Сообщение номер ${i}${i % 5 === 0 ? '\nс переносом строки' : ''}`);
    await waitForBubble(pageA, 'Сообщение номер 24');
    const atBottom = await pageA.$eval('.conv-thread__scroll', (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    expect(atBottom).toBeLessThan(56);
    await pageA.$eval('.conv-thread__scroll', (el) => {
      el.scrollTop = 0;
      el.dispatchEvent(new Event('scroll'));
    });
    await new Promise((r) => setTimeout(r, 300));
    await send(pageB, 'Пока вы читали выше');
    await waitForBubble(pageA, 'Пока вы читали выше');
    await new Promise((r) => setTimeout(r, 300));
    expect(await pageA.$eval('.conv-thread__scroll', (el) => el.scrollTop)).toBeLessThan(100);
    await pageA.$eval('.conv-thread__scroll', (el) => {
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event('scroll'));
    });
    // Line breaks stay inside one bubble.
    const broken = await pageA.$$eval('.conv-text', (els) => els.map((el) => (el as HTMLElement).innerText));
    expect(broken).toContain('Сообщение номер 20\nс переносом строки');

    // A replies to the last message and pins one: the group shows the pinned bar and A's quote.
    await messageMenu(pageA, 'Сообщение номер 23', 'Закрепить');
    await waitForText(pageA, 'Сообщение закреплено');
    await messageMenu(pageA, 'Пока вы читали выше', 'Ответить');
    await send(pageA, 'Принято, спасибо!');
    await waitForBubble(pageB, 'Принято, спасибо!');
    await pageA.waitForFunction(() => document.querySelector('.conv-pinned__text')?.textContent === 'Сообщение номер 23', {
      timeout: 30000,
      polling: 100,
    });

    await shots(pageA, 'group');
    await openDialog(pageA, b.login);
    await shots(pageA, 'direct');
  }, 420_000);
});
