// Run by bench/conversation. Seeds a devserver (rate limits off) with a direct dialog of 1000
// messages, then in the real window: choosing that dialog until its thread is painted at the newest
// message, sending from the composer until the own bubble and the peer's (a second window's) bubble
// show, frame times while scrolling a 1000-message thread from bottom to top (beside the same scroll of
// a bare page holding the whole thread as static markup, see ./bare-thread), and the memory of all
// processes with the dialog open against the workspace with no dialog open.
//
// Repetitions: QIR_BENCH_OPENS (default 3) and QIR_BENCH_SENDS (default 200); QIR_BENCH_QUICK=1
// makes 2 and 50.
import { randomBytes } from 'node:crypto';
import type { Page } from 'puppeteer-core';
import { io, type Socket } from 'socket.io-client';
import { launchApp, makeHome, startDisplay, type App, type Home } from '../e2e/harness';
import { registerOverRest, type RestUser } from '../e2e/restUsers';
import { signInWithKey, waitForBubble } from '../e2e/windowActions';
import { captureThread, openBarePage } from './bare-thread';
import { reportFigure } from './report';
import { envCount, median, ORIGIN, percentile, post, pssOfTree, settle, startBenchServer } from './workspace-common';

const BENCH = 'conversation';
const STORED = 1000;
const QUICK = process.env.QIR_BENCH_QUICK === '1';
const OPENS = envCount('QIR_BENCH_OPENS', QUICK ? 2 : 3);
const SENDS = envCount('QIR_BENCH_SENDS', QUICK ? 50 : 200);
/** One frame at 60 Hz; a frame interval above this (with a little slack) is a missed frame. */
const FRAME_MS = 16.7;

type User = RestUser;

function connect(user: User): Promise<Socket> {
  const socket = io(ORIGIN, {
    transports: ['websocket'],
    reconnection: false,
    forceNew: true,
    auth: { token: user.token },
    extraHeaders: { Origin: 'qir://app' },
  });
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}

function messageText(label: string, i: number): string {
  const long = 'длинное сообщение, которое переносится на несколько строк и показывает, как пузырь растёт вместе с текстом. ';
  return `${label} ${i}: ${i % 7 === 0 ? long.repeat(2) : 'короткое сообщение'}`;
}

/**
 * Sends plain direct messages from one user to another, up to 50 unacknowledged at a time (the
 * server handles one connection's events in order, so the thread keeps the sending order).
 */
async function sendMany(socket: Socket, from: User, to: User, first: number, last: number, label: string) {
  const pending = new Map<string, { resolve(): void; reject(error: Error): void }>();
  const onAck = (ack: { tmpId?: string; error?: string }) => {
    const waiter = ack.tmpId ? pending.get(ack.tmpId) : undefined;
    if (!waiter) return;
    pending.delete(ack.tmpId!);
    if (ack.error) waiter.reject(new Error(ack.error));
    else waiter.resolve();
  };
  socket.on('message:ack', onAck);
  try {
    let inFlight: Promise<void>[] = [];
    for (let i = first; i <= last; i += 1) {
      const tmpId = `bench_${Date.now()}_${i}_${randomBytes(3).toString('hex')}`;
      inFlight.push(new Promise<void>((resolve, reject) => pending.set(tmpId, { resolve, reject })));
      socket.emit('new message', {
        tmpId,
        id: tmpId,
        from: from.userId,
        kind: 'text',
        text: messageText(label, i),
        chanel: `user:${to.userId}`,
        to: to.userId,
      });
      if (inFlight.length >= 50) {
        await Promise.all(inFlight);
        inFlight = [];
      }
    }
    await Promise.all(inFlight);
  } finally {
    socket.off('message:ack', onAck);
  }
}

/** Clicks the list row titled `title` and resolves with the ms until the thread is painted at its bottom. */
async function timedOpen(page: Page, title: string): Promise<number> {
  return page.evaluate(async (t) => {
    const row = [...document.querySelectorAll<HTMLElement>('.ws-row')].find((el) => el.querySelector('.ws-row__title')?.textContent === t);
    if (!row) throw new Error(`no row ${t}`);
    const started = performance.now();
    row.click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const header = document.querySelector('.conv-header__title')?.textContent;
      const content = document.querySelector('.conv-thread__content');
      const area = document.querySelector('.conv-thread__scroll');
      if (header === t && content && !content.classList.contains('is-hidden') && content.querySelector('.conv-bubble') && area) {
        // The frame that shows the positioned thread is painted once this callback's frame is done.
        if (area.scrollHeight - area.scrollTop - area.clientHeight < 56) return performance.now() - started;
      }
      if (performance.now() - started > 30000) throw new Error('thread never shown');
    }
  }, title);
}

