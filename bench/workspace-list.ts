// Run by bench/workspace. Seeds a devserver (rate limits off) with 300 groups for one user, then in
// the real window: sign-in to list painted, list search keystrokes, PSS with the sign-in screen and
// with the list shown. Then the same with a list of 5,000 dialogs (list painted, keystroke p95).
import { randomBytes } from 'node:crypto';
import type { Page } from 'puppeteer-core';
import {
  clickButton,
  launchApp,
  makeHome,
  SERVER_PORT,
  startDisplay,
  typeInto,
  uniqueLogin,
  waitForScreen,
  type Display,
} from '../e2e/harness';
import { registerOverRest } from '../e2e/restUsers';
import { startListProxy } from './list-proxy';
import { reportFigure } from './report';
import { envCount, median, ORIGIN, percentile, post, pssOfTree, settle, startBenchServer } from './workspace-common';

const BENCH = 'workspace';
const DIALOGS = 300;
const KEYSTROKES = envCount('QIR_BENCH_KEYSTROKES', 12);
/** The long list: the dialogs, and keystrokes enough for a 95th percentile. */
const LONG_LIST = 5000;
const KEYSTROKES_LONG = envCount('QIR_BENCH_KEYSTROKES', process.env.QIR_BENCH_QUICK ? 12 : 30);

/**
 * One keystroke in the list search: `frame` is the time from the input event to the next painted
 * frame, `work` the time until the event and the render it causes are done (filter and render,
 * before style, layout and paint) and `layout` the style and layout that follow.
 */
async function keystroke(page: Page, value: string): Promise<{ frame: number; work: number; layout: number }> {
  return page.evaluate(
    (text) =>
      new Promise<{ frame: number; work: number; layout: number }>((resolve) => {
        const input = document.querySelector<HTMLInputElement>('input[aria-label="Поиск по чатам"]')!;
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        const start = performance.now();
        setter.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        // React renders an input event's update in a microtask queued during the event; this one
        // comes after it.
        let work = 0;
        let layout = 0;
        queueMicrotask(() => {
          const rendered = performance.now();
          work = rendered - start;
          void document.documentElement.offsetHeight;
          layout = performance.now() - rendered;
        });
        requestAnimationFrame(() => setTimeout(() => resolve({ frame: performance.now() - start, work, layout }), 0));
      }),
    value,
  );
}

/**
 * Signs in with the key from the sign-in screen; the time from the key check to the list painted with
 * at least `rows` dialogs (every drawn row carries the list's length), and that length.
 */
async function signInToList(page: Page, login: string, key: string, rows: number): Promise<{ painted: number; listed: number }> {
  await typeInto(page, 'input[name="login"]', login);
  await page.waitForFunction(() => document.body.innerText.includes('Логин уже занят'), { timeout: 30000 });
  await page.click('button[role="checkbox"]');
  await clickButton(page, 'Продолжить');
  await waitForScreen(page, 'enter_key');
  await typeInto(page, 'input[name="key"]', key);
  const started = Date.now();
  await clickButton(page, 'Проверить ключ');
  await page.waitForFunction(
    (n) => Number(document.querySelector('.ws-rows [role="listitem"]')?.getAttribute('aria-setsize')) >= n,
    {
      timeout: 90000,
      polling: 'raf',
    },
    rows,
  );
  const painted = Date.now() - started;
  const listed = await page.evaluate(() => Number(document.querySelector('.ws-rows [role="listitem"]')?.getAttribute('aria-setsize')));
  return { painted, listed };
}

/** Keystrokes typing `query` over and over (each a prefix of it), then the search emptied. */
async function typeSearch(page: Page, query: string, count: number) {
  const times: number[] = [];
  const works: number[] = [];
  const layouts: number[] = [];
  for (let i = 0; i < count; i += 1) {
    const { frame, work, layout } = await keystroke(page, query.slice(0, (i % query.length) + 1));
    times.push(frame);
    works.push(work);
    layouts.push(layout);
  }
  await keystroke(page, '');
  return { times, works, layouts };
}

/**
 * The list with LONG_LIST dialogs: more than the server is ever asked for, so a proxy in front of a
 * devserver on another port lengthens the list answer (see ./list-proxy); the app is built for the
 * end-to-end port, where the proxy listens.
 */
