import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../core/apiError';
import { HostError } from '../../core/host';
import type { Profile } from '../../messaging/profile';
import {
  chatEntryLine,
  chatEntryName,
  createProfileModel,
  fieldValueText,
  formatBirthday,
  profileIdText,
  profileKeyText,
  profileLetter,
  profileTitle,
  storiesLine,
  type ProfileServices,
  type ProfileSession,
} from './profileModel';
import { flippedSetting, settingRows } from './settingsRows';

const SESSION: ProfileSession = { userId: '7', login: 'anna', idNew: '1007', key: 'QIR-SESS-KEY' };

function profile(partial: Partial<Profile> = {}): Profile {
  return { avatar_url: '', channels: [], groups: [], ...partial };
}

function setup(over: Partial<ProfileServices> = {}, initial: Profile | null = profile({ first_name: 'Анна', birthday: '1990-03-07' })) {
  let current = initial;
  const services: ProfileServices = {
    session: SESSION,
    profile: () => current,
    patchProfile: vi.fn((patch) => {
      current = { ...(current ?? profile()), ...patch };
    }),
    updateProfileField: vi.fn(async () => undefined),
    uploadProfileAvatar: vi.fn(async () => 'https://srv/avatars/me.png'),
    deleteAccount: vi.fn(async () => undefined),
    setNotice: vi.fn(),
    setErrorLine: vi.fn(),
    confirm: vi.fn(() => true),
    ...over,
  };
  const model = createProfileModel(services);
  return { model, services, s: () => model.getSnapshot(), profile: () => current };
}

describe('birthday display', () => {
  const expected = (y: number, m: number, d: number) =>
    new Date(y, m, d).toLocaleDateString('ru-RU', { day: '2-digit', month: 'short', year: 'numeric' });

  it.each([
    ['1990-03-07', expected(1990, 2, 7)],
    ['1990-3', expected(1990, 2, 1)],
    ['1990', expected(1990, 0, 1)],
    ['not a date', 'not a date'],
    ['', 'Не указана'],
    [null, 'Не указана'],
  ])('%s', (stored, shown) => {
    expect(formatBirthday(stored)).toBe(shown);
  });

  it('7 March 1990 reads with a two-digit day, the short month and the full year', () => {
    expect(formatBirthday('1990-03-07')).toMatch(/^07 мар\.? 1990/);
  });
});

describe('fallbacks to the session', () => {
  it.each([
    [null, { id: '1007', key: 'QIR-SESS-KEY', title: 'anna', letter: 'A' }],
    [profile({ id_new: '55', key_qir: 'QIR-PROF', login: 'bob' }), { id: '55', key: 'QIR-PROF', title: 'bob', letter: 'B' }],
    [profile({ first_name: 'вера', login: 'bob' }), { id: '1007', key: 'QIR-SESS-KEY', title: 'вера', letter: 'В' }],
  ])('profile %#', (p, want) => {
    expect(profileIdText(p, SESSION)).toBe(want.id);
    expect(profileKeyText(p, SESSION)).toBe(want.key);
    expect(profileTitle(p, SESSION)).toBe(want.title);
    expect(profileLetter(p, SESSION)).toBe(want.letter);
  });

  it('without a public number anywhere the user id stands as the ID', () => {
    expect(profileIdText(null, { ...SESSION, idNew: null })).toBe('7');
  });

  it('empty fields read "Не указано"', () => {
    expect(fieldValueText(profile({ first_name: '' }), 'first_name')).toBe('Не указано');
    expect(fieldValueText(null, 'about')).toBe('Не указано');
  });
});

