// The workspace's layout in the real window at 500 px and at full width, light and dark: the list,
// an open conversation, the info panel, settings, profile, the side menu and the new-chat dialog.
// At 500 px one column shows at a time and the back button returns to the list; at full width both
// columns stand side by side. The screenshots are for a person to look at.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'puppeteer-core';
import { bodyText, screenshotBothThemes, SCREENSHOTS, waitForText } from './harness';
import { useWorld } from './world';
import { send, signInWithKey } from './windowActions';
import { createGroup, openChatOverRest, registerOverRest, type RestUser } from './restUsers';

const world = useWorld('layout');

const NARROW = { width: 500, height: 860 };
const WIDE = { width: 1280, height: 860 };

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function layout(page: Page): Promise<string | null> {
  return page.$eval('[data-screen="signed-in"]', (el) => el.getAttribute('data-layout'));
}

async function waitForLayout(page: Page, wanted: string) {
  await page.waitForFunction(
    (w) => document.querySelector('[data-screen="signed-in"]')?.getAttribute('data-layout') === w,
    { timeout: 15000, polling: 50 },
    wanted,
  );
}

interface Geometry {
  list: { width: number; visible: boolean };
  pane: { width: number; visible: boolean };
  docScroll: number;
  docClient: number;
}

/** Widths and visibility of the two columns, and whether the document scrolls sideways. */
async function geometry(page: Page): Promise<Geometry> {
  return page.evaluate(() => {
    const column = (selector: string) => {
      const el = document.querySelector<HTMLElement>(selector)!;
      return { width: el.getBoundingClientRect().width, visible: getComputedStyle(el).visibility !== 'hidden' };
    };
    return {
      list: column('.ws-list'),
      pane: column('.ws-right'),
      docScroll: document.documentElement.scrollWidth,
      docClient: document.documentElement.clientWidth,
    };
  });
}

/** Elements whose text is cut or which stick out sideways of the visible column: what a user would see as broken. */
async function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const width = document.documentElement.clientWidth;
    for (const el of document.querySelectorAll<HTMLElement>('.ws *')) {
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || el.closest('[style*="display: none"]')) continue;
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (box.right > width + 1 && style.position !== 'fixed') {
        found.push(`${el.tagName.toLowerCase()}.${String(el.className).split(' ')[0]} right=${Math.round(box.right)}`);
      }
    }
    return found.slice(0, 10);
  });
}

async function clickSelector(page: Page, selector: string) {
  await page.waitForSelector(selector, { visible: true, timeout: 30000 });
  await page.click(selector);
}

/** Clicks a visible element of `selector` whose text includes `text`. */
async function clickText(page: Page, selector: string, text: string) {
  const handle = await page.waitForFunction(
    (s, t) =>
      [...document.querySelectorAll<HTMLElement>(s)].find(
        (el) => (el.textContent ?? '').includes(t) && getComputedStyle(el).visibility !== 'hidden' && el.getClientRects().length > 0,
      ) ?? null,
    { timeout: 30000, polling: 100 },
    selector,
    text,
  );
  await (handle.asElement() as ElementHandle<Element>).click();
}

/** Screenshots of the current screen at a size, both themes. */
async function shot(page: Page, name: string) {
  await pause(200);
  await screenshotBothThemes(page, `layout-${name}`);
}