async function longListFigures(display: Display) {
  const upstream = await startBenchServer('ws-long', 0);
  const proxy = await startListProxy(SERVER_PORT, upstream.port, LONG_LIST);
  const home = makeHome();
  try {
    const user = await registerOverRest('bwl', 'bench');
    await post('/api/groups/create', { creator_id: user.userId, name: 'Группа 1', member_ids: [user.userId] }, user.token);
    const app = await launchApp(display, home);
    try {
      await waitForScreen(app.page, 'enter_login', 45000);
      const { painted, listed } = await signInToList(app.page, user.login, user.key, LONG_LIST);
      await settle(3000);
      const { times, works } = await typeSearch(app.page, 'группа 12', KEYSTROKES_LONG);
      const line = (xs: number[]) =>
        `p50 ${percentile(xs, 50).toFixed(1)} ms, p95 ${percentile(xs, 95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;
      console.log(`a list of ${listed} dialogs: sign-in to list painted ${painted} ms`);
      console.log(`  search keystroke to the next frame: ${line(times)} (goal p95 <= 16 ms); filter and render: ${line(works)}`);
      reportFigure({
        bench: BENCH,
        figure: 'list-5000-painted',
        label: `sign-in to list painted, ${listed} dialogs`,
        value: painted,
        unit: 'ms',
      });
      reportFigure({
        bench: BENCH,
        figure: 'search-keystroke-5000.p95',
        label: `list search keystroke to the next frame, ${listed} dialogs, 95th percentile`,
        value: percentile(times, 95),
        unit: 'ms',
        goal: '<= 16 ms',
      });
      reportFigure({
        bench: BENCH,
        figure: 'search-keystroke-5000.p50',
        label: `list search keystroke to the next frame, ${listed} dialogs, median`,
        value: median(times),
        unit: 'ms',
      });
      reportFigure({
        bench: BENCH,
        figure: 'search-keystroke-work-5000.p95',
        label: `list search keystroke, filter and render work, ${listed} dialogs, 95th percentile`,
        value: percentile(works, 95),
        unit: 'ms',
      });
    } finally {
      await app.close();
    }
  } finally {
    home.remove();
    await proxy.close();
    await upstream.stop();
  }
}

async function main() {
  const server = await startBenchServer('ws');
  const display = await startDisplay();
  const home = makeHome();
  try {
    const config = (await (await fetch(`${ORIGIN}/api/public-config`)).json()) as { eula_version?: string };
    const login = uniqueLogin('bws');
    const user = await post<{ token: string; user_id: string | number; key: string }>('/api', {
      action: 'register_create',
      login,
      device_id: randomBytes(8).toString('hex'),
      model: 'bench',
      brend: 'bench',
      vos: 'bench',
      accepted_eula_version: String(config.eula_version ?? ''),
      device_fingerprint: randomBytes(8).toString('hex'),
    });
    for (let i = 1; i <= DIALOGS; i += 1) {
      await post(
        '/api/groups/create',
        { creator_id: String(user.user_id), name: `Группа ${i} ${randomBytes(3).toString('hex')}`, member_ids: [String(user.user_id)] },
        user.token,
      );
    }

    const app = await launchApp(display, home);
    const page = app.page;
    await waitForScreen(page, 'enter_login', 45000);
    await settle();
    const pssSignIn = pssOfTree(app.pid);

    const { painted, listed: rows } = await signInToList(page, login, user.key, 50);

    await settle(3000);
    const { times, works, layouts } = await typeSearch(page, 'группа 1', KEYSTROKES);
    await settle();
    const pssList = pssOfTree(app.pid);

    console.log(`dialogs in the list: ${rows}`);
    console.log(`sign-in to list painted (includes the key sign-in delay and the list load): ${painted} ms`);
    console.log(
      `list search keystroke (filter + render, to the next frame): median ${median(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms (goal <= 16 ms); its own work (filter + render): median ${median(works).toFixed(1)} ms, max ${Math.max(...works).toFixed(1)} ms; style and layout: median ${median(layouts).toFixed(1)} ms`,
    );
    console.log(`PSS of all processes: sign-in screen ${pssSignIn.toFixed(0)} MiB, list shown ${pssList.toFixed(0)} MiB`);
    reportFigure({ bench: BENCH, figure: 'list-painted', label: 'sign-in to list painted', value: painted, unit: 'ms' });
    reportFigure({
      bench: BENCH,
      figure: 'search-keystroke.p50',
      label: 'list search keystroke to the next frame, median',
      value: median(times),
      unit: 'ms',
      goal: '<= 16 ms',
    });
    reportFigure({
      bench: BENCH,
      figure: 'search-keystroke.max',
      label: 'list search keystroke to the next frame, slowest',
      value: Math.max(...times),
      unit: 'ms',
    });
    reportFigure({
      bench: BENCH,
      figure: 'search-keystroke-work.p50',
      label: 'list search keystroke, filter and render work, median',
      value: median(works),
      unit: 'ms',
      goal: '<= 16 ms',
    });
    reportFigure({
      bench: BENCH,
      figure: 'search-keystroke-layout.p50',
      label: 'list search keystroke, style and layout after the render, median',
      value: median(layouts),
      unit: 'ms',
    });
    reportFigure({ bench: BENCH, figure: 'pss-sign-in', label: 'PSS of all processes, sign-in screen', value: pssSignIn, unit: 'MiB' });
    reportFigure({
      bench: BENCH,
      figure: 'pss-list',
      label: 'PSS of all processes, list shown',
      value: pssList,
      unit: 'MiB',
      baseline: pssSignIn,
    });
    await app.close();
    await server.stop();
    await longListFigures(display);
  } finally {
    home.remove();
    await display.close();
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
