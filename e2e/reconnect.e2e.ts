// The development server restarted under two signed-in windows (users A and B in a direct chat), on the
// same port and data folder: a message A sends while the server is down goes out exactly once (or, when
// it timed out, stays in the composer and goes out once on a retry), both windows reconnect and talk live
// again, and what was sent while they were away (B from another device, a new chat from user C) shows up
// in A's list and open thread without a reload. In a longer outage the send waits in the outbox past
// the acknowledgement wait and goes out once by itself when the server is back.
import { type Socket } from 'socket.io-client';
import { describe, expect, it } from 'vitest';
import type { CDPSession, Page } from 'puppeteer-core';
import { screenshotBothThemes, stepLogger } from './harness';
import { useWorld } from './world';
import { bubbleCount, composerText, openDialog, resend, send, typeAndSend, waitForBubble } from './windowActions';
import { openChatOverRest, registerOverRest as register, type RestUser, connectRealtime, sendDirect } from './restUsers';

const world = useWorld('reconnect');
const sockets: Socket[] = [];
world.onEnd(() => sockets.forEach((socket) => socket.close()));

const step = stepLogger('reconnect e2e');

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * The page's realtime connections as the browser sees them: WebSocket handshakes answered 101 and the
 * text frames received, from the DevTools network events.
 */
interface SocketWatch {
  handshakes(): number;
  received(text: string): boolean;
}

async function connectAs(user: RestUser): Promise<Socket> {
  const socket = await connectRealtime(user);
  sockets.push(socket);
  return socket;
}

async function watchSockets(page: Page): Promise<SocketWatch> {
  const session: CDPSession = await page.createCDPSession();
  let handshakes = 0;
  const frames: string[] = [];
  session.on('Network.webSocketHandshakeResponseReceived', (event: { response: { status: number } }) => {
    if (event.response.status === 101) handshakes += 1;
  });
  session.on('Network.webSocketFrameReceived', (event: { response: { payloadData: string } }) => {
    frames.push(event.response.payloadData);
  });
  await session.send('Network.enable');
  return { handshakes: () => handshakes, received: (text) => frames.some((f) => f.includes(JSON.stringify(text).slice(1, -1))) };
}

/** Waits for a bubble whose own text is exactly `text`. */
const waitForOwnText = (page: Page, text: string) => waitForBubble(page, text, { exact: true });
const errorToast = (page: Page) => page.$eval('.ws-toast--error', (el) => (el as HTMLElement).innerText.trim()).catch(() => '');

/** The subtitle of A's list row whose title is `title`, once there is one. */
async function waitForRow(page: Page, title: string, subtitle: string, timeout = 30000) {
  await page.waitForFunction(
    (t, s) =>
      [...document.querySelectorAll<HTMLElement>('.ws-row')].some(
        (row) => row.querySelector('.ws-row__title')?.textContent === t && row.querySelector('.ws-row__subtitle')?.textContent === s,
      ),
    { timeout, polling: 100 },
    title,
    subtitle,
  );
}

