// What a user does in the window, shared by every scenario, the soak and the benches: signing in with a
// stored key, clicking an element by its text, opening a dialog from the list, writing and sending in
// the composer, finding and counting the thread's bubbles.
import type { ElementHandle, Page } from 'puppeteer-core';
import { clickButton, typeInto, waitForScreen, waitForText } from './harness';

/** Signs in an existing login with its key from the first screen, and waits for the workspace. */
export async function signInWithKey(page: Page, user: { login: string; key: string }, timeout = 45000): Promise<void> {
  await waitForScreen(page, 'enter_login', timeout);
  await typeInto(page, 'input[name="login"]', user.login);
  await waitForText(page, 'Логин уже занят. Для него откроется вход по ключу.');
  await page.click('button[role="checkbox"]');
  await clickButton(page, 'Продолжить');
  await waitForScreen(page, 'enter_key');
  await typeInto(page, 'input[name="key"]', user.key);
  await clickButton(page, 'Проверить ключ');
  await waitForScreen(page, 'signed-in', timeout);
}

export interface ClickTextOptions {
  /** Elements to look in. */
  selector?: string;
  /** Match when the text is contained rather than equal. */
  contains?: boolean;
  /** Also match an element whose aria-label equals the text. */
  byLabel?: boolean;
}

/** Clicks the visible, enabled element whose trimmed text is `text` (see the options). */
export async function clickText(page: Page, text: string, options: ClickTextOptions = {}): Promise<void> {
  const {
    selector = 'button, [role="button"], [role="menuitem"], [role="option"], [role="tab"]',
    contains = false,
    byLabel = false,
  } = options;
  const handle = await page.waitForFunction(
    (t, sel, part, label) =>
      [...document.querySelectorAll<HTMLElement>(sel)].find((el) => {
        const own = (el.textContent ?? '').trim();
        const matches = (part ? own.includes(t) : own === t) || (label && el.getAttribute('aria-label') === t);
        return matches && !(el as HTMLButtonElement).disabled && el.offsetParent !== null;
      }) ?? null,
    { timeout: 30000, polling: 100 },
    text,
    selector,
    contains,
    byLabel,
  );
  await (handle.asElement() as ElementHandle<Element>).click();
}

/**
 * Opens a dialog from the list by a text of its row (with `byLabel`, also by a row's aria-label) and
 * waits for its header.
 */
export async function openDialog(page: Page, title: string, { byLabel = false }: { byLabel?: boolean } = {}): Promise<void> {
  await clickText(page, title, { selector: '[data-dialog-key], .ws-row, [role="option"]', contains: true, byLabel });
  await page.waitForFunction(
    (t) => document.querySelector('.conv-header__title')?.textContent === t,
    { timeout: 30000, polling: 100 },
    title,
  );
}

/** Opens the direct chat with `peer` from the dialog list and waits until its video call button is enabled. */
export async function openChatWith(page: Page, peer: { login: string }): Promise<void> {
  const row = await page.waitForFunction(
    (login) =>
      [...document.querySelectorAll<HTMLElement>('[data-dialog-key^="direct:"]')].find((el) => (el.textContent ?? '').includes(login)) ??
      null,
    { timeout: 45000, polling: 200 },
    peer.login,
  );
  await (row.asElement() as ElementHandle<Element>).click();
  await page.waitForSelector('[aria-label="Видеозвонок"]:not([disabled])', { timeout: 30000 });
}

// -----------------------------------------------------------------------------------------------
// The composer.

export const COMPOSER = 'textarea.composer__input';

/** Types `text` into the composer once it is enabled (Shift+Enter between lines) and presses Enter. */
export async function typeAndSend(page: Page, text: string): Promise<void> {
  await page.waitForSelector(`${COMPOSER}:not([disabled])`, { visible: true, timeout: 30000 });
  await page.click(COMPOSER);
  for (const [index, line] of text.split('\n').entries()) {
    if (index > 0) {
      await page.keyboard.down('Shift');
      await page.keyboard.press('Enter');
      await page.keyboard.up('Shift');
    }
    await page.type(COMPOSER, line, { delay: 5 });
  }
  await page.keyboard.press('Enter');
}

/** Waits until the composer is empty again: the send has left it. */
export async function waitForEmptyComposer(page: Page, timeout = 30000): Promise<void> {
  await page.waitForFunction((sel) => document.querySelector<HTMLTextAreaElement>(sel)?.value === '', { timeout, polling: 50 }, COMPOSER);
}

/** Types a message, sends it with Enter and waits until it has left the composer. */
export async function send(page: Page, text: string): Promise<void> {
  await typeAndSend(page, text);
  await waitForEmptyComposer(page);
}

/** Presses Enter in the composer again (a retry of what it still holds) and waits until it is empty. */
export async function resend(page: Page): Promise<void> {
  await page.click(COMPOSER);
  await page.keyboard.press('Enter');
  await waitForEmptyComposer(page);
}

/** The text of the composer. */
export const composerText = (page: Page): Promise<string> => page.$eval(COMPOSER, (el) => (el as HTMLTextAreaElement).value);

/** Sends the composer's draft (an attachment) with the send button and waits until the draft is gone. */
export async function sendDraft(page: Page): Promise<void> {
  await page.waitForSelector('.composer__send[aria-label="Отправить"]:not([disabled])', { timeout: 30000 });
  await page.click('.composer__send');
  await page.waitForFunction(() => !document.querySelector('[data-testid="composer-draft"]'), { timeout: 30000, polling: 100 });
}

// -----------------------------------------------------------------------------------------------
// The thread's bubbles.

export interface BubbleWait {
  /** The message's own text (not a quote, the time or a mark) equals `text`, trimmed; otherwise the bubble's text includes it. */
  exact?: boolean;
  timeout?: number;
  polling?: number;
}

/** Waits for a bubble of the open thread showing `text` (see `exact`); returns the first such bubble. */
export async function waitForBubble(
  page: Page,
  text: string,
  { exact = false, timeout = 30000, polling = 100 }: BubbleWait = {},
): Promise<ElementHandle<Element>> {
  const handle = await page.waitForFunction(
    (t, own) =>
      [...document.querySelectorAll<HTMLElement>('.conv-bubble')].find((el) =>
        own ? [...el.querySelectorAll<HTMLElement>('.conv-text')].some((part) => part.innerText.trim() === t) : el.innerText.includes(t),
      ) ?? null,
    { timeout, polling },
    text,
    exact,
  );
  return handle.asElement() as ElementHandle<Element>;
}

/** How many bubbles of the open thread have `text` as the message's own text (trimmed). */
export async function bubbleCount(page: Page, text: string): Promise<number> {
  return page.$$eval('.conv-bubble .conv-text', (els, t) => els.filter((el) => (el as HTMLElement).innerText.trim() === t).length, text);
}

/** The texts of the thread's bubbles, in order, white space folded. */
export async function bubbleTexts(page: Page): Promise<string[]> {
  return page.$$eval('.conv-bubble', (els) => els.map((el) => (el as HTMLElement).innerText.replace(/\s+/g, ' ').trim()));
}
