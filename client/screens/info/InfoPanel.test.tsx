import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DialogInfo } from '../../messaging/dialogInfo';
import type { ChatMessage } from '../../messaging/messages';
import { deferred } from '../../testing/deferred';
import { makeMessage } from '../../testing/messageFixtures';
import { fakeDialog, fakePaneContext } from '../workspace/testing/fakePaneContext';
import { InfoPanel } from './InfoPanel';
import { makeInfo, makeLink, makeMember } from './testing/infoFixtures';

const ops = vi.hoisted(() => ({ loadDialogInfo: vi.fn(), listInviteLinks: vi.fn(), createInviteLink: vi.fn() }));
vi.mock('../../messaging/dialogManagement', async (original) => ({
  ...(await original<typeof import('../../messaging/dialogManagement')>()),
  loadDialogInfo: ops.loadDialogInfo,
  listInviteLinks: ops.listInviteLinks,
  createInviteLink: ops.createInviteLink,
}));

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => ops.loadDialogInfo.mockReset());
afterEach(cleanup);

describe('info panel of a group', () => {
  const group = fakeDialog({ id: '3', kind: 'group', title: 'Клуб' });

  it('shows only the loading line, then the head, facts and members with their roles', async () => {
    const answer = deferred<DialogInfo>();
    ops.loadDialogInfo.mockReturnValueOnce(answer.promise);
    const context = fakePaneContext({ dialogs: [group], tab: 'info' });
    render(<InfoPanel dialog={group} context={context} messages={[]} />);
    expect(screen.getByText('Загружаем информацию...')).toBeTruthy();
    expect(screen.queryByText('Тип')).toBeNull();

    answer.resolve(
      makeInfo(group, {
        title: 'Клуб любителей',
        members: [makeMember('1', { name: 'Я', role: 'owner' }), makeMember('9', { name: 'Борис' })],
      }),
    );
    await flush();
    expect(screen.getByTestId('info-title').textContent).toBe('Клуб любителей');
    expect(screen.getByText('Группа • 2 участника')).toBeTruthy();
    expect(screen.getByText('2 участника')).toBeTruthy();
    // The own entry is no button; the other member opens the role dialog with viewer chosen.
    expect(screen.getByText('Я', { selector: '.info-member__name' }).closest('button')).toBeNull();
    expect(screen.getByText('Владелец')).toBeTruthy();
    fireEvent.click(screen.getByText('Борис', { selector: '.info-member__name' }));
    const roleDialog = screen.getByTestId('info-role');
    const select = within(roleDialog).getByRole('combobox') as HTMLSelectElement;
    expect(select.value).toBe('viewer');
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual([
      'Администратор',
      'Модератор',
      'Редактор',
      'Участник',
      'Читатель',
    ]);
  });

  it("the owner's row is fixed for an admin; a channel's viewers read «Подписчик»", async () => {
    const channel = fakeDialog({ id: '5', kind: 'channel', title: 'Новости' });
    ops.loadDialogInfo.mockResolvedValueOnce(
      makeInfo(channel, {
        members: [
          makeMember('1', { name: 'Я', role: 'admin' }),
          makeMember('2', { name: 'Хозяин', role: 'owner' }),
          makeMember('9', { name: 'Борис', role: 'viewer' }),
        ],
      }),
    );
    const context = fakePaneContext({ dialogs: [channel], tab: 'info' });
    render(<InfoPanel dialog={channel} context={context} messages={[]} />);
    await flush();
    expect(screen.getByText('Хозяин', { selector: '.info-member__name' }).closest('button')).toBeNull();
    expect(screen.getByText('Подписчик')).toBeTruthy();
    fireEvent.click(screen.getByText('Борис', { selector: '.info-member__name' }));
    const select = within(screen.getByTestId('info-role')).getByRole('combobox') as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe('Подписчик');
  });

  it('after a failed load the settings dialog offers «Повторить», which loads and fills the form', async () => {
    ops.loadDialogInfo.mockRejectedValueOnce(new Error('')).mockResolvedValueOnce(makeInfo(group, { title: 'Клуб с сервера' }));
    const context = fakePaneContext({ dialogs: [group], tab: 'info' });
    render(<InfoPanel dialog={group} context={context} messages={[]} />);
    await flush();
    fireEvent.click(screen.getAllByText('Управление')[0]);
    const settings = screen.getByTestId('info-settings');
    expect(within(settings).getByRole('alert').textContent).toContain('Не удалось загрузить информацию о чате.');
    expect((within(settings).getByRole('textbox', { name: 'Название группы' }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(within(settings).getByRole('button', { name: 'Повторить' }));
    await flush();
    expect(within(settings).queryByRole('alert')).toBeNull();
    const title = within(settings).getByRole('textbox', { name: 'Название группы' }) as HTMLInputElement;
    expect(title.value).toBe('Клуб с сервера');
    expect(title.disabled).toBe(false);
  });

  it("a second group never shows the first one's title while its own loads", async () => {
    const other = fakeDialog({ id: '4', kind: 'group', title: 'Второй' });
    const second = deferred<DialogInfo>();
    ops.loadDialogInfo.mockResolvedValueOnce(
      makeInfo(group, { title: 'Первый', members: [makeMember('5', { name: 'A', role: 'owner' })] }),
    );
    ops.loadDialogInfo.mockReturnValueOnce(second.promise);
    const context = fakePaneContext({ dialogs: [group, other], tab: 'info' });
    const view = render(<InfoPanel dialog={group} context={context} messages={[]} />);
    await flush();
    expect(screen.getByTestId('info-title').textContent).toBe('Первый');
    view.rerender(<InfoPanel dialog={other} context={context} messages={[]} />);
    expect(screen.getByTestId('info-title').textContent).toBe('Второй');
    expect(screen.queryByText('Первый')).toBeNull();
    expect(screen.getByText('Загружаем информацию...')).toBeTruthy();
  });

  it('offers invite links only to those allowed, and exports the visible messages', async () => {
    ops.loadDialogInfo.mockResolvedValue(makeInfo(group, { members: [makeMember('1', { name: 'Я', role: 'member' })] }));
    const context = fakePaneContext({ dialogs: [group], tab: 'info' });
    const messages = [makeMessage({ id: 'a', text: 'hi http://x.ru' }), makeMessage({ id: 'b', text: 'yo' })];
    render(<InfoPanel dialog={group} context={context} messages={messages} />);
    await flush();
    expect(screen.getByText('Ссылки').previousSibling?.textContent).toBe('1');
    fireEvent.click(screen.getByRole('button', { name: 'Ещё' }));
    const menu = screen.getByRole('menu');
    expect(within(menu).queryByText('Invite links')).toBeNull();
    fireEvent.click(within(menu).getByText('Экспорт истории чата'));
    expect(screen.queryByRole('menu')).toBeNull();
    const [text, label] = vi.mocked(context.copyWithLabel).mock.calls[0];
    expect(label).toBe('История чата');
    expect((JSON.parse(text) as ChatMessage[]).map((m) => m.id)).toEqual(['a', 'b']);
  });
});

describe('invite links of a group', () => {
  it('an owner creates an approval link from the Ещё menu; it is listed and copied', async () => {
    const group = fakeDialog({ id: '3', kind: 'group', title: 'Клуб' });
    ops.loadDialogInfo.mockResolvedValue(makeInfo(group, { members: [makeMember('1', { name: 'Я', role: 'owner' })] }));
    ops.listInviteLinks.mockResolvedValue([]);
    ops.createInviteLink.mockResolvedValue(
      makeLink('5', { url: 'https://srv/invite/t', token: 't', type: 'approval', requires_approval: true, discussion_ttl_sec: 3600 }),
    );
    const context = fakePaneContext({ dialogs: [group], tab: 'info' });
    render(<InfoPanel dialog={group} context={context} messages={[]} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Ещё' }));
    fireEvent.click(within(screen.getByRole('menu')).getByText('Invite links'));
    await flush();
    expect(screen.getByText('Invite links пока нет.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'С заявкой' }));
    await flush();
    expect(ops.createInviteLink).toHaveBeenCalledWith('1', '3', 'approval');
    expect(screen.getByTestId('invite-link').textContent).toContain('0 использ. • заявка');
    expect(context.copyWithLabel).toHaveBeenCalledWith('https://srv/invite/t', 'Invite link');
  });
});

describe('info panel of a direct dialog', () => {
  it('loads nothing, shows the private facts, and closes to the chat tab', () => {
    const direct = fakeDialog({ id: '8', kind: 'direct', title: 'Вера' });
    const context = fakePaneContext({ dialogs: [direct], tab: 'info' });
    render(<InfoPanel dialog={direct} context={context} messages={[]} />);
    expect(ops.loadDialogInfo).not.toHaveBeenCalled();
    expect(screen.getByText('был(а) недавно')).toBeTruthy();
    expect(screen.getByText('Диалог')).toBeTruthy();
    expect(screen.getByText('Приватный')).toBeTruthy();
    expect(screen.queryByText('Звонок')).toBeNull();
    fireEvent.click(screen.getByText('Звук'));
    expect(context.setMark).toHaveBeenCalledWith('mute', direct, true);
    fireEvent.click(screen.getByText('Чат'));
    expect(context.setTab).toHaveBeenCalledWith('chat');
  });
});
