// The outbox in the real window (users A and B in a direct chat): what A sends while the development
// server is down shows at once as pending under the offline line, waits without failing, and goes out
// by itself, in order and once each, when the server is back; A's bubbles turn from pending to sent. A
// send the server refuses fails visibly on its bubble and one «Повторить» delivers it once. A message
// still waiting when A's window closes is kept (in the protected state file) and goes out once after
// the window opens again.
import { describe, expect, it } from 'vitest';
import type { Page } from 'puppeteer-core';
import { screenshotsWideAndNarrow, stepLogger } from './harness';
import { useWorld } from './world';
import { bubbleCount, bubbleTexts, openDialog, send, waitForBubble } from './windowActions';
import { ORIGIN, openChatOverRest, registerOverRest as register } from './restUsers';

const world = useWorld('outbox', ['--fault-control']);
const step = stepLogger('outbox e2e');
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Sets (or with null clears) the fault of the server's realtime sends. */
async function sendFault(mode: '500' | null): Promise<void> {
  const response = await fetch(`${ORIGIN}/__test/faults`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ class: 'send', mode }),
  });
  if (!response.ok) throw new Error(`send fault ${mode}: ${response.status}`);
}

/** The outbox bubbles of the open thread: their text and delivery state, in order. */
const outboxBubbles = (page: Page) =>
  page.$$eval('[data-testid="outbox-bubble"]', (els) =>
    els.map((el) => [
      el.querySelector('.outbox-bubble__text')?.textContent ?? '',
      (el.querySelector('.delivery-mark') as HTMLElement | null)?.dataset.delivery ?? '',
    ]),
  );

const offlineLine = (page: Page) =>
  page.$eval('[data-testid="offline-line"]', (el) => (el as HTMLElement).innerText.trim()).catch(() => null);

/** Waits until the thread's own bubble with this text carries the sent mark and no outbox bubble is left. */
async function waitForSent(page: Page, text: string, timeout = 30000): Promise<void> {
  await page.waitForFunction(
    (t) =>
      document.querySelectorAll('[data-testid="outbox-bubble"]').length === 0 &&
      [...document.querySelectorAll<HTMLElement>('.conv-bubble')].some(
        (el) =>
          [...el.querySelectorAll<HTMLElement>('.conv-text')].some((part) => part.innerText.trim() === t) &&
          el.querySelector('.delivery-mark[data-delivery="sent"]'),
      ),
    { timeout, polling: 100 },
    text,
  );
}

describe('the outbox', () => {
  it('sends written during an outage go out once each, in order; a refused send is retried once; a waiting send survives a restart', async () => {
    const a = await register('ob_a');
    const b = await register('ob_b');
    await openChatOverRest(a, b);
    const windowA = await world.openWindow(a);
    let pageA = windowA.page;
    const { page: pageB } = await world.openWindow(b);
    await openDialog(pageA, b.login);
    await openDialog(pageB, a.login);
    await send(pageA, 'До обрыва');
    await waitForBubble(pageB, 'До обрыва', { exact: true });
    await waitForSent(pageA, 'До обрыва');
    step('both windows in the chat');

    // The server goes away: A's two messages show at once, pending, under the offline line.
    await world.devserver.stop();
    await pageA.waitForSelector('[data-testid="offline-line"]', { timeout: 30000 });
    expect(await offlineLine(pageA)).toBe('Нет соединения — отправим, когда связь вернётся');
    const first = 'Первое, пока сервер лежал';
    const second = 'Второе, пока сервер лежал';
    await send(pageA, first);
    await send(pageA, second);
    expect(await outboxBubbles(pageA)).toEqual([
      [first, 'pending'],
      [second, 'pending'],
    ]);
    await screenshotsWideAndNarrow(pageA, 'outbox-pending');
    // Longer than the 15 s acknowledgement wait: disconnected, nothing runs out.
    await sleep(17_000);
    expect(await outboxBubbles(pageA)).toEqual([
      [first, 'pending'],
      [second, 'pending'],
    ]);
    step('two sends wait, pending');

    await world.devserver.start();
    await waitForBubble(pageB, second, { exact: true, timeout: 45000 });
    await waitForSent(pageA, first, 45000);
    await waitForSent(pageA, second);
    expect(await offlineLine(pageA)).toBeNull();
    await sleep(3000); // time for a late second copy to show up
    for (const page of [pageA, pageB]) {
      expect(await bubbleCount(page, first)).toBe(1);
      expect(await bubbleCount(page, second)).toBe(1);
      const texts = await bubbleTexts(page);
      const at = (text: string) => texts.findIndex((bubble) => bubble.includes(text));
      expect(at(first)).toBeGreaterThan(at('До обрыва'));
      expect(at(second)).toBeGreaterThan(at(first));
    }
    step('both arrived once, in order, and are marked sent');

    // A refused send fails on its bubble with the reason, and one retry delivers it once.
    await sendFault('500');
    const refused = 'Отказ сервера, потом повтор';
    await send(pageA, refused);
    await pageA.waitForSelector('.outbox-bubble.is-failed', { timeout: 30000 });
    expect(await outboxBubbles(pageA)).toEqual([[refused, 'failed']]);
    const failedText = await pageA.$eval('.outbox-bubble.is-failed', (el) => (el as HTMLElement).innerText);
    expect(failedText).toContain('Не отправлено');
    expect(failedText).toContain('Не удалось отправить сообщение.');
    expect(failedText).not.toMatch(/internal_error|http_|[a-z]+_[a-z]+/);
    await screenshotsWideAndNarrow(pageA, 'outbox-failed');
    await sendFault(null);
    await pageA.click('.outbox-bubble.is-failed .outbox-bubble__action:not(.is-danger)');
    await waitForBubble(pageB, refused, { exact: true });
    await waitForSent(pageA, refused);
    await sleep(2000);
    expect(await bubbleCount(pageB, refused)).toBe(1);
    expect(await bubbleCount(pageA, refused)).toBe(1);
    step('the refused send went once on retry');

    // A send still waiting when the window closes goes out once after it opens again.
    await world.devserver.stop();
    await pageA.waitForSelector('[data-testid="offline-line"]', { timeout: 30000 });
    const kept = 'Ждало закрытия окна';
    await send(pageA, kept);
    expect(await outboxBubbles(pageA)).toEqual([[kept, 'pending']]);
    await sleep(1000); // the state file write
    await windowA.app.close();
    step('A closed with a pending send');
    await world.devserver.start();
    const again = await world.launch(windowA.home);
    pageA = again.page;
    await openDialog(pageA, b.login);
    await waitForBubble(pageB, kept, { exact: true, timeout: 45000 });
    await waitForSent(pageA, kept, 45000);
    await sleep(3000);
    expect(await bubbleCount(pageB, kept)).toBe(1);
    expect(await bubbleCount(pageA, kept)).toBe(1);
    await screenshotsWideAndNarrow(pageA, 'outbox-sent');
    step('the kept send went once after the restart');
  }, 360_000);
});
