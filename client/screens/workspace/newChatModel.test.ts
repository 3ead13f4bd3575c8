import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../core/apiError';
import { HostError } from '../../core/host';
import type { UserSearchResult } from '../../messaging/profile';
import { FAILURE_WORDS } from '../failureText';
import {
  CHANNEL_PICTURE_NOT_SAVED_TEXT,
  createButtonText,
  createNewChatModel,
  GROUP_PICTURE_NOT_SAVED_TEXT,
  resultStatus,
  SEARCH_DELAY_MS,
} from './newChatModel';

afterEach(() => vi.useRealTimers());

const user = (id: string, fields: Partial<UserSearchResult> = {}): UserSearchResult => ({
  id,
  login: `u${id}`,
  id_new: null,
  avatar_url: null,
  has_private_chat: false,
  has_secret_session: false,
  ...fields,
});

function setup() {
  const services = {
    searchUsers: vi.fn(async (_me: string, q: string) => [user(q)]),
    createGroup: vi.fn(async () => ({ id: '900' })),
    createChannel: vi.fn(async () => ({ id: '901' })),
    uploadDialogAvatar: vi.fn(async () => 'https://x/a.png'),
    createObjectUrl: vi.fn((file: Blob) => `blob:${(file as File).name}`),
    revokeObjectUrl: vi.fn(),
  };
  const options = {
    me: '1',
    services,
    openDirect: vi.fn(async () => undefined),
    openSecret: vi.fn(async () => undefined),
    setErrorLine: vi.fn(),
    created: vi.fn(async () => undefined),
  };
  return { model: createNewChatModel(options), services, options };
}

