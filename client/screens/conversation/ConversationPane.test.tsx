import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dayLabel } from '../../core/time';
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import type { ChatMessage } from '../../messaging/messages';
import { fakePaneContext, type FakePaneContext } from '../workspace/testing/fakePaneContext';
import { ConversationPane } from './ConversationPane';
import { stubResizeObserver } from '../../testing/browserFakes';
import { channel, direct, group, secret } from './testing/conversationHarness';
import { message } from './testing/messages';

vi.mock('../info/InfoPanel', () => ({ InfoPanel: () => <div data-testid="info-panel" /> }));
const composerProps = vi.hoisted(() => ({ current: null as null | Record<string, unknown> }));
vi.mock('./composer/Composer', () => ({
  Composer: (props: Record<string, unknown>) => {
    composerProps.current = props;
    return <div data-testid="composer" />;
  },
}));

let ctx: FakePaneContext;

function show(dialog: Dialog, messages: ChatMessage[]) {
  ctx = fakePaneContext({ dialogs: [direct, group, channel, secret] });
  ctx.set({
    openDialog: dialog,
    thread: { dialogKey: dialogKey(dialog), messages, loading: false, error: '', olderLoading: false, reachedStart: false, olderError: '' },
  });
  return render(<ConversationPane context={ctx} dialog={dialog} />);
}

// Animation frames run when a test lets them (frame()), not on a clock.
const frames = new Map<number, FrameRequestCallback>();
let lastFrame = 0;

