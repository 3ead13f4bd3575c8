// What a user does in the window, shared by every scenario: signing in with a stored key, clicking
// an element by its text, opening a dialog from the list.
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

/** Opens a dialog from the list by a text of its row and waits for its header. */
export async function openDialog(page: Page, title: string): Promise<void> {
  await clickText(page, title, { selector: '[data-dialog-key], .ws-row, [role="option"]', contains: true });
  await page.waitForFunction(
    (t) => document.querySelector('.conv-header__title')?.textContent === t,
    { timeout: 30000, polling: 100 },
    title,
  );
}
