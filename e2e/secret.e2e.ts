// A secret chat between two real windows: A opens it with B from the side menu, sends a text, a
// picture and a document; B's window shows the secret dialog, the text after its reveal, the picture
// (decrypted, the same bytes) in the viewer and saves the document (the same bytes). B answers and A
// reads it. Neither home keeps any of the plaintext readable; a secret message offers no edit.
// Screenshots of the secret thread in both windows, both themes, full width and 500 px.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'puppeteer-core';
import { filesContaining, typeInto, screenshotsWideAndNarrow, stepLogger } from './harness';
import { makePng } from './pictures';
import { useWorld } from './world';
import { clickText, typeAndSend, waitForBubble as waitForBubbleShowing, waitForEmptyComposer } from './windowActions';
import { registerOverRest as register } from './restUsers';

/** 24×12 in a pattern of its own. */
const PNG = makePng(24, 12, (x, y) => [x * 10, y * 20, (x + y) * 7]);
// Texts unique to this run, so that finding one of them in a home can only mean a leak.
const tag = Date.now().toString(36);
const TEXT_A = `Тайное слово ${tag} от А`;
const TEXT_B = `Ответ из тайника ${tag} от Б`;
const DOC_NAME = `план-${tag}.txt`;
const DOC_TEXT = `Секретный план ${tag}: встреча в полдень.\n`;

const world = useWorld('secret');

/** Fails with the window's error line when the check does not come true in time. */
async function waitWithErrorLine(page: Page, what: string, run: () => Promise<unknown>) {
  try {
    await run();
  } catch (error) {
    const line = await page.evaluate(() => [...document.querySelectorAll('[role="alert"]')].map((el) => el.textContent).join(' | '));
    throw new Error(`${what}: ${String(error)}\n--- error line: ${line}`, { cause: error });
  }
}

/** Waits until a bubble's text (not a reveal in progress) includes `text`; returns that bubble. */
async function waitForBubble(page: Page, text: string, timeout = 30000): Promise<ElementHandle<Element>> {
  let handle: ElementHandle<Element> | null = null;
  await waitWithErrorLine(page, `bubble "${text}"`, async () => {
    handle = await waitForBubbleShowing(page, text, { timeout });
  });
  return handle!;
}

/** The secret attachment button of the newest bubble that carries one and names `label`. */
async function secretFileButton(page: Page, label: string): Promise<ElementHandle<Element>> {
  let handle: ElementHandle<Element> | null = null;
  await waitWithErrorLine(page, `secret attachment "${label}"`, async () => {
    const found = await page.waitForFunction(
      (l) =>
        [...document.querySelectorAll<HTMLElement>('.conv-bubble .conv-secret-file')].reverse().find((el) => el.innerText.includes(l)) ??
        null,
      { timeout: 30000, polling: 100 },
      label,
    );
    handle = found.asElement() as ElementHandle<Element>;
  });
  return handle!;
}

async function sendText(page: Page, text: string) {
  await typeAndSend(page, text);
  await waitWithErrorLine(page, 'the send', () => waitForEmptyComposer(page));
}

async function sendFile(page: Page, input: 'composer-media-input' | 'composer-file-input', file: string) {
  const name = path.basename(file);
  await page.click('[aria-label="Прикрепить"]');
  await page.waitForSelector('.composer-menu');
  const chooser = await page.$(`[data-testid="${input}"]`);
  await (chooser as ElementHandle<HTMLInputElement>).uploadFile(file);
  await waitWithErrorLine(page, `the draft of ${name}`, () =>
    page.waitForFunction(
      (n) => document.querySelector('[data-testid="composer-draft"]')?.textContent?.includes(n),
      { timeout: 30000, polling: 100 },
      name,
    ),
  );
  await page.click('textarea.composer__input');
  await page.keyboard.press('Enter');
  await waitWithErrorLine(page, `the send of ${name}`, () =>
    page.waitForFunction(() => !document.querySelector('[data-testid="composer-draft"]'), { timeout: 30000, polling: 100 }),
  );
}

const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `secret-${name}`);

const step = stepLogger('secret e2e');