async function openDialog(page: Page, title: string) {
  await timedOpen(page, title);
}

/**
 * Records, in the page, the wall-clock time of the first frame after a bubble carrying a send mark
 * ("[s<n>]") enters the thread.
 */
async function watchArrivals(page: Page) {
  await page.evaluate(() => {
    const seen = new Map<string, number>();
    (window as unknown as { benchArrivals: Map<string, number> }).benchArrivals = seen;
    const area = document.querySelector('.conv-thread__scroll')!;
    new MutationObserver((records) => {
      const found: string[] = [];
      for (const record of records) {
        for (const node of record.addedNodes) {
          const text = node.textContent ?? '';
          for (const match of text.matchAll(/\[s(\d+)\]/g)) if (!seen.has(match[1])) found.push(match[1]);
        }
        if (record.type === 'characterData') {
          for (const match of (record.target.textContent ?? '').matchAll(/\[s(\d+)\]/g)) if (!seen.has(match[1])) found.push(match[1]);
        }
      }
      if (found.length === 0) return;
      for (const id of found) seen.set(id, -1);
      requestAnimationFrame(() => {
        const now = performance.timeOrigin + performance.now();
        for (const id of found) seen.set(id, now);
      });
    }).observe(area, { childList: true, subtree: true, characterData: true });
  });
}

async function arrivals(page: Page): Promise<Record<string, number>> {
  return page.evaluate(() => Object.fromEntries((window as unknown as { benchArrivals: Map<string, number> }).benchArrivals));
}

/** Sends one message from the composer; returns the wall-clock time the Enter key went in. */
async function sendFromComposer(page: Page, mark: number): Promise<number> {
  return page.evaluate((n) => {
    const input = document.querySelector<HTMLTextAreaElement>('textarea.composer__input')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    setter.call(input, `Отправка [s${n}] из окна`);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const started = performance.timeOrigin + performance.now();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    return started;
  }, mark);
}

async function waitArrived(page: Page, mark: number, timeout = 30000) {
  await page.waitForFunction(
    (n) => ((window as unknown as { benchArrivals: Map<string, number> }).benchArrivals.get(String(n)) ?? -1) > 0,
    { timeout, polling: 'raf' },
    mark,
  );
}

/**
 * Scrolls the thread from bottom to top in 120 px steps, one per frame, and returns for each frame
 * the interval since the previous one and the main thread's work after the step (scroll handling,
 * style, layout and paint, up to the first task after the frame). Runs in batches so that no single
 * page call runs long.
 */
async function scrollFrames(page: Page): Promise<{ intervals: number[]; work: number[]; top: boolean }> {
  await page.evaluate(async () => {
    const area = document.querySelector<HTMLElement>('.conv-thread__scroll')!;
    area.scrollTop = area.scrollHeight;
    await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(r));
  });
  const intervals: number[] = [];
  const work: number[] = [];
  for (let batch = 0; batch < 100; batch += 1) {
    const part = await page.evaluate(async () => {
      const area = document.querySelector<HTMLElement>('.conv-thread__scroll')!;
      const intervals: number[] = [];
      const work: number[] = [];
      const channel = new MessageChannel();
      let last = -1;
      for (let step = 0; step < 60 && area.scrollTop > 0; step += 1) {
        const stepped = await new Promise<number>((resolve) =>
          requestAnimationFrame((now) => {
            if (last >= 0) intervals.push(now - last);
            last = now;
            const start = performance.now();
            area.scrollTop = Math.max(0, area.scrollTop - 120);
            channel.port1.onmessage = () => resolve(performance.now() - start);
            channel.port2.postMessage(0);
          }),
        );
        work.push(stepped);
      }
      channel.port1.close();
      return { intervals, work, top: area.scrollTop <= 0 };
    });
    intervals.push(...part.intervals);
    work.push(...part.work);
    if (part.top) return { intervals, work, top: true };
  }
  return { intervals, work, top: false };
}

function line(samples: readonly number[]) {
  return `p50 ${percentile(samples, 50).toFixed(1)} ms, p95 ${percentile(samples, 95).toFixed(1)} ms, max ${Math.max(...samples).toFixed(1)} ms (n=${samples.length})`;
}

function reportSpread(figure: string, label: string, samples: readonly number[], goal?: string) {
  reportFigure({ bench: BENCH, figure: `${figure}.p50`, label: `${label}, median`, value: percentile(samples, 50), unit: 'ms', goal });
  reportFigure({ bench: BENCH, figure: `${figure}.p95`, label: `${label}, 95th percentile`, value: percentile(samples, 95), unit: 'ms' });
}