describe('channel and group entries', () => {
  it.each([
    [{ id: 4, name: '' }, 'channel', 'Канал 4', 'Участник'],
    [{ id: 5, is_owner: true, users: 12 }, 'group', 'Группа 5', 'Владелец • 12 участников'],
    [{ id: 6, name: 'Клуб', role: 'admin', is_owner: true }, 'group', 'Клуб', 'Администратор'],
    [{ id: 7, name: 'Лента', role: 'viewer' }, 'channel', 'Лента', 'Подписчик'],
    [{ id: 8, name: 'Чат', role: 'viewer' }, 'group', 'Чат', 'Читатель'],
  ] as const)('%o', (entry, kind, name, line) => {
    expect(chatEntryName(entry, kind)).toBe(name);
    expect(chatEntryLine(entry, kind)).toBe(line);
  });

  it.each([
    [{ has_active_stories: true, stories_count: 3 }, 'У вас 3 активн. истории'],
    [{ has_active_stories: true }, 'У вас 1 активн. истории'],
    [null, 'Открыть свои активные stories и быстрый просмотр истории аккаунта.'],
  ])('stories line %#', (own, text) => {
    expect(storiesLine(own)).toBe(text);
  });
});

describe('editing fields', () => {
  it('opens with the current value and saves the trimmed text into the profile', async () => {
    const m = setup();
    m.model.openEdit('first_name');
    expect(m.s()).toMatchObject({ editing: 'first_name', editValue: 'Анна' });
    m.model.setEditValue('  Мария ');
    const saving = m.model.save();
    expect(m.s().busy).toBe('first_name');
    await saving;
    expect(m.services.updateProfileField).toHaveBeenCalledWith('first_name', 'Мария');
    expect(m.profile()?.first_name).toBe('Мария');
    expect(m.s()).toMatchObject({ editing: null, busy: '' });
  });

  it.each([
    ['first_name', '', ''],
    ['birthday', '   ', null],
  ] as const)('saving an empty %s sends %o', async (field, typed, sent) => {
    const m = setup();
    m.model.openEdit(field);
    m.model.setEditValue(typed);
    await m.model.save();
    expect(m.services.updateProfileField).toHaveBeenCalledWith(field, sent);
    expect(fieldValueText(m.profile(), field)).toBe(field === 'birthday' ? 'Не указана' : 'Не указано');
  });

  it('the birthday is edited as its stored text', () => {
    const m = setup();
    m.model.openEdit('birthday');
    expect(m.s().editValue).toBe('1990-03-07');
  });

  it('a failed save keeps the dialog and the typed text', async () => {
    const m = setup({ updateProfileField: vi.fn(async () => Promise.reject(new Error(''))) });
    m.model.openEdit('about');
    m.model.setEditValue('новый текст');
    await m.model.save();
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Не удалось сохранить профиль.');
    expect(m.s()).toMatchObject({ editing: 'about', editValue: 'новый текст', busy: '' });
    expect(m.profile()?.about).toBeUndefined();
  });

  it('clearing the birthday sends null at once; on failure the dialog stays with the empty value', async () => {
    const ok = setup();
    await ok.model.clearBirthday();
    expect(ok.services.updateProfileField).toHaveBeenCalledWith('birthday', null);
    expect(ok.profile()?.birthday).toBeNull();
    expect(ok.s().editing).toBeNull();

    const failing = setup({ updateProfileField: vi.fn(async () => Promise.reject(new Error('nope'))) });
    await failing.model.clearBirthday();
    expect(failing.s()).toMatchObject({ editing: 'birthday', editValue: '' });
    expect(failing.profile()?.birthday).toBe('1990-03-07');
    await failing.model.save();
    expect(failing.services.updateProfileField).toHaveBeenLastCalledWith('birthday', null);
  });
});

describe('profile picture', () => {
  it('takes the uploaded address and tells', async () => {
    const m = setup();
    await m.model.uploadAvatar(new Blob(['x']));
    expect(m.profile()?.avatar_url).toBe('https://srv/avatars/me.png');
    expect(m.services.setNotice).toHaveBeenCalledWith('Аватар профиля обновлён');
  });

  it('a failed upload leaves the picture and reports the fallback for a technical word', async () => {
    const m = setup({ uploadProfileAvatar: vi.fn(async () => Promise.reject(new Error('profile_avatar_http_500'))) });
    await m.model.uploadAvatar(new Blob(['x']));
    expect(m.profile()?.avatar_url).toBe('');
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Не удалось загрузить аватар профиля.');
    expect(m.s().busy).toBe('');
  });
});