describe('user search', () => {
  it('sends one search 260 ms after the last change', async () => {
    vi.useFakeTimers();
    const { model, services } = setup();
    model.open('direct');
    model.setQuery('an');
    await vi.advanceTimersByTimeAsync(200);
    model.setQuery('ann');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    expect(services.searchUsers).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(services.searchUsers).toHaveBeenCalledTimes(1);
    expect(services.searchUsers).toHaveBeenCalledWith('1', 'ann');
    expect(model.getSnapshot().results.map((r) => r.id)).toEqual(['ann']);
  });

  it.each(['a', '  b  ', ''])('a query %j sends nothing and clears the results', async (query) => {
    vi.useFakeTimers();
    const { model, services } = setup();
    model.open('group');
    model.setQuery('vera');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    model.setQuery(query);
    expect(model.getSnapshot().results).toEqual([]);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(services.searchUsers).toHaveBeenCalledTimes(1);
  });

  it('drops the answer of a query that has since changed; a failed search shows nothing', async () => {
    vi.useFakeTimers();
    const { model, services } = setup();
    let release!: (list: UserSearchResult[]) => void;
    services.searchUsers.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    model.open('direct');
    model.setQuery('old');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    model.setQuery('new');
    release([user('old')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getSnapshot().results).toEqual([]);
    services.searchUsers.mockRejectedValueOnce(new Error('x'));
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(model.getSnapshot().results).toEqual([]);
  });

  it.each([
    [{ has_private_chat: true, has_secret_session: true }, 'обычный чат уже есть · секретный чат уже есть'],
    [{ has_secret_session: true }, 'секретный чат уже есть'],
    [{}, 'Новый пользователь'],
  ])('status line %#', (fields, text) => {
    expect(resultStatus(user('1', fields))).toBe(text);
  });
});

describe('creating', () => {
  it.each([
    [{ kind: 'group' as const, creating: false, memberIds: [] }, 'Создать группу'],
    [{ kind: 'group' as const, creating: false, memberIds: ['2', '3'] }, 'Создать группу • 2'],
    [{ kind: 'channel' as const, creating: false, memberIds: [] }, 'Создать канал'],
    [{ kind: 'group' as const, creating: true, memberIds: [] }, 'Создаём...'],
  ])('button text %#', (state, text) => {
    expect(createButtonText(state)).toBe(text);
  });

  it('creates a group with members and picture, selects it and resets', async () => {
    const { model, services, options } = setup();
    model.open('group');
    model.setName('  Друзья ');
    model.toggleMember('2');
    model.toggleMember('3');
    model.toggleMember('2');
    model.toggleMember('2');
    const first = new File(['a'], 'a.png', { type: 'image/png' });
    const second = new File(['b'], 'b.png', { type: 'image/png' });
    model.choosePicture(first);
    model.choosePicture(second);
    expect(services.revokeObjectUrl).toHaveBeenCalledWith('blob:a.png');
    await model.create();
    expect(services.createGroup).toHaveBeenCalledWith('1', '  Друзья ', '', ['3', '2']);
    expect(services.uploadDialogAvatar).toHaveBeenCalledWith('1', '900', second);
    expect(options.created).toHaveBeenCalledWith('900', 'group');
    expect(model.getSnapshot()).toMatchObject({ kind: null, name: '', memberIds: [], pictureUrl: null, creating: false });
    expect(services.revokeObjectUrl).toHaveBeenCalledWith('blob:b.png');
  });

  it.each([
    ['group' as const, GROUP_PICTURE_NOT_SAVED_TEXT, '900'],
    ['channel' as const, CHANNEL_PICTURE_NOT_SAVED_TEXT, '901'],
  ])('a %s whose picture fails is created once: the dialog closes on it and says the picture was not saved', async (kind, text, id) => {
    const { model, services, options } = setup();
    services.uploadDialogAvatar.mockRejectedValue(new ApiError('upload_http_500', { status: 500 }));
    model.open(kind);
    model.setName('Новый');
    model.choosePicture(new File(['a'], 'a.png', { type: 'image/png' }));
    await model.create();
    expect(options.created).toHaveBeenCalledWith(id, kind);
    expect(options.setErrorLine).toHaveBeenLastCalledWith(text);
    expect(model.getSnapshot()).toMatchObject({ kind: null, name: '', pictureUrl: null, creating: false });
    // Pressing create again has nothing to create: the dialog is closed.
    await model.create();
    expect(services.createGroup.mock.calls.length + services.createChannel.mock.calls.length).toBe(1);
  });

  it('a created chat whose list reload fails still closes the dialog and is not created again', async () => {
    const { model, services, options } = setup();
    options.created.mockRejectedValue(new Error('list_http_500'));
    model.open('group');
    model.setName('Группа');
    await model.create();
    await model.create();
    expect(services.createGroup).toHaveBeenCalledTimes(1);
    expect(model.getSnapshot()).toMatchObject({ kind: null, creating: false });
    expect(options.setErrorLine).not.toHaveBeenCalled();
  });

  it('a failure keeps the dialog and its fields and reports the text', async () => {
    const { model, services, options } = setup();
    services.createChannel.mockRejectedValue(new Error(''));
    model.open('channel');
    await model.create();
    expect(options.setErrorLine).toHaveBeenCalledWith('Введите название канала.');
    model.setName('Канал');
    await model.create();
    expect(options.setErrorLine).toHaveBeenLastCalledWith('Не удалось создать чат.');
    expect(model.getSnapshot()).toMatchObject({ kind: 'channel', name: 'Канал', creating: false });
  });

  it('open failures use the fixed texts', async () => {
    const { model, options } = setup();
    options.openDirect.mockRejectedValue(new Error(''));
    options.openSecret.mockRejectedValue('nope');
    model.open('direct');
    await model.openDirect('2');
    expect(options.setErrorLine).toHaveBeenLastCalledWith('Не удалось открыть чат.');
    await model.openSecret('2');
    expect(options.setErrorLine).toHaveBeenLastCalledWith('Не удалось открыть секретный чат.');
  });

  // What each operation shows for a failure: a Russian text as it stands, a known server word through
  // its text, a transport error (the host's or an English message) only the operation's fallback.
  const transport = new ApiError('error sending request for url (https://x/api/dialogs/create)');
  const operations = [
    ['create', 'Не удалось создать чат.'],
    ['openDirect', 'Не удалось открыть чат.'],
    ['openSecret', 'Не удалось открыть секретный чат.'],
  ] as const;
  it.each(
    operations.flatMap(([operation, fallback]) => [
      [operation, transport, fallback],
      [operation, new HostError('connection refused'), fallback],
      [operation, new Error('rate_limited'), FAILURE_WORDS.rate_limited],
      [operation, new Error('Личный чат не удалось открыть.'), 'Личный чат не удалось открыть.'],
    ]),
  )('%s failing with %s shows %s', async (operation, failure, shown) => {
    const { model, services, options } = setup();
    services.createGroup.mockRejectedValue(failure);
    options.openDirect.mockRejectedValue(failure);
    options.openSecret.mockRejectedValue(failure);
    model.open('group');
    model.setName('Группа');
    await (operation === 'create' ? model.create() : model[operation]('2'));
    expect(options.setErrorLine).toHaveBeenLastCalledWith(shown);
  });
});