beforeEach(() => {
  frames.clear();
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => {
    lastFrame += 1;
    frames.set(lastFrame, run);
    return lastFrame;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** Runs the frames asked for, and those they ask for in turn, until none is left. */
async function frame() {
  await act(async () => {
    for (let round = 0; round < 20 && frames.size > 0; round += 1) {
      const due = [...frames.values()];
      frames.clear();
      for (const run of due) run(0);
      await Promise.resolve();
    }
  });
}

describe('conversation pane', () => {
  const run = [
    message({ id: 'a', senderId: '2', senderName: 'Оля' }),
    message({ id: 'b', senderId: '2', senderName: 'Оля' }),
    message({ id: 'c', senderId: '3', senderName: 'Петя' }),
    message({ id: 'd', senderId: '1', senderName: 'Вы', mine: true }),
    message({ id: 'e', senderId: '2', senderName: 'Оля', edited: true }),
  ];
  it.each<[string, Dialog, (string | null)[], string[]]>([
    ['a group names each run of one sender once, never the own bubbles', group, ['Оля', null, 'Петя', null, 'Оля'], ['a', 'c', 'e']],
    ['a channel names itself once per run of posts', channel, ['Новости', null, null, null, 'Новости'], []],
    ['a direct chat names nobody', direct, [null, null, null, null, null], []],
    ['a secret chat names nobody', secret, [null, null, null, null, null], []],
  ])('%s', async (_name, dialog, names, avatars) => {
    show(dialog, run);
    await frame();
    const rows = Array.from(document.querySelectorAll<HTMLElement>('.conv-row'));
    expect(rows.map((row) => row.querySelector('.conv-bubble__name')?.textContent ?? null)).toEqual(names);
    expect(rows.filter((row) => row.querySelector('.conv-row__avatar')).map((row) => row.dataset.messageId)).toEqual(avatars);
    // «изменено» stands beside the time of the edited message only.
    expect(rows.map((row) => row.querySelector('.conv-bubble__edited')?.textContent ?? '')).toEqual(['', '', '', '', 'изменено']);
  });

  it('a channel shows the subscriber line', async () => {
    show(channel, run);
    await frame();
    expect(screen.getByText('Канал • 0 подписчиков')).toBeTruthy();
  });

  it('an empty dialog says so and is shown at once', async () => {
    show(group, []);
    expect(screen.getByText('История пока пустая.')).toBeTruthy();
    expect(screen.queryByText('Открываем последние сообщения...')).toBeNull();
  });

  it('covers the thread until the first positioning, then shows it', async () => {
    show(direct, [message({ id: 'a' })]);
    expect(screen.getByText('Открываем последние сообщения...')).toBeTruthy();
    expect(document.querySelector('.conv-thread__content')?.classList.contains('is-hidden')).toBe(true);
    await frame();
    expect(screen.queryByText('Открываем последние сообщения...')).toBeNull();
    expect(document.querySelector('.conv-thread__content')?.classList.contains('is-hidden')).toBe(false);
  });

  it('a view at the bottom follows when the thread or its area changes size; a view scrolled up does not', async () => {
    const observers = stubResizeObserver();
    show(group, [message({ id: 'a' })]);
    await frame();
    const area = screen.getByTestId('conversation-thread');
    const watching = observers.watcherOf(area);
    expect(watching).toBeTruthy();
    Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 900 });
    act(() => watching!());
    expect(area.scrollTop).toBe(900);

    Object.defineProperty(area, 'clientHeight', { configurable: true, value: 300 });
    area.scrollTop = 100;
    fireEvent.scroll(area);
    Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 1200 });
    act(() => watching!());
    expect(area.scrollTop).toBe(100);
  });

  it('a scroll up from the bottom is not undone by rows that change size before its scroll event', async () => {
    const observers = stubResizeObserver();
    show(group, [message({ id: 'a' })]);
    const area = screen.getByTestId('conversation-thread');
    Object.defineProperty(area, 'clientHeight', { configurable: true, value: 300 });
    Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 2000 });
    await frame();
    expect(area.scrollTop).toBe(2000);
    const watching = observers.watcherOf(area)!;
    act(() => watching());

    // The wheel moves the view up; in the same frame rows above get their real height.
    area.scrollTop = 1580;
    Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 2040 });
    act(() => watching());
    expect(area.scrollTop).toBe(1580);
  });

  describe('a long thread', () => {
    const dayOne = new Date(2026, 2, 10, 9, 0).getTime();
    const dayTwo = new Date(2026, 2, 11, 9, 0).getTime();
    // 200 messages on each of two days; each row is estimated at 76 px and a day separator at 36 px.
    const long = Array.from({ length: 400 }, (_, i) =>
      message({ id: `m${i}`, text: `Сообщение ${i}`, createdAt: (i < 200 ? dayOne : dayTwo) + i * 1000 }),
    );
    const rowTop = (i: number) => 36 + i * 76 + (i >= 200 ? 36 : 0);

    let resized: () => void = () => undefined;
    beforeEach(() => {
      const observers = stubResizeObserver();
      resized = () => act(() => observers.fire());
    });

    async function showLong() {
      show(group, long);
      const area = screen.getByTestId('conversation-thread');
      Object.defineProperty(area, 'clientHeight', { configurable: true, value: 600 });
      Object.defineProperty(area, 'scrollHeight', { configurable: true, value: rowTop(400) });
      await frame();
      return area;
    }

    function scrollTo(area: HTMLElement, top: number) {
      area.scrollTop = top;
      fireEvent.scroll(area);
    }

    const drawnKeys = () => Array.from(document.querySelectorAll<HTMLElement>('.conv-item')).map((el) => el.dataset.key);

    it('draws only the rows near the view: the newest at first, the oldest with its day separator after a scroll to the top', async () => {
      const area = await showLong();
      expect(screen.getByText('Сообщение 399')).toBeTruthy();
      expect(screen.queryByText('Сообщение 0')).toBeNull();
      expect(drawnKeys().length).toBeLessThan(60);
      const [above] = Array.from(document.querySelectorAll<HTMLElement>('.conv-thread__spacer'));
      expect(parseFloat(above.style.height)).toBeGreaterThan(20000);

      scrollTo(area, 0);
      expect(screen.getByText('Сообщение 0')).toBeTruthy();
      expect(screen.queryByText('Сообщение 399')).toBeNull();
      expect(drawnKeys()[0]).toBe(`day:2026-3-10`);
      // The rows drawn after the scroll are live: the message menu opens on them.
      fireEvent.contextMenu(screen.getByText('Сообщение 3'));
      expect(screen.getByRole('menu', { name: 'Действия с сообщением' })).toBeTruthy();
    });

    it.each([
      ['inside the first day, far below its separator', 100, dayOne],
      ['inside the second day, its separator long out of the document', 330, dayTwo],
    ])('the floating day label names the day at the top of the view: %s', async (_name, row, day) => {
      const area = await showLong();
      scrollTo(area, rowTop(row));
      expect(document.querySelector('.conv-day-float')?.textContent).toBe(dayLabel(day));
    });

    it('a drawn row above the view that grows pushes the offset down by as much; the row in view stays put', async () => {
      const area = await showLong();
      scrollTo(area, rowTop(250) + 10);
      const first = document.querySelector<HTMLElement>('.conv-item')!.dataset.key!;
      expect(first).toMatch(/^msg:m2[0-4]\d$/);
      const grown = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
        return { height: this.dataset.key === first ? 76 + 124 : 0 } as DOMRect;
      });
      resized();
      grown.mockRestore();
      expect(area.scrollTop).toBe(rowTop(250) + 10 + 124);
    });

    it('a view scrolled up keeps its rows and its offset when a message arrives', async () => {
      const area = await showLong();
      scrollTo(area, rowTop(100));
      const before = drawnKeys();
      act(() =>
        ctx.set({
          thread: {
            dialogKey: dialogKey(group),
            messages: [...long, message({ id: 'new', createdAt: dayTwo + 500_000 })],
            loading: false,
            error: '',
            olderLoading: false,
            reachedStart: false,
            olderError: '',
          },
        }),
      );
      await frame();
      expect(drawnKeys()).toEqual(before);
      expect(area.scrollTop).toBe(rowTop(100));
    });
  });

  it('call buttons are disabled without a call layer and start a call through it', async () => {
    show(direct, []);
    const audio = screen.getByRole('button', { name: 'Аудиозвонок' }) as HTMLButtonElement;
    expect(audio.disabled).toBe(true);
    const startCall = vi.fn();
    act(() => ctx.set({ calls: { canCall: () => true, startCall } }));
    fireEvent.click(screen.getByRole('button', { name: 'Видеозвонок' }));
    expect(startCall).toHaveBeenCalledWith(direct, true);
  });

  it('Ctrl+F opens the search; the counter follows the query; Esc closes it', async () => {
    show(group, [message({ id: 'a', text: 'кот' }), message({ id: 'b', text: 'пёс' })]);
    fireEvent.keyDown(document, { key: 'f', ctrlKey: true });
    const field = screen.getByPlaceholderText('Поиск по сообщениям');
    expect(screen.getByText('Введите текст')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'кот' } });
    expect(screen.getByText('1 совпадение')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Поиск по сообщениям')).toBeNull();
  });

  it('right-click opens the message menu; "Скрыть у себя" removes the message', async () => {
    show(group, [message({ id: 'a', text: 'секрет' }), message({ id: 'b', text: 'видно' })]);
    await frame();
    fireEvent.contextMenu(screen.getByText('секрет'));
    const menu = screen.getByRole('menu', { name: 'Действия с сообщением' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((b) => b.textContent),
    ).toEqual(['Ответить', 'Скопировать', 'Переслать', 'Закрепить', 'Скрыть у себя', 'Удалить у всех']);
    fireEvent.click(within(menu).getByText('Скрыть у себя'));
    expect(screen.queryByText('секрет')).toBeNull();
    expect(screen.getByText('видно')).toBeTruthy();
    expect(screen.queryByRole('menu', { name: 'Действия с сообщением' })).toBeNull();
  });

  it('"Ответить" hands the reply target to the composer; the info tab shows the info panel instead', async () => {
    show(group, [message({ id: 'a', text: 'вопрос' })]);
    await frame();
    fireEvent.contextMenu(screen.getByText('вопрос'));
    fireEvent.click(screen.getByText('Ответить'));
    expect(composerProps.current?.replyTarget).toMatchObject({ id: 'a' });
    fireEvent.click(screen.getByRole('tab', { name: 'Инфо' }));
    expect(screen.getByTestId('info-panel')).toBeTruthy();
    expect(screen.queryByTestId('composer')).toBeNull();
    expect(screen.queryByTestId('conversation-thread')).toBeNull();
  });

  it('the forward dialog lists no secret dialogs and counts the chosen targets', async () => {
    show(group, [message({ id: 'a' })]);
    await frame();
    fireEvent.contextMenu(screen.getByText('Текст a'));
    fireEvent.click(screen.getByText('Переслать'));
    const dialog = screen.getByRole('dialog', { name: 'Переслать сообщение' });
    const entries = within(dialog)
      .getAllByRole('button', { pressed: false })
      .map((b) => b.textContent);
    expect(entries).toEqual(['Оля', 'КомандаГРУППА', 'НовостиКАНАЛ']);
    const send = within(dialog).getByText('Переслать') as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.click(within(dialog).getByText('Новости'));
    expect(within(dialog).getByText('Выбрано')).toBeTruthy();
    expect((within(dialog).getByText('Переслать • 1') as HTMLButtonElement).disabled).toBe(false);
  });

  it('the edit dialog starts with the text and refuses an empty one', async () => {
    show(direct, [message({ id: 'a', mine: true, text: 'было' })]);
    await frame();
    fireEvent.contextMenu(screen.getByText('было'));
    fireEvent.click(screen.getByText('Изменить'));
    const dialog = screen.getByRole('dialog', { name: 'Редактировать сообщение' });
    const field = within(dialog).getByPlaceholderText('Текст сообщения') as HTMLTextAreaElement;
    expect(field.value).toBe('было');
    fireEvent.change(field, { target: { value: '   ' } });
    expect((within(dialog).getByText('Сохранить') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a secret text shows its session chip and state', async () => {
    show(secret, [message({ id: 's', text: 'давно', createdAt: Date.now() - 60_000, secretSessionId: 's-42' })]);
    await frame();
    expect(screen.getByText('давно')).toBeTruthy();
    expect(screen.getByText('SC-042')).toBeTruthy();
    expect(screen.getByText('Decrypted')).toBeTruthy();
  });

  it.each([
    ['an opened secret file downloads under its name', 'blob:qir://app/1', { download: 'план.txt', target: null }],
    ['a server file opens in a new window', 'https://s/план.txt', { download: null, target: '_blank' }],
  ])('%s', async (_name, fileUrl, expected) => {
    show(secret, [message({ id: 'f', kind: 'doc', text: 'план.txt', fileName: 'план.txt', fileUrl, createdAt: Date.now() - 60_000 })]);
    await frame();
    const link = document.querySelector('a.conv-doc') as HTMLAnchorElement;
    expect({ download: link.getAttribute('download'), target: link.getAttribute('target') }).toEqual(expected);
    expect(link.getAttribute('href')).toBe(fileUrl);
  });
});
