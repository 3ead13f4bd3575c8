// The composer, the pickers and the viewers with two real windows: user A (fake microphone) sends B
// a picture, a GIF, an animated sticker, a voice note and a dropped file; B gets each of them; A opens
// B's story from the strip and it is marked viewed. Screenshots of the composer, the picker and the
// viewers in both themes and at 500 px.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'puppeteer-core';
import { FAKE_MEDIA_FLAGS, waitForText, screenshotsWideAndNarrow } from './harness';
import { makePng } from './pictures';
import { useWorld } from './world';
import { clickText, openDialog, sendDraft } from './windowActions';
import { api, connectRealtime, openChatOverRest, registerOverRest as register, sendDirect } from './restUsers';

/** 16×16 in a pattern of its own. */
const PNG = makePng(16, 16, (x, y) => [x * 16, y * 16, (x ^ y) * 16]);

const world = useWorld('composer');

// ---------------------------------------------------------------------------------------------
// Users made over REST.

// ---------------------------------------------------------------------------------------------
// Window helpers.

interface BubbleCheck {
  /** Text the bubble contains. */
  text?: string;
  /** Text it must not contain. */
  without?: string;
  /** An element it contains. */
  has?: string;
}

/** Waits until the newest bubble passes the check; returns it. */
async function waitForLastBubble(page: Page, check: BubbleCheck, timeout = 30000): Promise<ElementHandle<Element>> {
  const handle = await page.waitForFunction(
    (c: BubbleCheck) => {
      const list = [...document.querySelectorAll<HTMLElement>('.conv-bubble')];
      const last = list[list.length - 1];
      if (!last) return null;
      if (c.text && !last.innerText.includes(c.text)) return null;
      if (c.without && last.innerText.includes(c.without)) return null;
      if (c.has && !last.querySelector(c.has)) return null;
      return last;
    },
    { timeout, polling: 200 },
    check,
  );
  return handle.asElement() as ElementHandle<Element>;
}

/** Waits for the composer's draft bar to show a text; on a timeout the failure carries the error line. */
async function waitForDraft(page: Page, text: string) {
  try {
    await page.waitForFunction(
      (t) => document.querySelector('[data-testid="composer-draft"]')?.textContent?.includes(t),
      {
        timeout: 30000,
        polling: 100,
      },
      text,
    );
  } catch (error) {
    const line = await page.evaluate(() => document.body.innerText.slice(-600).replace(/\n+/g, ' | '));
    throw new Error(`no draft "${text}": ${String(error)}\n--- page ---\n${line}`, { cause: error });
  }
}

const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `composer-${name}`);

// ---------------------------------------------------------------------------------------------

