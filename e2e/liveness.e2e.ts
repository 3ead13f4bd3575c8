// What happens while A's window is open elsewhere: a new contact's first message arrives live as a new
// row with its unread mark, and a group's messages edited and deleted while A looks at Settings are
// shown as they are now when A comes back.
import type { Page } from 'puppeteer-core';
import { describe, expect, it } from 'vitest';
import { screenshotsWideAndNarrow, stepLogger, waitForText } from './harness';
import {
  api,
  connectRealtime,
  createGroup,
  emitWithAck,
  openChatOverRest,
  registerOverRest as register,
  sendDirect,
  type RestUser,
} from './restUsers';
import { bubbleTexts, clickText, openDialog, waitForBubble } from './windowActions';
import { useWorld } from './world';

const world = useWorld('liveness');
const step = stepLogger('liveness e2e');
const shots = (page: Page, name: string) => screenshotsWideAndNarrow(page, `liveness-${name}`);

/** The dialog row (by its key) as the list shows it: its text and its unread mark, or null when absent. */
function rowOf(page: Page, key: string) {
  return page.evaluate((k) => {
    const row = document.querySelector<HTMLElement>(`[data-dialog-key="${k}"]`);
    if (!row) return null;
    return { text: row.innerText, unread: row.querySelector('.ws-unread')?.getAttribute('aria-label') ?? null };
  }, key);
}

/** The group's messages as B's own history page gives them, oldest first. */
async function groupMessages(b: RestUser, groupId: string): Promise<{ id: string; text: string }[]> {
  const answer = await api<{ messages: { id: number | string; text: string }[] }>(
    b,
    'GET',
    `/api/chats/${groupId}/messages?user_id=${b.userId}`,
  );
  return answer.messages.map((m) => ({ id: String(m.id), text: m.text }));
}

describe('a window that stays live', () => {
  it('shows a new contact’s first message as a new row with its unread mark, and opens it', async () => {
    const a = await register('live_a');
    const b = await register('live_b');
    const c = await register('live_c');
    // A already talks with C, whose chat is open: the new row does not open by itself.
    await openChatOverRest(a, c);
    const { page } = await world.openWindow(a);
    await page.waitForSelector(`[data-dialog-key^="direct:"]`, { timeout: 30000 });
    const socketB = await connectRealtime(b);
    world.onEnd(() => void socketB.close());

    step('B writes to A for the first time while A’s list is shown.');
    await sendDirect(socketB, b, a, 'Привет, это Борис');
    const row = await page.waitForFunction(
      (login) =>
        [...document.querySelectorAll<HTMLElement>('[data-dialog-key^="direct:"]')].find((el) => (el.innerText ?? '').includes(login))
          ?.dataset.dialogKey ?? null,
      { timeout: 20000, polling: 100 },
      b.login,
    );
    const key = String(await row.jsonValue());
    expect(await rowOf(page, key)).toMatchObject({ unread: 'Непрочитанных: 1' });
    expect((await rowOf(page, key))?.text).toContain('Привет, это Борис');
    await shots(page, 'new-contact');

    step('A opens the new chat and sees the message.');
    await openDialog(page, b.login);
    await waitForBubble(page, 'Привет, это Борис', { exact: true });
    await page.waitForFunction(
      (k) => !document.querySelector(`[data-dialog-key="${k}"] .ws-unread`),
      { timeout: 15000, polling: 100 },
      key,
    );
  });

  it('shows a group’s edit and deletion made while Settings was open once A is back', async () => {
    const a = await register('live_d');
    const b = await register('live_e');
    const groupId = await createGroup(a, 'Живая группа', [b]);
    const socketB = await connectRealtime(b);
    world.onEnd(() => void socketB.close());
    for (const text of ['Первое сообщение', 'Второе сообщение', 'Третье сообщение']) {
      await emitWithAck(socketB, 'group:message', { from: Number(b.userId), chanel: `chat:${groupId}`, text });
    }
    const [first, second] = await groupMessages(b, groupId);

    const { page } = await world.openWindow(a);
    step('A opens the group and sees the three messages.');
    await openDialog(page, 'Живая группа');
    await waitForBubble(page, 'Третье сообщение', { exact: true });

    step('A opens Settings; B edits the first message and deletes the second.');
    await page.click('button[aria-label="Меню"]');
    await clickText(page, 'Настройки', { selector: '.ws-drawer button' });
    await page.waitForFunction(() => !document.querySelector('.conv-header__title'), { timeout: 15000, polling: 100 });
    await api(b, 'PUT', `/api/messages/${first.id}`, { user_id: b.userId, text: 'Первое сообщение, исправленное' });
    await api(b, 'DELETE', `/api/messages/${second.id}`, { user_id: b.userId, scope: 'everyone' });
    // Long enough for both announcements to reach A's window while its conversation is hidden.
    await new Promise((resolve) => setTimeout(resolve, 1500));

    step('A returns to the group: the edit and the deletion are shown.');
    await clickText(page, 'Живая группа', { selector: '[data-dialog-key]', contains: true });
    await waitForBubble(page, 'Первое сообщение, исправленное', { exact: true, timeout: 10000 });
    await waitForText(page, 'Сообщение удалено', 10000);
    const texts = await bubbleTexts(page);
    expect(texts.some((t) => t.includes('Второе сообщение'))).toBe(false);
    expect(texts.some((t) => t.includes('Третье сообщение'))).toBe(true);
    await shots(page, 'after-settings');
  });
});