describe('layout at 500 px and at full width', () => {
  it('one column at a time on a narrow window, two side by side on a wide one; screenshots of every screen', async () => {
    const a = await registerOverRest('layout_a');
    const b = await registerOverRest('layout_b');
    await openChatOverRest(a, b);
    await createGroup(
      a,
      'Большая рабочая группа с очень длинным названием для проверки',
      [b],
      'Описание группы, которое тоже не короткое, чтобы увидеть перенос строк в панели информации',
    );

    const home = world.home();
    const app = await world.launch(home);
    const page = app.page;
    page.on('dialog', (dialog) => void dialog.accept().catch(() => undefined));
    try {
      await scenario(page, b);
    } catch (error) {
      await page.screenshot({ path: path.join(SCREENSHOTS, 'layout-failure.png') }).catch(() => undefined);
      writeFileSync(path.join(SCREENSHOTS, 'layout-failure.txt'), await bodyText(page).catch(() => ''));
      throw error;
    }

    async function scenario(page: Page, peer: RestUser) {
      await page.setViewport(WIDE);
      await signInWithKey(page, a);
      await waitForText(page, 'Большая рабочая группа', 45000);

      // --- Full width: both columns; a conversation with a few messages. ---
      await clickText(page, '.ws-row', peer.login);
      await send(page, 'Привет! Это первое сообщение.');
      await send(
        page,
        'А это длинное сообщение, чтобы посмотреть, как переносится текст в узкой колонке и не вылезает ли он за край пузыря с сообщением.',
      );
      await send(page, 'https://example.com/very/long/address/without/spaces/that/must/wrap/somewhere/inside/the/bubble/0123456789');
      let g = await geometry(page);
      expect(await layout(page)).toBe('both');
      expect(g.list.visible && g.pane.visible).toBe(true);
      expect(g.list.width).toBeGreaterThanOrEqual(280);
      expect(g.pane.width).toBeGreaterThan(700);
      expect(await page.$('.ws-back__button')).toBeNull();
      await shot(page, 'conversation-wide');

      // --- 500 px: the open conversation alone at full width, no sideways scrolling. ---
      await page.setViewport(NARROW);
      await waitForLayout(page, 'pane');
      g = await geometry(page);
      expect(g.pane.visible).toBe(true);
      expect(g.list.visible).toBe(false);
      expect(g.pane.width).toBeGreaterThanOrEqual(480);
      expect(g.docScroll).toBeLessThanOrEqual(g.docClient);
      expect(await overflowing(page)).toEqual([]);
      await shot(page, 'conversation-500');

      // --- Back: the list alone at full width. ---
      await clickSelector(page, '.ws-back__button');
      await waitForLayout(page, 'list');
      g = await geometry(page);
      expect(g.list.visible).toBe(true);
      expect(g.pane.visible).toBe(false);
      expect(g.list.width).toBeGreaterThanOrEqual(480);
      expect(g.docScroll).toBeLessThanOrEqual(g.docClient);
      expect(await overflowing(page)).toEqual([]);
      await shot(page, 'list-500');

      // --- The group and its info panel at 500 px; Esc closes the info, then goes back. ---
      await clickText(page, '.ws-row', 'Большая рабочая группа');
      await waitForLayout(page, 'pane');
      await clickText(page, '[role="tab"]', 'Инфо');
      await page.waitForSelector('[data-testid="info-panel"]', { visible: true, timeout: 30000 });
      expect(await overflowing(page)).toEqual([]);
      await shot(page, 'info-500');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('[data-testid="info-panel"]'), { timeout: 15000, polling: 50 });
      expect(await layout(page)).toBe('pane');
      await page.keyboard.press('Escape');
      await waitForLayout(page, 'list');

      // --- The side menu, settings and profile at 500 px. ---
      await clickSelector(page, 'button[aria-label="Меню"]');
      await waitForText(page, 'Desktop-клиент QIR');
      await shot(page, 'side-menu-500');
      await clickText(page, '.ws-drawer button', 'Настройки');
      await waitForLayout(page, 'pane');
      expect((await geometry(page)).pane.width).toBeGreaterThanOrEqual(480);
      expect(await overflowing(page)).toEqual([]);
      await shot(page, 'settings-500');
      await clickSelector(page, '.ws-back__button');
      await waitForLayout(page, 'list');
      await clickSelector(page, 'button[aria-label="Меню"]');
      await clickText(page, '.ws-drawer button', 'Мой профиль');
      await waitForLayout(page, 'pane');
      expect(await overflowing(page)).toEqual([]);
      await shot(page, 'profile-500');

      // --- The new-chat dialog at 500 px. ---
      await clickSelector(page, '.ws-back__button');
      await waitForLayout(page, 'list');
      await clickSelector(page, 'button[aria-label="Меню"]');
      await clickText(page, '.ws-drawer button', 'Создать группу');
      await page.waitForSelector('[role="dialog"]', { visible: true, timeout: 15000 });
      await shot(page, 'new-group-500');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('[role="dialog"]'), { timeout: 15000, polling: 50 });

      // --- Full width again: both columns; the same screens for comparison. ---
      await page.setViewport(WIDE);
      await waitForLayout(page, 'both');
      g = await geometry(page);
      expect(g.list.visible && g.pane.visible).toBe(true);
      await shot(page, 'list-wide');
      await clickText(page, '.ws-row', 'Большая рабочая группа');
      await clickText(page, '[role="tab"]', 'Инфо');
      await page.waitForSelector('[data-testid="info-panel"]', { visible: true, timeout: 30000 });
      await shot(page, 'info-wide');
      await page.keyboard.press('Escape');
      await clickSelector(page, 'button[aria-label="Меню"]');
      await waitForText(page, 'Desktop-клиент QIR');
      await shot(page, 'side-menu-wide');
      await clickText(page, '.ws-drawer button', 'Настройки');
      await waitForText(page, 'Настройки');
      await shot(page, 'settings-wide');
      await clickSelector(page, 'button[aria-label="Меню"]');
      await clickText(page, '.ws-drawer button', 'Мой профиль');
      await pause(300);
      await shot(page, 'profile-wide');
      await clickSelector(page, 'button[aria-label="Меню"]');
      await clickText(page, '.ws-drawer button', 'Создать группу');
      await page.waitForSelector('[role="dialog"]', { visible: true, timeout: 15000 });
      await shot(page, 'new-group-wide');
      await page.keyboard.press('Escape');
    }
  }, 420_000);
});