describe('composer, pickers and viewers between two windows', () => {
  it('picture, GIF, sticker, voice note and dropped file reach the peer; a story opened from the strip is marked viewed', async () => {
    const a = await register('comp_a');
    const b = await register('comp_b');
    await openChatOverRest(a, b);
    // Two users who have both written in their direct chat see each other's stories.
    const socketA = await connectRealtime(a);
    const socketB = await connectRealtime(b);
    await sendDirect(socketA, a, b, 'Привет, Б');
    await sendDirect(socketB, b, a, 'Привет, А');
    socketA.disconnect();
    socketB.disconnect();
    await api(b, 'POST', '/api/stories', {
      user_id: Number(b.userId),
      kind: 'text',
      text_content: 'История от Б',
      background_start: '#0f766e',
      background_end: '#1e3a8a',
    });

    const { page: pageA } = await world.openWindow(a, FAKE_MEDIA_FLAGS);
    const { page: pageB } = await world.openWindow(b);
    await openDialog(pageA, b.login);
    await openDialog(pageB, a.login);

    // --- A picture chosen through "+" → "Фото или видео": B gets the same bytes. ---
    const picture = path.join(world.files, 'pixels.png');
    writeFileSync(picture, PNG);
    await pageA.click('[aria-label="Прикрепить"]');
    await pageA.waitForSelector('.composer-menu');
    const chooser = await pageA.$('[data-testid="composer-media-input"]');
    await (chooser as ElementHandle<HTMLInputElement>).uploadFile(picture);
    await waitForDraft(pageA, 'pixels.png');
    await pageA.type('textarea.composer__input', 'Картинка', { delay: 5 });
    await shots(pageA, 'draft');
    await pageA.keyboard.press('Enter');
    const pictureBubble = await waitForLastBubble(pageB, { text: 'Картинка', has: 'img' });
    const src = await pictureBubble.$eval('img', (img) => (img as HTMLImageElement).src);
    const served = Buffer.from(await (await fetch(src)).arrayBuffer());
    expect(served.equals(PNG)).toBe(true);

    // --- A GIF from the picker. ---
    await pageA.click('[aria-label="Эмодзи, стикеры и GIF"]');
    await pageA.waitForSelector('[data-testid="picker"]');
    await clickText(pageA, 'GIF', { selector: '[data-testid="picker"] [role="tab"]', contains: true, byLabel: true });
    await pageA.waitForSelector('[data-testid="gif-area"] .picker-tile', { timeout: 30000 });
    await shots(pageA, 'picker-gif');
    const gifTitle = await pageA.$eval('[data-testid="gif-area"] .picker-tile', (el) => el.getAttribute('aria-label'));
    await pageA.click('[data-testid="gif-area"] .picker-tile');
    await waitForDraft(pageA, gifTitle ?? '');
    await sendDraft(pageA);
    await waitForLastBubble(pageB, { has: 'img', without: 'Картинка' });

    // --- An animated sticker from the picker: B's bubble plays it. ---
    await pageA.click('[aria-label="Эмодзи, стикеры и GIF"]');
    await clickText(pageA, 'Стикеры', { selector: '[data-testid="picker"] [role="tab"]', contains: true, byLabel: true });
    await pageA.waitForSelector('[data-testid="sticker-area"] .picker-tile', { timeout: 30000 });
    await shots(pageA, 'picker-stickers');
    await pageA.click('[data-testid="sticker-area"] .picker-tile');
    await sendDraft(pageA);
    await waitForLastBubble(pageB, { has: '[role="img"] svg' }, 45000);

    // --- A voice note recorded with the fake microphone: B can play it. ---
    await pageA.click('.composer__send[aria-label="Записать голосовое"]');
    await pageA.waitForSelector('.composer__send[aria-label="Остановить запись"]', { timeout: 30000 });
    await new Promise((r) => setTimeout(r, 1500));
    await pageA.click('.composer__send');
    await pageA.waitForFunction(() => !!document.querySelector('[data-testid="composer-draft"] audio'), { timeout: 30000, polling: 100 });
    await sendDraft(pageA);
    const voice = await waitForLastBubble(pageB, { has: 'audio' });
    const played = await voice.$eval('audio', async (audio) => {
      const element = audio as HTMLAudioElement;
      element.muted = true;
      await element.play().catch(() => undefined);
      for (let i = 0; i < 50 && element.currentTime === 0; i += 1) await new Promise((r) => setTimeout(r, 100));
      element.pause();
      return {
        time: element.currentTime,
        state: element.readyState,
        error: element.error?.message ?? element.error?.code ?? null,
        src: element.currentSrc,
      };
    });
    const voiceFile = await fetch(played.src);
    expect({ status: voiceFile.status, type: voiceFile.headers.get('content-type') }).toEqual({
      status: 200,
      type: expect.stringMatching(/\/webm/),
    });
    expect((await voiceFile.arrayBuffer()).byteLength).toBeGreaterThan(1000);
    expect(played.time, JSON.stringify(played)).toBeGreaterThan(0);

    // --- A file dropped on the composer is attached; a drop on the thread does nothing. ---
    const url = pageA.url();
    const dropped = await pageA.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['заметка'], 'note.txt', { type: 'text/plain' }));
      const drop = (target: Element) => {
        target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        const event = new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return { elsewhere: drop(document.querySelector('.conv-thread__scroll') ?? document.body) };
    });
    expect(dropped.elsewhere).toBe(true); // refused: the view never opens the file
    expect(await pageA.$('[data-testid="composer-draft"]')).toBeNull();
    await pageA.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['заметка'], 'note.txt', { type: 'text/plain' }));
      const zone = document.querySelector('[data-testid="composer"]')!;
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await waitForDraft(pageA, 'note.txt');
    expect(pageA.url()).toBe(url);
    await sendDraft(pageA);
    await waitForLastBubble(pageB, { text: 'note.txt' });

    // --- B's picture in A's media viewer. ---
    await pageB.type('textarea.composer__input', 'Ответная', { delay: 5 });
    const chooserB = await pageB.$('[data-testid="composer-media-input"]');
    await (chooserB as ElementHandle<HTMLInputElement>).uploadFile(picture);
    await pageB.waitForSelector('[data-testid="composer-draft"]', { timeout: 30000 });
    await sendDraft(pageB);
    const mine = await waitForLastBubble(pageA, { text: 'Ответная', has: 'img' });
    await (await mine.$('img'))!.click();
    await pageA.waitForSelector('[data-testid="media-viewer"]', { timeout: 30000 });
    await shots(pageA, 'media-viewer');
    await clickText(pageA, 'Закрыть', { selector: '[data-testid="media-viewer"] button', contains: true, byLabel: true });

    // --- B's story from A's strip: the viewer shows it and the server counts it viewed. ---
    const peerStory = '.ws-story:not(:first-child)';
    await pageA.waitForSelector(`${peerStory} .ws-story__badge`, { timeout: 30000 });
    await pageA.click(peerStory);
    await pageA.waitForSelector('[data-testid="story-viewer"]', { timeout: 30000 });
    await waitForText(pageA, 'История от Б');
    await shots(pageA, 'story-viewer');
    const stories = await api<{ stories: { is_viewed: boolean }[] }>(a, 'GET', `/api/stories/user/${b.userId}?user_id=${a.userId}`);
    expect(stories.stories.map((s) => s.is_viewed)).toEqual([true]);
    expect(await pageA.$(`${peerStory} .ws-story__badge`)).toBeNull(); // the strip's count fell to 0
    await clickText(pageA, 'Закрыть', { selector: '[data-testid="story-viewer"] button', contains: true, byLabel: true });
  }, 400_000);
});