describe('devserver restart during a session', () => {
  it('reconnects, delivers the queued message once, talks live again and catches up', async () => {
    const a = await register('rc_a');
    const b = await register('rc_b');
    const c = await register('rc_c');
    await openChatOverRest(a, b);

    const { page: pageA } = await world.openWindow(a);
    const { page: pageB } = await world.openWindow(b);
    const socketsA = await watchSockets(pageA);
    const socketsB = await watchSockets(pageB);
    await openDialog(pageA, b.login);
    await openDialog(pageB, a.login);
    step('both windows in the chat');

    await send(pageA, 'До перезапуска');
    await waitForOwnText(pageB, 'До перезапуска');

    // The server goes away; A writes meanwhile.
    await world.devserver.stop();
    step('devserver stopped');
    const queued = 'Написано, пока сервер лежал';
    await typeAndSend(pageA, queued);
    await sleep(1500);
    // The outbox has it: the composer is free, the message waits in the thread.
    expect(await composerText(pageA)).toBe('');
    expect(await pageA.$$eval('.outbox-bubble.is-pending', (els) => els.length)).toBe(1);
    const handshakesBefore = socketsA.handshakes();

    // Back on the same port and data folder. Before the windows are back (their next attempt is seconds
    // away), B writes from another device and C opens a new chat with A.
    await world.devserver.start();
    step('devserver started again');
    const missedB = 'Пока тебя не было (с телефона)';
    const missedC = 'Новый чат, пока тебя не было';
    const phoneB = await connectAs(b);
    await sendDirect(phoneB, b, a, missedB);
    await openChatOverRest(c, a);
    const phoneC = await connectAs(c);
    await sendDirect(phoneC, c, a, missedC);
    step('missed messages sent');

    // A reconnects (new WebSocket handshakes) and its queued message settles one way or the other.
    const reconnectDeadline = Date.now() + 30000;
    while (socketsA.handshakes() === handshakesBefore && Date.now() < reconnectDeadline) await sleep(100);
    expect(socketsA.handshakes()).toBeGreaterThan(handshakesBefore);
    step('A reconnected');
    await pageA.waitForFunction(
      () =>
        document.querySelector<HTMLTextAreaElement>('textarea.composer__input')?.value === '' ||
        Boolean(document.querySelector('.ws-toast--error')),
      { timeout: 30000, polling: 100 },
    );
    const failure = await errorToast(pageA);
    if (failure) {
      // It timed out while the server was away: the text is still there, and one retry sends it.
      step(`the queued send failed with "${failure}": retrying`);
      expect(await composerText(pageA)).toBe(queued);
      await resend(pageA);
    }
    await waitForOwnText(pageB, queued);
    await waitForOwnText(pageA, queued);
    await sleep(3000); // time for a late second copy to show up
    expect(await bubbleCount(pageB, queued)).toBe(1);
    expect(await bubbleCount(pageA, queued)).toBe(1);
    step('the queued message arrived once');

    // What came while A was away: B's message in the open thread, C's new chat in the list.
    await waitForOwnText(pageA, missedB);
    expect(await bubbleCount(pageA, missedB)).toBe(1);
    await waitForRow(pageA, c.login, missedC);
    await waitForOwnText(pageB, missedB);
    step(`caught up (B's missed message came ${socketsA.received(missedB) ? 'live' : 'by the catch-up fetch'})`);

    // Live again both ways.
    await send(pageB, 'После перезапуска от B');
    await waitForOwnText(pageA, 'После перезапуска от B');
    await send(pageA, 'После перезапуска от A');
    await waitForOwnText(pageB, 'После перезапуска от A');
    await waitForRow(pageA, b.login, 'После перезапуска от A');
    expect(await bubbleCount(pageB, 'После перезапуска от A')).toBe(1);
    step('live both ways');

    // A longer outage: the send waits in the outbox past the acknowledgement wait (no timer while
    // disconnected), and goes out by itself, once, when the server is back.
    await world.devserver.stop();
    step('devserver stopped for longer');
    const waited = 'Долгий обрыв: уйдёт само';
    await typeAndSend(pageA, waited);
    await sleep(17_000);
    expect(await composerText(pageA)).toBe('');
    expect(await pageA.$$eval('.outbox-bubble.is-pending', (els) => els.length)).toBe(1);
    step('the send waits, pending');
    const [handshakesA, handshakesB] = [socketsA.handshakes(), socketsB.handshakes()];
    await world.devserver.start();
    const backDeadline = Date.now() + 30000;
    while ((socketsA.handshakes() === handshakesA || socketsB.handshakes() === handshakesB) && Date.now() < backDeadline) await sleep(100);
    expect(socketsA.handshakes()).toBeGreaterThan(handshakesA);
    expect(socketsB.handshakes()).toBeGreaterThan(handshakesB);
    await waitForOwnText(pageB, waited);
    await waitForOwnText(pageA, waited);
    await sleep(3000);
    expect(await bubbleCount(pageB, waited)).toBe(1);
    expect(await bubbleCount(pageA, waited)).toBe(1);
    step('the waiting send went out once by itself');

    await screenshotBothThemes(pageA, 'reconnect-caught-up');
    await pageA.setViewport({ width: 500, height: 920 });
    await sleep(300);
    await screenshotBothThemes(pageA, 'reconnect-caught-up-500');
    await pageA.setViewport(null);
  }, 420_000);
});
