import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../core/apiError';
import { HostError } from '../../core/host';
import type { DialogInfo, InviteLink } from '../../messaging/dialogInfo';
import type { Dialog } from '../../messaging/dialogs';
import { deferred } from '../../testing/deferred';
import { makeMessage } from '../../testing/messageFixtures';
import { makeDialog } from '../../testing/testFixtures';
import { inviteUsage } from './infoLabels';
import { createInfoModel } from './infoModel';
import type { InfoServices } from './infoTypes';
import { canSaveSettings, visibleInfo } from './panelState';
import { makeInfo, makeJoinRequest, makeLink, makeMember } from './testing/infoFixtures';

const ME = '7';

const dialog = (partial: Partial<Dialog> = {}): Dialog => makeDialog({ kind: 'group', title: 'Группа', ...partial });

function setup(over: Partial<InfoServices> = {}) {
  const services: InfoServices = {
    me: ME,
    loadDialogInfo: vi.fn(async (d: Dialog) => makeInfo(d, { members: [makeMember(ME, { role: 'owner' })] })),
    updateDialogMeta: vi.fn(async (d: Dialog, fields) => makeInfo(d, { ...fields, title: fields.title ?? '' })),
    uploadDialogAvatar: vi.fn(async () => 'https://srv/avatars/new.png'),
    listInviteLinks: vi.fn(async () => [makeLink('a')]),
    createInviteLink: vi.fn(async (_id: string, type) => makeLink('n', { type, requires_approval: type === 'approval' })),
    deleteInviteLink: vi.fn(async () => undefined),
    listJoinRequests: vi.fn(async () => []),
    answerJoinRequest: vi.fn(async () => undefined),
    setMemberRole: vi.fn(async () => undefined),
    removeMember: vi.fn(async () => undefined),
    ensureSecretSession: vi.fn(async () => ({})),
    deleteDialog: vi.fn(async () => undefined),
    reloadThread: vi.fn(async () => undefined),
    reloadList: vi.fn(async () => undefined),
    removeDialog: vi.fn(),
    patchDialog: vi.fn(),
    copyWithLabel: vi.fn(),
    setNotice: vi.fn(),
    setErrorLine: vi.fn(),
    isMuted: vi.fn(() => false),
    setMuted: vi.fn(),
    isBlocked: vi.fn(() => false),
    setBlocked: vi.fn(),
    blockDirectChat: vi.fn(async () => undefined),
    directChatWith: vi.fn(async () => '55'),
    confirm: vi.fn(() => true),
    ...over,
  };
  const model = createInfoModel(services);
  return { model, services, s: () => model.getSnapshot() };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('export', () => {
  it('copies all of fewer messages with the label "История чата"', () => {
    const m = setup();
    m.model.setDialog(dialog({ kind: 'direct' }));
    const messages = Array.from({ length: 7 }, (_, i) => makeMessage({ id: String(i) }));
    m.model.exportHistory(messages);
    const [text, label] = vi.mocked(m.services.copyWithLabel).mock.calls[0];
    expect(JSON.parse(text)).toHaveLength(7);
    expect(label).toBe('История чата');
  });
});

describe('information loads', () => {
  it('loads nothing for direct and secret dialogs', () => {
    const m = setup();
    m.model.setDialog(dialog({ kind: 'direct' }));
    m.model.setDialog(dialog({ kind: 'secret', id: '9' }));
    expect(m.services.loadDialogInfo).not.toHaveBeenCalled();
    expect(visibleInfo(m.s())).toBeNull();
  });

  it('group B opened right after A never shows A, whichever answer comes last', async () => {
    const a = dialog({ id: '1', title: 'A' });
    const b = dialog({ id: '2', title: 'B' });
    const answers = { '1': deferred<DialogInfo>(), '2': deferred<DialogInfo>() };
    const m = setup({ loadDialogInfo: vi.fn((d: Dialog) => answers[d.id as '1' | '2'].promise) });
    m.model.setDialog(a);
    m.model.setDialog(b);
    expect(m.s().loading).toBe(true);
    answers['2'].resolve(makeInfo(b, { title: 'B title', description: 'B text', members: [makeMember(ME, { role: 'owner' })] }));
    await flush();
    answers['1'].resolve(makeInfo(a, { title: 'A title', description: 'A text', members: [makeMember('5')] }));
    await flush();
    expect(visibleInfo(m.s())?.title).toBe('B title');
    expect(m.s().form).toMatchObject({ title: 'B title', description: 'B text' });
    expect(m.s().loading).toBe(false);
  });

  it('while B loads the settings form holds no values of A and cannot be saved', async () => {
    const a = dialog({ id: '1', title: 'A' });
    const b = dialog({ id: '2', title: 'B' });
    const pending = deferred<DialogInfo>();
    const m = setup({
      loadDialogInfo: vi.fn(async (d: Dialog) =>
        d.id === '1' ? makeInfo(a, { title: 'A', description: 'secret of A' }) : pending.promise,
      ),
    });
    m.model.setDialog(a);
    await flush();
    expect(m.s().form.description).toBe('secret of A');
    m.model.setDialog(b);
    m.model.openSettings();
    expect(m.s().form).toMatchObject({ title: '', description: '' });
    expect(visibleInfo(m.s())).toBeNull();
    m.model.editForm({ title: 'typed' });
    expect(canSaveSettings(m.s())).toBe(false);
    await m.model.saveSettings();
    expect(m.services.updateDialogMeta).not.toHaveBeenCalled();
  });

  it('a failed load sets the error text or the fallback and shows no information', async () => {
    const m = setup({ loadDialogInfo: vi.fn(async () => Promise.reject(new Error(''))) });
    m.model.setDialog(dialog());
    await flush();
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Не удалось загрузить информацию о чате.');
    expect(m.s()).toMatchObject({ loading: false, info: null });
  });

  it('a failed load marks the failure until a retry loads the information and fills the form', async () => {
    const answers = [deferred<DialogInfo>(), deferred<DialogInfo>()];
    let call = 0;
    const m = setup({ loadDialogInfo: vi.fn(() => answers[call++].promise) });
    const d = dialog();
    m.model.setDialog(d);
    m.model.openSettings();
    answers[0].reject(new Error(''));
    await flush();
    expect(m.s()).toMatchObject({ loadFailed: true, loading: false, formKey: null, settingsOpen: true });
    const retry = m.model.load();
    expect(m.s()).toMatchObject({ loadFailed: false, loading: true });
    answers[1].resolve(makeInfo(d, { title: 'Из сервера' }));
    await retry;
    expect(m.s()).toMatchObject({ loadFailed: false, loading: false, formKey: 'group:1', form: { title: 'Из сервера' } });
  });

  it('a changed record of the same dialog does not load again', async () => {
    const m = setup();
    m.model.setDialog(dialog());
    await flush();
    m.model.setDialog(dialog({ title: 'renamed' }));
    expect(m.services.loadDialogInfo).toHaveBeenCalledTimes(1);
    expect(m.s().dialog?.title).toBe('renamed');
  });
});

describe('settings dialog', () => {
  it('cannot save a title of spaces', async () => {
    const m = setup();
    m.model.setDialog(dialog());
    await flush();
    m.model.openSettings();
    m.model.editForm({ title: '   ' });
    expect(canSaveSettings(m.s())).toBe(false);
  });

  it('saving keeps members and recommendations and patches the list row', async () => {
    const d = dialog({ avatarUrl: 'https://srv/old.png' });
    const members = [makeMember(ME, { role: 'owner' }), makeMember('9')];
    const recommended = [{ id: '4', title: 'R', avatar_url: null, public_slug: null }];
    const m = setup({ loadDialogInfo: vi.fn(async () => makeInfo(d, { members, group_recommendations: recommended })) });
    m.model.setDialog(d);
    await flush();
    m.model.openSettings();
    m.model.editForm({ title: 'Новое имя', is_public: true });
    await m.model.saveSettings();
    expect(m.services.updateDialogMeta).toHaveBeenCalledWith(d, expect.objectContaining({ title: 'Новое имя', is_public: true }));
    expect(visibleInfo(m.s())).toMatchObject({ title: 'Новое имя', is_public: true, members, group_recommendations: recommended });
    expect(m.services.patchDialog).toHaveBeenCalledWith('group:1', { title: 'Новое имя' });
    expect(m.s().settingsOpen).toBe(false);
  });

  it('a failed save keeps the dialog open with the typed values', async () => {
    const m = setup({ updateDialogMeta: vi.fn(async () => Promise.reject(new ApiError('forbidden', { status: 403 }))) });
    m.model.setDialog(dialog());
    await flush();
    m.model.openSettings();
    m.model.editForm({ description: 'typed' });
    await m.model.saveSettings();
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Недостаточно прав.');
    expect(m.s()).toMatchObject({ settingsOpen: true, saving: false, form: { description: 'typed' } });
  });

  it('an uploaded picture goes to the information and the list row at once', async () => {
    const m = setup();
    m.model.setDialog(dialog());
    await flush();
    await m.model.uploadAvatar(new Blob(['x']));
    expect(visibleInfo(m.s())?.avatar_url).toBe('https://srv/avatars/new.png');
    expect(m.services.patchDialog).toHaveBeenCalledWith('group:1', { avatarUrl: 'https://srv/avatars/new.png' });
    expect(m.services.setNotice).toHaveBeenCalledWith('Аватар чата обновлён');
  });
});

describe('invite links and join requests', () => {
  it('a new approval link is listed first and its address copied', async () => {
    const m = setup();
    m.model.setDialog(dialog());
    await m.model.openLinks();
    await m.model.createLink('approval');
    expect(m.s().links.map((l) => l.id)).toEqual(['n', 'a']);
    expect(inviteUsage(m.s().links[0])).toBe('0 использ. • заявка');
    expect(m.services.copyWithLabel).toHaveBeenCalledWith('https://q/n', 'Invite link');
  });

  it('a failed deletion keeps the row', async () => {
    const m = setup({ deleteInviteLink: vi.fn(async () => Promise.reject(new Error(''))) });
    m.model.setDialog(dialog());
    await m.model.openLinks();
    await m.model.deleteLink(m.s().links[0]);
    expect(m.s().links).toHaveLength(1);
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Не удалось удалить invite link.');
  });

  it('links of a dialog left while they load are dropped', async () => {
    const pending = deferred<InviteLink[]>();
    const m = setup({ listInviteLinks: vi.fn(() => pending.promise) });
    m.model.setDialog(dialog({ id: '1' }));
    const opening = m.model.openLinks();
    m.model.setDialog(dialog({ id: '2' }));
    pending.resolve([makeLink('old')]);
    await opening;
    expect(m.s()).toMatchObject({ links: [], linksOpen: false, linksLoading: false });
  });

  it.each([
    ['create', (m: ReturnType<typeof setup>) => m.model.createLink('permanent'), 'createInviteLink'],
    ['delete', (m: ReturnType<typeof setup>) => m.model.deleteLink(m.s().links[0]), 'deleteInviteLink'],
  ] as const)('a double %s of a link makes one request, its buttons disabled meanwhile', async (_name, run, service) => {
    const answer = deferred<never>();
    const m = setup({ [service]: vi.fn(() => answer.promise) });
    m.model.setDialog(dialog());
    await m.model.openLinks();
    const first = run(m);
    const second = run(m);
    expect(m.s().pending).toHaveLength(1);
    answer.reject(new Error(''));
    await Promise.all([first, second]);
    expect(m.services[service]).toHaveBeenCalledTimes(1);
    expect(m.s().pending).toEqual([]);
  });

  it('approve then reject of one request sends only the approval; another request stays free', async () => {
    const answer = deferred<undefined>();
    const [r1, r2] = [makeJoinRequest('r1'), makeJoinRequest('r2')];
    const m = setup({ listJoinRequests: vi.fn(async () => [r1, r2]), answerJoinRequest: vi.fn(() => answer.promise) });
    m.model.setDialog(dialog());
    await m.model.openRequests();
    const approving = m.model.answerRequest(r1, 'approve');
    await m.model.answerRequest(r1, 'reject');
    void m.model.answerRequest(r2, 'reject');
    expect(vi.mocked(m.services.answerJoinRequest).mock.calls).toEqual([
      ['1', 'r1', 'approve'],
      ['1', 'r2', 'reject'],
    ]);
    answer.resolve(undefined);
    await approving;
    await flush();
    expect(m.s().requests).toEqual([]);
  });

  it('an answered request leaves the list', async () => {
    const request = makeJoinRequest('r1');
    const m = setup({ listJoinRequests: vi.fn(async () => [request]) });
    m.model.setDialog(dialog());
    await m.model.openRequests();
    await m.model.answerRequest(request, 'approve');
    expect(m.services.answerJoinRequest).toHaveBeenCalledWith('1', 'r1', 'approve');
    expect(m.s().requests).toEqual([]);
  });
});

describe('member role dialog', () => {
  async function withMembers(over: Partial<InfoServices> = {}) {
    const target = makeMember('9');
    const m = setup({
      loadDialogInfo: vi.fn(async (d: Dialog) => makeInfo(d, { members: [makeMember(ME, { role: 'admin' }), target] })),
      ...over,
    });
    m.model.setDialog(dialog());
    await flush();
    return { ...m, target };
  }

  it('saving without a change sets viewer for a member without a role', async () => {
    const m = await withMembers();
    m.model.openMember(m.target);
    expect(m.s().roleMember?.role).toBe('viewer');
    await m.model.saveRole();
    expect(m.services.setMemberRole).toHaveBeenCalledWith('1', '9', 'viewer');
    expect(visibleInfo(m.s())?.members[1].role).toBe('viewer');
    expect(m.s().roleMember).toBeNull();
  });

  it('the owner opens nothing, and a chosen copy with the owner id is never demoted', async () => {
    const owner = makeMember('9', { role: 'owner' });
    const m = setup({
      loadDialogInfo: vi.fn(async (d: Dialog) => makeInfo(d, { members: [makeMember(ME, { role: 'admin' }), owner] })),
    });
    m.model.setDialog(dialog());
    await flush();
    m.model.openMember(owner);
    expect(m.s().roleMember).toBeNull();
    // A copy of the owner's entry with another role opens nothing either: the listed entry decides.
    m.model.openMember(makeMember('9', { role: 'member' }));
    expect(m.s().roleMember).toBeNull();
    await m.model.saveRole();
    expect(m.services.setMemberRole).not.toHaveBeenCalled();
  });

  it('the own entry and users without the right open nothing', async () => {
    const m = await withMembers();
    m.model.openMember(makeMember(ME, { role: 'admin' }));
    expect(m.s().roleMember).toBeNull();
    const n = setup({
      loadDialogInfo: vi.fn(async (d: Dialog) => makeInfo(d, { members: [makeMember(ME, { role: 'member' }), makeMember('9')] })),
    });
    n.model.setDialog(dialog());
    await flush();
    n.model.openMember(makeMember('9'));
    expect(n.s().roleMember).toBeNull();
  });

  it('declining the removal leaves member and dialog as they were', async () => {
    const m = await withMembers({ confirm: vi.fn(() => false) });
    m.model.openMember(m.target);
    await m.model.removeChosenMember();
    expect(m.services.confirm).toHaveBeenCalledWith('Удалить user9 из чата?');
    expect(m.services.removeMember).not.toHaveBeenCalled();
    expect(m.s().roleMember?.id).toBe('9');
    expect(visibleInfo(m.s())?.members).toHaveLength(2);
  });

  it.each([
    ['left ticked', null, true],
    ['unticked', false, false],
  ])('a removal with «Запретить вход по ссылке» %s asks the server to bar the links: %s', async (_case, tick, expected) => {
    const m = await withMembers();
    m.model.openMember(m.target);
    expect(m.s().banFromLinks).toBe(true);
    if (tick !== null) m.model.setBanFromLinks(tick);
    await m.model.removeChosenMember();
    expect(m.services.removeMember).toHaveBeenCalledWith(expect.any(String), '9', expected);
  });

  it('a confirmed removal drops the member; a failure keeps the dialog open', async () => {
    const m = await withMembers();
    m.model.openMember(m.target);
    await m.model.removeChosenMember();
    expect(visibleInfo(m.s())?.members.map((x) => x.id)).toEqual([ME]);
    expect(m.s().roleMember).toBeNull();

    const f = await withMembers({ setMemberRole: vi.fn(async () => Promise.reject(new Error(''))) });
    f.model.openMember(f.target);
    f.model.chooseRole('admin');
    await f.model.saveRole();
    expect(f.services.setErrorLine).toHaveBeenCalledWith('Не удалось сохранить роль.');
    expect(f.s()).toMatchObject({ roleMember: { id: '9', role: 'admin' }, memberBusy: false });
    expect(visibleInfo(f.s())?.members[1].role).toBeNull();
  });
});

describe('block from the panel', () => {
  it.each([
    ['a direct dialog blocks its own chat', dialog({ kind: 'direct', id: '12', title: 'Вера' }), '12', false],
    ['a secret dialog blocks the direct chat with its peer', dialog({ kind: 'secret', id: '9', members: '' }), '55', true],
  ])('%s on the server, then marks it', async (_name, d, chatId, throughPeer) => {
    const m = setup();
    m.model.setDialog(d);
    await m.model.toggleBlock();
    expect(m.services.confirm).toHaveBeenCalledWith(`Заблокировать ${d.title}?`);
    if (throughPeer) expect(m.services.directChatWith).toHaveBeenCalledWith('9');
    else expect(m.services.directChatWith).not.toHaveBeenCalled();
    expect(m.services.blockDirectChat).toHaveBeenCalledWith(chatId, true);
    expect(m.services.setBlocked).toHaveBeenCalledWith(d, true);
    expect(m.services.setMuted).not.toHaveBeenCalled();
    expect(m.services.setNotice).toHaveBeenCalledWith('Контакт заблокирован');
  });

  it('unblocking asks nothing and lifts the server block', async () => {
    const m = setup({ isBlocked: vi.fn(() => true) });
    const d = dialog({ kind: 'direct', id: '12' });
    m.model.setDialog(d);
    await m.model.toggleBlock();
    expect(m.services.confirm).not.toHaveBeenCalled();
    expect(m.services.blockDirectChat).toHaveBeenCalledWith('12', false);
    expect(m.services.setBlocked).toHaveBeenCalledWith(d, false);
  });

  it('a refused block leaves the mark, reports, and a declined question sends nothing', async () => {
    const m = setup({ blockDirectChat: vi.fn(async () => Promise.reject(new Error(''))) });
    m.model.setDialog(dialog({ kind: 'direct', id: '12' }));
    await m.model.toggleBlock();
    expect(m.services.setBlocked).not.toHaveBeenCalled();
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Не удалось заблокировать контакт.');
    const n = setup({ confirm: vi.fn(() => false) });
    n.model.setDialog(dialog({ kind: 'direct', id: '12' }));
    await n.model.toggleBlock();
    expect(n.services.blockDirectChat).not.toHaveBeenCalled();
  });

  it('a double press while the block runs sends one request', async () => {
    const answer = deferred<undefined>();
    const m = setup({ blockDirectChat: vi.fn(() => answer.promise) });
    m.model.setDialog(dialog({ kind: 'direct', id: '12' }));
    const first = m.model.toggleBlock();
    await m.model.toggleBlock();
    answer.resolve(undefined);
    await first;
    expect(m.services.blockDirectChat).toHaveBeenCalledTimes(1);
  });
});

describe('secret dialog actions', () => {
  const secret = dialog({ kind: 'secret', id: '9', members: '' });

  it('refresh opens the session with the peer, reloads the thread, then tells', async () => {
    const m = setup();
    m.model.setDialog(secret);
    await m.model.refreshSecretSession();
    expect(m.services.ensureSecretSession).toHaveBeenCalledWith('9');
    expect(m.services.reloadThread).toHaveBeenCalled();
    expect(m.services.setNotice).toHaveBeenCalledWith('Secret-сессия обновлена');
  });

  it('deletion asks first; declining sends nothing', async () => {
    const m = setup({ confirm: vi.fn(() => false) });
    m.model.setDialog(secret);
    await m.model.deleteSecretDialog();
    expect(m.services.confirm).toHaveBeenCalledWith('Удалить secret-чат у обоих пользователей?');
    expect(m.services.deleteDialog).not.toHaveBeenCalled();
  });

  it('a failed deletion keeps the selection and reports', async () => {
    const m = setup({ deleteDialog: vi.fn(async () => Promise.reject(new Error(''))) });
    m.model.setDialog(secret);
    await m.model.deleteSecretDialog();
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Не удалось удалить secret-чат.');
    expect(m.services.removeDialog).not.toHaveBeenCalled();
  });

  it('a deletion reloads the list, clears the selection and tells', async () => {
    const m = setup();
    m.model.setDialog(secret);
    await m.model.deleteSecretDialog();
    expect(m.services.deleteDialog).toHaveBeenCalledWith(secret);
    expect(m.services.reloadList).toHaveBeenCalled();
    expect(m.services.removeDialog).toHaveBeenCalledWith('secret:9');
    expect(m.services.setNotice).toHaveBeenCalledWith('Secret-чат удалён');
  });
});

describe('failures of the management dialogs', () => {
  type Rig = ReturnType<typeof setup>;
  const target = makeMember('9');
  const operations: [string, keyof InfoServices, (m: Rig) => Promise<void>, string][] = [
    ['loading the information', 'loadDialogInfo', (m) => m.model.load(), 'Не удалось загрузить информацию о чате.'],
    [
      'saving the settings',
      'updateDialogMeta',
      async (m) => {
        m.model.openSettings();
        await m.model.saveSettings();
      },
      'Не удалось сохранить настройки чата.',
    ],
    ['uploading the picture', 'uploadDialogAvatar', (m) => m.model.uploadAvatar(new Blob(['x'])), 'Не удалось загрузить аватар чата.'],
    ['loading the links', 'listInviteLinks', (m) => m.model.openLinks(), 'Не удалось загрузить invite links.'],
    ['creating a link', 'createInviteLink', (m) => m.model.createLink('approval'), 'Не удалось создать invite link.'],
    ['deleting a link', 'deleteInviteLink', (m) => m.model.deleteLink(makeLink('a')), 'Не удалось удалить invite link.'],
    ['loading the requests', 'listJoinRequests', (m) => m.model.openRequests(), 'Не удалось загрузить заявки.'],
    [
      'answering a request',
      'answerJoinRequest',
      (m) => m.model.answerRequest(makeJoinRequest('r1'), 'approve'),
      'Не удалось обработать заявку.',
    ],
    [
      'saving a role',
      'setMemberRole',
      async (m) => {
        m.model.openMember(target);
        await m.model.saveRole();
      },
      'Не удалось сохранить роль.',
    ],
    [
      'removing a member',
      'removeMember',
      async (m) => {
        m.model.openMember(target);
        await m.model.removeChosenMember();
      },
      'Не удалось удалить участника.',
    ],
  ];
  // What the error line reads for each failure; null stands for the operation's fallback.
  const failures: [string, unknown, string | null][] = [
    ['the server word forbidden', new ApiError('forbidden', { status: 403 }), 'Недостаточно прав.'],
    ['the server word bad_role', new ApiError('bad_role', { status: 400 }), 'Недостаточно прав.'],
    [
      'a word in the answer only',
      new ApiError('http_403', { status: 403, payload: { error: 'cannot_change_owner' } }),
      'Роль владельца изменить нельзя.',
    ],
    ['a transport error of the host', new HostError('error sending request for url (https://srv/api/chats/1)'), null],
    ['an unknown word', new ApiError('http_500', { status: 500 }), null],
    ['a Russian sentence of the server', new ApiError('Чат заморожен.', { status: 403 }), 'Чат заморожен.'],
  ];

  describe.each(operations)('%s', (_name, service, run, fallback) => {
    it.each(failures)('with %s', async (_failure, failure, shown) => {
      const m = setup({
        loadDialogInfo: vi.fn(async (d: Dialog) => makeInfo(d, { members: [makeMember(ME, { role: 'owner' }), target] })),
        [service]: vi.fn(async () => Promise.reject(failure)),
      });
      m.model.setDialog(dialog());
      await flush();
      await run(m);
      expect(m.services.setErrorLine).toHaveBeenLastCalledWith(shown ?? fallback);
    });
  });
});
