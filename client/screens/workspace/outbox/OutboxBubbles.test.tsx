import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { outboxDialog } from '../../../messaging/outbox';
import { makeMessage } from '../../../testing/messageFixtures';
import { FAILURE_WORDS } from '../../failureText';
import { RETRY_TEXT } from '../../texts';
import { fakeDialog, fakePaneContext } from '../testing/fakePaneContext';
import { OutboxBubbles } from './OutboxBubbles';
import { fakeOutbox } from './testing/fakeOutbox';
import { FAILED_TEXT, OUTBOX_MENU_TEXT, PENDING_TEXT, REMOVE_TEXT, SENT_TEXT } from './outboxTexts';

afterEach(cleanup);

const group = fakeDialog({ id: '3', kind: 'group' });
const secret = fakeDialog({ id: '3', kind: 'secret', members: '1,3' });

async function setup() {
  const context = fakePaneContext({ dialogs: [group, secret] });
  const outbox = fakeOutbox();
  const view = render(<OutboxBubbles context={context} dialog={group} outbox={outbox.model} />);
  // The outbox reads its (empty) store first.
  await act(async () => undefined);
  const send = (text: string, dialog = group) =>
    act(() => void outbox.model.send({ dialog: outboxDialog(dialog), text, attachment: null, reply: null }));
  const bubbles = () => screen.queryAllByTestId('outbox-bubble');
  const marks = () => bubbles().map((bubble) => within(bubble).getByRole('img').getAttribute('aria-label'));
  return { context, outbox, view, send, bubbles, marks };
}

it('shows a send at once as pending, then sent, and lets the thread replace it once it holds its client id', async () => {
  const t = await setup();
  t.send('привет');
  t.send('тайна', secret);
  expect(t.bubbles().map((bubble) => bubble.textContent)).toEqual([expect.stringContaining('привет')]);
  expect(t.marks()).toEqual([PENDING_TEXT]);
  await act(async () => t.outbox.sends[0].answer.resolve());
  expect(t.marks()).toEqual([SENT_TEXT]);
  act(() =>
    t.context.set({
      thread: { ...t.context.getSnapshot().thread, dialogKey: 'group:3', messages: [makeMessage({ id: '9', clientId: 'c1' })] },
    }),
  );
  expect(t.bubbles()).toEqual([]);
});

it('a failed send shows why, with «Повторить» and «Удалить» on the bubble', async () => {
  const t = await setup();
  t.send('привет');
  await act(async () => t.outbox.sends[0].answer.reject(new Error('blocked')));
  const bubble = t.bubbles()[0];
  expect(t.marks()).toEqual([FAILED_TEXT]);
  expect(bubble.textContent).toContain(FAILURE_WORDS.blocked);
  fireEvent.click(within(bubble).getByRole('button', { name: RETRY_TEXT }));
  expect(t.outbox.sends.map((send) => send.entry.clientId)).toEqual(['c1', 'c1']);
  expect(t.marks()).toEqual([PENDING_TEXT]);
  await act(async () => t.outbox.sends[1].answer.reject(new Error('message_timeout')));
  fireEvent.click(within(t.bubbles()[0]).getByRole('button', { name: REMOVE_TEXT }));
  expect(t.bubbles()).toEqual([]);
});

it.each([
  ['the menu key', { key: 'ContextMenu' }],
  ['Shift+F10', { key: 'F10', shiftKey: true }],
  ['Enter', { key: 'Enter' }],
])('%s opens the failed bubble menu with the same two actions', async (_name, keys) => {
  const t = await setup();
  t.send('привет');
  await act(async () => t.outbox.sends[0].answer.reject(new Error('forbidden')));
  fireEvent.keyDown(t.bubbles()[0], keys);
  const menu = screen.getByRole('menu', { name: OUTBOX_MENU_TEXT });
  expect(
    within(menu)
      .getAllByRole('menuitem')
      .map((item) => item.textContent),
  ).toEqual([RETRY_TEXT, REMOVE_TEXT]);
  expect(document.activeElement?.textContent).toBe(RETRY_TEXT);
  fireEvent.click(within(menu).getByRole('menuitem', { name: REMOVE_TEXT }));
  expect(screen.queryByRole('menu')).toBeNull();
  expect(t.bubbles()).toEqual([]);
});

it('a pending bubble opens no menu', async () => {
  const t = await setup();
  t.send('привет');
  fireEvent.keyDown(t.bubbles()[0], { key: 'ContextMenu' });
  fireEvent.contextMenu(t.bubbles()[0]);
  expect(screen.queryByRole('menu')).toBeNull();
});