describe('secret chat between two windows', () => {
  it('text, picture and document reach the peer decrypted; the answer comes back; no plaintext is stored', async () => {
    const a = await register('sec_a');
    const b = await register('sec_b');
    const { page: pageA, home: homeA } = await world.openWindow(a);
    const { page: pageB, home: homeB } = await world.openWindow(b);
    step('both signed in');

    // --- A opens the secret chat from the side menu, as a user would. ---
    await pageA.click('[aria-label="Меню"]');
    await clickText(pageA, 'Секретный чат', { selector: '.ws-drawer button, .ws-drawer [role="button"]', contains: true });
    await typeInto(pageA, 'input[aria-label="Поиск пользователей"]', b.login);
    await clickText(pageA, 'Секретный чат', { selector: '.ws-new__user button' });
    await waitWithErrorLine(pageA, 'the secret dialog', () =>
      pageA.waitForFunction(
        (login) =>
          document.querySelector('.conv-header__title')?.textContent === login &&
          document.querySelector('.conv-header__status')?.textContent === 'Секретный диалог',
        { timeout: 30000, polling: 100 },
        b.login,
      ),
    );
    step('secret dialog open in A');

    // --- A sends a text, a picture and a document. ---
    await sendText(pageA, TEXT_A);
    await waitForBubble(pageA, TEXT_A);
    const picture = path.join(world.files, `кадр-${tag}.png`);
    writeFileSync(picture, PNG);
    await sendFile(pageA, 'composer-media-input', picture);
    await secretFileButton(pageA, path.basename(picture));
    const doc = path.join(world.files, DOC_NAME);
    writeFileSync(doc, DOC_TEXT);
    await sendFile(pageA, 'composer-file-input', doc);
    await secretFileButton(pageA, DOC_NAME);
    step('A sent text, picture and document');

    // A's own secret message offers no edit, and ↑ in the empty composer starts none.
    const own = await waitForBubble(pageA, TEXT_A);
    await own.click({ button: 'right' });
    await pageA.waitForSelector('.conv-message-menu [role="menuitem"]');
    const entries = await pageA.$$eval('.conv-message-menu [role="menuitem"]', (els) => els.map((el) => el.textContent?.trim()));
    expect(entries).toContain('Ответить');
    expect(entries).not.toContain('Изменить');
    expect(entries).not.toContain('Удалить у всех');
    await pageA.keyboard.press('Escape');
    await pageA.waitForFunction(() => !document.querySelector('.conv-message-menu'), { timeout: 10000, polling: 50 });
    await pageA.click('textarea.composer__input');
    await pageA.keyboard.press('ArrowUp');
    await pageA.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await pageA.$('[data-testid="edit-dialog"]')).toBeNull();

    // --- B: the secret dialog appears in the list; the text shows after its reveal. ---
    const rowB = `[data-dialog-key="secret:${a.userId}"]`;
    await pageB.waitForSelector(rowB, { timeout: 30000 });
    await pageB.click(rowB);
    await pageB.waitForFunction(() => document.querySelector('.conv-header__status')?.textContent === 'Секретный диалог', {
      timeout: 30000,
      polling: 100,
    });
    const textBubble = await waitForBubble(pageB, TEXT_A);
    expect(await textBubble.evaluate((el) => (el as HTMLElement).innerText)).toContain('Decrypted');
    step('B reads the text');

    // --- B opens the picture: the viewer shows the decrypted bytes, the same as A sent. ---
    await (await secretFileButton(pageB, path.basename(picture))).click();
    await waitWithErrorLine(pageB, 'the media viewer', () => pageB.waitForSelector('[data-testid="media-viewer"] img', { timeout: 30000 }));
    const shown = await pageB.$eval('[data-testid="media-viewer"] img', async (img) => {
      const image = img as HTMLImageElement;
      if (!image.complete) await new Promise((r) => image.addEventListener('load', r, { once: true }));
      const bytes = new Uint8Array(await (await fetch(image.src)).arrayBuffer());
      let binary = '';
      for (const byte of bytes) binary += String.fromCharCode(byte);
      return { width: image.naturalWidth, height: image.naturalHeight, base64: btoa(binary), local: image.src.startsWith('blob:') };
    });
    expect({ width: shown.width, height: shown.height, local: shown.local }).toEqual({ width: 24, height: 12, local: true });
    expect(Buffer.from(shown.base64, 'base64').equals(PNG)).toBe(true);
    await shots(pageB, 'viewer-b');
    await clickText(pageB, 'Закрыть', { selector: '[data-testid="media-viewer"] button', contains: true, byLabel: true });
    step('B opened the picture');

    // --- B opens the document: it is decrypted and saved with its name and the same bytes. ---
    await (await secretFileButton(pageB, DOC_NAME)).click();
    const saved = path.join(homeB.dir, 'Downloads', DOC_NAME);
    await waitWithErrorLine(pageB, 'the saved document', () =>
      pageB.waitForFunction(() => document.body.innerText.includes('Файл сохранён'), { timeout: 30000, polling: 100 }),
    );
    for (let i = 0; i < 100 && !(existsSync(saved) && readFileSync(saved).length === Buffer.byteLength(DOC_TEXT)); i += 1) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(readFileSync(saved, 'utf8')).toBe(DOC_TEXT);
    step('B saved the document');

    // --- B answers; A's window shows the answer. ---
    await sendText(pageB, TEXT_B);
    await waitForBubble(pageB, TEXT_B);
    // The history reload after the answer keeps B's opened picture open in the thread.
    await waitWithErrorLine(pageB, 'the opened picture after the reload', () =>
      pageB.waitForFunction(
        () => [...document.querySelectorAll<HTMLImageElement>('.conv-bubble img')].some((img) => img.src.startsWith('blob:')),
        {
          timeout: 10000,
          polling: 100,
        },
      ),
    );
    await waitForBubble(pageA, TEXT_B);
    step('A reads the answer');
    await shots(pageA, 'thread-a');
    await shots(pageB, 'thread-b');

    // --- Nothing of the plaintext is stored readable in either home (the document B chose to save aside). ---
    for (const home of [homeA, homeB]) {
      for (const secret of [TEXT_A, TEXT_B, DOC_TEXT.trim()]) {
        const found = filesContaining(home, secret).filter((file) => file !== saved);
        expect(found, `"${secret}" in ${home.dir}`).toEqual([]);
      }
    }
  }, 420_000);
});