async function main() {
  const server = await startBenchServer('conv');
  const display = await startDisplay();
  const homes: Home[] = [];
  const apps: App[] = [];
  const sockets: Socket[] = [];
  const window = async (user: User) => {
    const home = makeHome();
    homes.push(home);
    const app = await launchApp(display, home);
    apps.push(app);
    app.page.on('dialog', (dialog) => void dialog.accept().catch(() => undefined));
    await signInWithKey(app.page, user);
    return app;
  };
  try {
    const a = await registerOverRest('bca', 'bench');
    const b = await registerOverRest('bcb', 'bench');
    const c = await registerOverRest('bcc', 'bench');
    await post('/api/chats/open', { user_id: a.userId, peer_id: b.userId }, a.token);
    await post('/api/chats/open', { user_id: a.userId, peer_id: c.userId }, a.token);
    const bSocket = await connect(b);
    sockets.push(bSocket);
    await sendMany(bSocket, b, a, 1, STORED, 'Сохранённое');
    const cSocket = await connect(c);
    sockets.push(cSocket);
    await sendMany(cSocket, c, a, 1, 3, 'Другой чат');

    const appA = await window(a);
    const pageA = appA.page;
    await pageA.waitForFunction((t) => document.body.innerText.includes(t), { timeout: 45000 }, b.login);
    await settle(2000);
    const pssWorkspace = pssOfTree(appA.pid);

    const opens: number[] = [];
    for (let i = 0; i < OPENS; i += 1) {
      await openDialog(pageA, c.login);
      opens.push(await timedOpen(pageA, b.login));
    }
    const historyShown = await pageA.$eval('.conv-thread__list', (el) => Number((el as HTMLElement).dataset.messageCount ?? 0));
    await settle(2000);
    const pssDialog = pssOfTree(appA.pid);
    console.log(`dialog with ${STORED} stored messages (${historyShown} of them in the thread from the history page)`);
    console.log(
      `open until painted at the newest message: median ${median(opens).toFixed(1)} ms (${opens.map((v) => v.toFixed(0)).join(', ')} ms)`,
    );

    // The peer's window, its thread with the user open.
    const appB = await window(b);
    const pageB = appB.page;
    await pageB.waitForFunction((t) => document.body.innerText.includes(t), { timeout: 45000 }, a.login);
    await openDialog(pageB, a.login);
    await watchArrivals(pageA);
    await watchArrivals(pageB);
    await pageA.waitForSelector('textarea.composer__input:not([disabled])', { timeout: 30000 });
    const sent: number[] = [];
    for (let n = 1; n <= SENDS; n += 1) {
      sent.push(await sendFromComposer(pageA, n));
      await waitArrived(pageA, n);
      await waitArrived(pageB, n);
    }
    const ownAt = await arrivals(pageA);
    const peerAt = await arrivals(pageB);
    const own = sent.map((at, i) => ownAt[String(i + 1)] - at);
    const peer = sent.map((at, i) => peerAt[String(i + 1)] - at);
    console.log(`send to own bubble shown: ${line(own)}`);
    console.log(`send to the peer's window showing it: ${line(peer)}`);
    // The memory figures are of the user's window alone (shared pages count in full again).
    apps.splice(apps.indexOf(appB), 1);
    await appB.close();

    // Grow the open thread to the full count with live messages, then scroll it.
    const inThread = historyShown + SENDS;
    if (inThread < STORED) {
      await sendMany(bSocket, b, a, 1, STORED - inThread, 'Живое');
      await waitForBubble(pageA, `Живое ${STORED - inThread}:`, { timeout: 120000, polling: 200 });
    }
    await settle(1500);
    const pssThread = pssOfTree(appA.pid);
    const shape = await pageA.evaluate(() => {
      const area = document.querySelector<HTMLElement>('.conv-thread__scroll')!;
      // The thread draws only the rows near the view; the list says how many messages it holds.
      const list = document.querySelector<HTMLElement>('.conv-thread__list');
      return {
        rows: Number(list?.dataset.messageCount ?? 0),
        drawn: document.querySelectorAll('.conv-row').length,
        height: area.scrollHeight,
        visible: area.clientHeight,
      };
    });
    console.log(`thread: ${shape.rows} messages, ${shape.drawn} of them drawn, ${shape.height} px high, ${shape.visible} px visible`);
    if (shape.rows < STORED) {
      // A reconnect loads the thread again, which gives the last history page only.
      console.log(`  note: the thread holds ${shape.rows} messages, not ${STORED} (it was loaded again meanwhile)`);
    }
    const { intervals, work, top } = await scrollFrames(pageA);
    if (!top) throw new Error('the thread never reached its top while scrolling');
    const slow = intervals.filter((v) => v > FRAME_MS + 1).length;
    console.log(`scroll a ${shape.rows}-message thread bottom to top, frame intervals: ${line(intervals)}; over 16 ms: ${slow}`);
    console.log(`  main-thread work per scroll step: ${line(work)}; over 16 ms: ${work.filter((v) => v > 16).length}`);

    // The same scroll on a bare page holding the whole thread as static markup, in the bare program.
    const captured = await captureThread(pageA);
    apps.splice(apps.indexOf(appA), 1);
    await appA.close();
    const bareHome = makeHome();
    homes.push(bareHome);
    const bare = await openBarePage(display, bareHome, captured.html);
    let bareScroll: Awaited<ReturnType<typeof scrollFrames>>;
    try {
      bareScroll = await scrollFrames(bare.page);
    } finally {
      await bare.close();
    }
    if (!bareScroll.top) throw new Error('the bare thread never reached its top while scrolling');
    console.log(`the same scroll on a bare page of all ${captured.rows} rows (static markup, no script):`);
    console.log(`  frame intervals: ${line(bareScroll.intervals)}; main-thread work per step: ${line(bareScroll.work)}`);
    const bareP95 = percentile(bareScroll.intervals, 95);
    console.log(`  app / bare page, frame interval p95: ${(percentile(intervals, 95) / bareP95).toFixed(2)}`);
    console.log(
      `PSS of all processes: workspace ${pssWorkspace.toFixed(0)} MiB, dialog open ${pssDialog.toFixed(0)} MiB, ${STORED}-message thread ${pssThread.toFixed(0)} MiB`,
    );

    reportFigure({
      bench: BENCH,
      figure: 'open-1000.p50',
      label: `open a ${STORED}-message dialog until painted at the newest, median`,
      value: median(opens),
      unit: 'ms',
    });
    reportSpread('send-own', 'send to own bubble shown', own);
    reportSpread('send-peer', "send to the peer's window showing it", peer);
    reportFigure({
      bench: BENCH,
      figure: 'scroll-frame.p50',
      label: 'scroll frame interval, median',
      value: percentile(intervals, 50),
      unit: 'ms',
    });
    reportFigure({
      bench: BENCH,
      figure: 'scroll-frame.p95',
      label: 'scroll frame interval, 95th percentile (baseline: the same scroll of a bare static page of the thread)',
      value: percentile(intervals, 95),
      unit: 'ms',
      baseline: bareP95,
      goal: '<= 1.2 x baseline',
    });
    reportFigure({
      bench: BENCH,
      figure: 'scroll-work-bare.p95',
      label: 'main-thread work per scroll step of the bare static page, 95th percentile',
      value: percentile(bareScroll.work, 95),
      unit: 'ms',
    });
    reportFigure({
      bench: BENCH,
      figure: 'scroll-frame.max',
      label: 'scroll frame interval, slowest',
      value: Math.max(...intervals),
      unit: 'ms',
      goal: '<= 16 ms',
    });
    reportFigure({
      bench: BENCH,
      figure: 'scroll-frame.over-16',
      label: 'scroll frames over 16 ms',
      value: slow,
      unit: 'frames',
      goal: '0',
    });
    reportFigure({
      bench: BENCH,
      figure: 'scroll-work.p95',
      label: 'main-thread work per scroll step, 95th percentile',
      value: percentile(work, 95),
      unit: 'ms',
      baseline: percentile(bareScroll.work, 95),
      goal: '<= 8 ms',
    });
    reportFigure({
      bench: BENCH,
      figure: 'pss-workspace',
      label: 'PSS of all processes, workspace without a dialog',
      value: pssWorkspace,
      unit: 'MiB',
    });
    reportFigure({
      bench: BENCH,
      figure: 'pss-dialog',
      label: 'PSS of all processes, the dialog open',
      value: pssDialog,
      unit: 'MiB',
      baseline: pssWorkspace,
    });
    reportFigure({
      bench: BENCH,
      figure: 'pss-thread-1000',
      label: `PSS of all processes, a ${STORED}-message thread open`,
      value: pssThread,
      unit: 'MiB',
      baseline: pssWorkspace,
    });
  } finally {
    for (const socket of sockets) socket.disconnect();
    for (const app of apps) await app.close().catch(() => undefined);
    for (const home of homes) home.remove();
    await display.close();
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