describe('account deletion', () => {
  it('without any key reports and asks nothing', async () => {
    const m = setup({ session: { ...SESSION, key: null } }, profile({ key_qir: '  ' }));
    await m.model.deleteAccount();
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Для удаления нужен ключ QIR.');
    expect(m.services.confirm).not.toHaveBeenCalled();
    expect(m.services.deleteAccount).not.toHaveBeenCalled();
  });

  it('declining the question changes nothing', async () => {
    const m = setup({ confirm: vi.fn(() => false) });
    await m.model.deleteAccount();
    expect(m.services.confirm).toHaveBeenCalledWith('Удалить аккаунт без возможности восстановления?');
    expect(m.services.deleteAccount).not.toHaveBeenCalled();
  });

  it('deletes with the profile key before the session key', async () => {
    const m = setup({}, profile({ key_qir: ' QIR-PROF ' }));
    const deleting = m.model.deleteAccount();
    expect(m.s().busy).toBe('delete');
    await deleting;
    expect(m.services.deleteAccount).toHaveBeenCalledWith('QIR-PROF');
  });

  it('a failure reports with the fallback and clears the busy marker', async () => {
    const m = setup({ deleteAccount: vi.fn(async () => Promise.reject(new Error(''))) });
    await m.model.deleteAccount();
    expect(m.services.deleteAccount).toHaveBeenCalledWith('QIR-SESS-KEY');
    expect(m.services.setErrorLine).toHaveBeenCalledWith('Не удалось удалить аккаунт.');
    expect(m.s().busy).toBe('');
  });
});

describe('failures of the profile', () => {
  type Rig = ReturnType<typeof setup>;
  const operations: [string, keyof ProfileServices, (m: Rig) => Promise<void>, string][] = [
    [
      'saving a field',
      'updateProfileField',
      async (m) => {
        m.model.openEdit('birthday');
        m.model.setEditValue('2990-01-01');
        await m.model.save();
      },
      'Не удалось сохранить профиль.',
    ],
    ['uploading the picture', 'uploadProfileAvatar', (m) => m.model.uploadAvatar(new Blob(['x'])), 'Не удалось загрузить аватар профиля.'],
    ['deleting the account', 'deleteAccount', (m) => m.model.deleteAccount(), 'Не удалось удалить аккаунт.'],
  ];
  // What the error line reads for each failure; null stands for the operation's fallback.
  const failures: [string, unknown, string | null][] = [
    ['a known server word', new ApiError('bad_birthday', { status: 400 }), 'Дата рождения указана неверно.'],
    [
      'a word in the answer only',
      new ApiError('http_400', { status: 400, payload: { error: 'not_an_image' } }),
      'Файл не является изображением.',
    ],
    ['a transport error of the host', new HostError('error sending request for url (https://srv/api/profile/update)'), null],
    ['an unknown word', new ApiError('profile_http_502', { status: 502 }), null],
    ['a Russian sentence', new Error('Ключ введён неверно.'), 'Ключ введён неверно.'],
  ];

  describe.each(operations)('%s', (_name, service, run, fallback) => {
    it.each(failures)('with %s', async (_failure, failure, shown) => {
      const m = setup({ [service]: vi.fn(async () => Promise.reject(failure)) });
      await run(m);
      expect(m.services.setErrorLine).toHaveBeenCalledWith(shown ?? fallback);
      expect(m.s().busy).toBe('');
    });
  });
});

describe('settings rows', () => {
  const defaults = { compactList: false, wallpaperEnabled: true, openInfoByDefault: false, archiveShortcutVisible: true };

  it('show the defaults and the theme', () => {
    expect(settingRows(defaults, 'light').map((r) => [r.title, r.value])).toEqual([
      ['Компактный список', 'Выключен'],
      ['Фон чата', 'Паттерн включён'],
      ['Открывать по умолчанию', 'Вкладка Чат'],
      ['Архив в списке', 'Показывается'],
      ['Тема', 'Светлая'],
    ]);
  });

  it('flipping every setting turns every value', () => {
    let settings = defaults;
    for (const name of Object.keys(defaults) as (keyof typeof defaults)[]) settings = flippedSetting(settings, name);
    expect(settingRows(settings, 'dark').map((r) => r.value)).toEqual(['Включён', 'Чистый фон', 'Вкладка Инфо', 'Скрыт', 'Тёмная']);
  });
});
