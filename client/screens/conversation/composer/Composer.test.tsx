import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, it, vi } from 'vitest';
import type { ChatMessage, Dialog } from '../../../messaging/records';
import { makeMessage } from '../../../testing/messageFixtures';
import type { WorkspacePaneContext } from '../../workspace/paneContext';
import { OFFLINE_TEXT } from '../../workspace/outbox/outboxTexts';
import { Composer, draftSizeLabel, type ComposerProps } from './Composer';
import { fakeOutbox } from '../../workspace/outbox/testing/fakeOutbox';
import { composerDialog as dialog, setupComposer } from './testing/fakeComposer';

function setup(open: Dialog = dialog('group', '3')) {
  const { services, model } = setupComposer();
  const outbox = fakeOutbox();
  let reply: ChatMessage | null = null;
  const props = (): ComposerProps => ({
    context: {} as WorkspacePaneContext,
    dialog: current,
    replyTarget: reply,
    setReplyTarget: vi.fn((m: ChatMessage) => {
      reply = m;
      view.rerender(<Composer {...props()} />);
    }),
    clearReply: vi.fn(() => {
      reply = null;
      view.rerender(<Composer {...props()} />);
    }),
    editLastOwn: editLast,
    model,
    outbox: outbox.model,
  });
  const editLast = vi.fn(() => true);
  let current = open;
  const view = render(<Composer {...props()} />);
  return {
    model,
    services,
    editLast,
    input: () => screen.getByRole('textbox', { name: 'Сообщение' }) as HTMLTextAreaElement,
    setReply(message: ChatMessage | null) {
      reply = message;
      view.rerender(<Composer {...props()} />);
    },
    openDialog(next: Dialog) {
      current = next;
      reply = null; // the conversation clears its reply target on a dialog change
      view.rerender(<Composer {...props()} />);
    },
    reply: () => reply,
    outbox,
  };
}

afterEach(() => cleanup());

it('Enter sends, Shift+Enter breaks the line, ↑ in the empty composer edits the last own message', async () => {
  const user = userEvent.setup();
  const m = setup();
  await user.click(m.input());
  await user.keyboard('{ArrowUp}');
  expect(m.editLast).toHaveBeenCalledTimes(1);
  await user.keyboard('раз{Shift>}{Enter}{/Shift}два');
  expect(m.input().value).toBe('раз\nдва');
  await user.keyboard('{ArrowUp}');
  expect(m.editLast).toHaveBeenCalledTimes(1);
  await user.keyboard('{Enter}');
  expect(m.services.enqueue).toHaveBeenCalledWith(
    expect.objectContaining({ dialog: expect.objectContaining({ id: '3' }), text: 'раз\nдва' }),
  );
  await vi.waitFor(() => expect(m.input().value).toBe(''));
});

it('shows the reply bar, Esc cancels it, and each dialog gets its own reply and text back', async () => {
  const user = userEvent.setup();
  const m = setup();
  m.setReply(makeMessage({ id: 'm1', text: 'вопрос', senderName: 'Боб' }));
  expect(screen.getByText('Ответ на Боб')).toBeTruthy();
  await user.type(m.input(), 'ответ');

  m.openDialog(dialog('group', '4'));
  expect(screen.queryByText('Ответ на Боб')).toBeNull();
  expect(m.input().value).toBe('');

  m.openDialog(dialog('group', '3'));
  expect(m.reply()).toMatchObject({ id: 'm1' });
  expect(m.input().value).toBe('ответ');
  expect(screen.getByText('Ответ на Боб')).toBeTruthy();

  await user.click(m.input());
  await user.keyboard('{Escape}');
  expect(m.reply()).toBeNull();
  expect(screen.queryByText('Ответ на Боб')).toBeNull();
});

it('a file dropped on the composer, or an image pasted into it, becomes the draft', async () => {
  const m = setup();
  const zone = screen.getByTestId('composer');
  const doc = new File(['%PDF'], 'plan.pdf', { type: 'application/pdf' });
  await act(async () => {
    fireEvent.drop(zone, { dataTransfer: { files: [doc], types: ['Files'] } });
  });
  await vi.waitFor(() => expect(screen.getByTestId('composer-draft').textContent).toContain('plan.pdf'));
  expect(screen.getByText('DOC • 2 KB')).toBeTruthy();

  const picture = new File(['png'], 'shot.png', { type: 'image/png' });
  await act(async () => {
    fireEvent.paste(m.input(), { clipboardData: { files: [picture], types: ['Files'] } });
  });
  await vi.waitFor(() => expect(screen.getByTestId('composer-draft').textContent).toContain('shot.png'));
  expect(m.services.uploadFile).toHaveBeenLastCalledWith(picture, 'shot.png', 'image');
});

it.each([
  [{ kind: 'doc', size: null }, 'DOC'],
  [{ kind: 'image', size: 1536 }, 'IMAGE • 2 KB'],
] as const)('the draft of %j reads "%s"', (draft, label) => {
  expect(draftSizeLabel(draft)).toBe(label);
});

it('a dialog kind that cannot compose disables the input with its placeholder', () => {
  const m = setup({ ...dialog('group', '3'), kind: 'bot' as Dialog['kind'] });
  expect(m.input().disabled).toBe(true);
  expect(m.input().placeholder).toBe('Для этого типа чата отправка пока ограничена');
  expect((screen.getByRole('button', { name: 'Записать голосовое' }) as HTMLButtonElement).disabled).toBe(true);
});

it('shows the offline line while the connection is down, and only then', () => {
  const m = setup();
  expect(screen.queryByText(OFFLINE_TEXT)).toBeNull();
  act(() => m.outbox.setConnected(false));
  expect(screen.getByRole('status').textContent).toBe(OFFLINE_TEXT);
  act(() => m.outbox.setConnected(true));
  expect(screen.queryByText(OFFLINE_TEXT)).toBeNull();
});
