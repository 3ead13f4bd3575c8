// View model of the profile screen: field edits through the edit dialog, the birthday's display and
// clearing, the profile picture, and account deletion. The profile itself belongs to the workspace
// (loaded once at its start); this model reads it and writes confirmed changes back.
import type { Profile, ProfileChatEntry, ProfileField } from '../../messaging/profile';
import { profileChatRole } from '../../messaging/profile';
import { createStore, type Observable } from '../store';
import { russianDateFormat } from '../../core/time';
import { failureText } from '../failureText';
import { CHANNEL_TEXT, GROUP_TEXT, roleName } from '../texts';
import { MEMBERS, countText } from '../plural';

export type ProfileBusy = '' | ProfileField | 'avatar' | 'delete';

export interface ProfileState {
  busy: ProfileBusy;
  /** The field whose edit dialog is open, and the dialog's text. */
  editing: ProfileField | null;
  editValue: string;
}

export interface ProfileSession {
  userId: string;
  login: string;
  idNew?: string | null;
  key?: string | null;
}

export interface ProfileServices {
  session: ProfileSession;
  /** The workspace's copy of the profile (null while none is loaded). */
  profile(): Profile | null;
  /** Writes a confirmed change into the workspace's copy. */
  patchProfile(patch: Partial<Profile>): void;
  updateProfileField(field: ProfileField, value: string | null): Promise<unknown>;
  uploadProfileAvatar(file: Blob): Promise<string>;
  /** Deletes the account with the session token and this key, then signs out. */
  deleteAccount(key: string): Promise<void>;
  setNotice(text: string): void;
  setErrorLine(text: string): void;
  confirm(question: string): boolean;
}

export interface ProfileModel extends Observable<ProfileState> {
  openEdit(field: ProfileField): void;
  closeEdit(): void;
  setEditValue(text: string): void;
  save(): Promise<void>;
  clearBirthday(): Promise<void>;
  uploadAvatar(file: Blob): Promise<void>;
  deleteAccount(): Promise<void>;
  start(): void;
  dispose(): void;
}

// ---------------------------------------------------------------------------------------------------
// Display rules.

function filled(value: unknown): string {
  return typeof value === 'string' || typeof value === 'number' ? String(value).trim() : '';
}

/** "Ваш ID": the profile's public number, else the session's, else the user id. */
export function profileIdText(profile: Profile | null, session: ProfileSession): string {
  return filled(profile?.id_new) || filled(session.idNew) || filled(session.userId);
}

/** "Ваш ключ": the profile's account key, else the session's. */
export function profileKeyText(profile: Profile | null, session: ProfileSession): string {
  return filled(profile?.key_qir) || filled(session.key);
}

export function profileLoginText(profile: Profile | null, session: ProfileSession): string {
  return filled(profile?.login) || filled(session.login);
}

/** The screen's title: the first name, else the login, else the session login, else "Профиль". */
export function profileTitle(profile: Profile | null, session: ProfileSession): string {
  return filled(profile?.first_name) || filled(profile?.login) || filled(session.login) || 'Профиль';
}

/** The picture's letter when there is no picture. */
export function profileLetter(profile: Profile | null, session: ProfileSession): string {
  const source = filled(profile?.first_name) || filled(profile?.login) || filled(session.login) || 'u';
  return source.charAt(0).toUpperCase();
}

const birthdayFormat = russianDateFormat({ day: '2-digit', month: 'short', year: 'numeric' });

/** The birthday as shown: the local date of "YYYY-MM-DD" in the Russian form, the stored text when it is no date. */
export function formatBirthday(stored: string | null | undefined): string {
  const text = filled(stored);
  if (text === '') return 'Не указана';
  const [year, month, day] = text.split('-').map((part) => Number(part));
  try {
    return birthdayFormat().format(new Date(year, (month || 1) - 1, day || 1));
  } catch {
    return text;
  }
}

/** A chat entry of the profile: its name, else "Канал <id>" / "Группа <id>". */
export function chatEntryName(entry: ProfileChatEntry, kind: 'channel' | 'group'): string {
  return filled(entry.name) || `${kind === 'channel' ? CHANNEL_TEXT : GROUP_TEXT} ${entry.id}`;
}

/** The role line of a chat entry (the role's Russian name), with " • N участников" when the count is known. */
export function chatEntryLine(entry: ProfileChatEntry, kind: 'channel' | 'group' = 'group'): string {
  const role = roleName(profileChatRole(entry), kind === 'channel');
  const users = entry.users;
  if (users === undefined || users === null || String(users) === '') return role;
  const count = Number(users);
  return `${role} • ${Number.isFinite(count) ? countText(count, MEMBERS) : `${String(users)} участников`}`;
}

export interface OwnStoryEntry {
  has_active_stories?: boolean | null;
  stories_count?: number | null;
}

export function storiesLine(own: OwnStoryEntry | null | undefined): string {
  if (own?.has_active_stories) return `У вас ${own.stories_count ?? 1} активн. истории`;
  return 'Открыть свои активные stories и быстрый просмотр истории аккаунта.';
}

export const FIELD_TITLES: Record<ProfileField, string> = {
  first_name: 'Имя',
  middle_name: 'Отчество',
  last_name: 'Фамилия',
  about: 'О себе',
  birthday: 'Дата рождения',
};

export function fieldValueText(profile: Profile | null, field: ProfileField): string {
  if (field === 'birthday') return formatBirthday(profile?.birthday);
  return filled(profile?.[field]) || 'Не указано';
}

// ---------------------------------------------------------------------------------------------------
// The model.

export function createProfileModel(services: ProfileServices): ProfileModel {
  const store = createStore<ProfileState>({ busy: '', editing: null, editValue: '' });
  const s = () => store.getSnapshot();
  let disposed = false;
  const update = (patch: Partial<ProfileState>) => {
    if (!disposed) store.update(patch);
  };
  const fail = (error: unknown, fallback: string) => {
    if (!disposed) services.setErrorLine(failureText(error, fallback));
  };

  async function send(field: ProfileField, value: string | null) {
    update({ busy: field });
    try {
      await services.updateProfileField(field, value);
      services.patchProfile({ [field]: value } as Partial<Profile>);
      update({ editing: null, editValue: '' });
    } catch (error) {
      fail(error, 'Не удалось сохранить профиль.');
    } finally {
      update({ busy: '' });
    }
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,

    openEdit(field) {
      const current = services.profile()?.[field];
      update({ editing: field, editValue: typeof current === 'string' ? current : '' });
    },
    closeEdit() {
      update({ editing: null, editValue: '' });
    },
    setEditValue(text) {
      update({ editValue: text });
    },

    async save() {
      const { editing, editValue, busy } = s();
      if (!editing || busy !== '') return;
      const trimmed = editValue.trim();
      await send(editing, editing === 'birthday' && trimmed === '' ? null : trimmed);
    },

    async clearBirthday() {
      if (s().busy !== '') return;
      update({ editing: 'birthday', editValue: '' });
      await send('birthday', null);
    },

    async uploadAvatar(file) {
      if (s().busy !== '') return;
      update({ busy: 'avatar' });
      try {
        const url = await services.uploadProfileAvatar(file);
        services.patchProfile({ avatar_url: url });
        if (!disposed) services.setNotice('Аватар профиля обновлён');
      } catch (error) {
        fail(error, 'Не удалось загрузить аватар профиля.');
      } finally {
        update({ busy: '' });
      }
    },

    async deleteAccount() {
      if (s().busy !== '') return;
      const key = profileKeyText(services.profile(), services.session);
      if (key === '') {
        services.setErrorLine('Для удаления нужен ключ QIR.');
        return;
      }
      if (!services.confirm('Удалить аккаунт без возможности восстановления?')) return;
      update({ busy: 'delete' });
      try {
        await services.deleteAccount(key);
      } catch (error) {
        fail(error, 'Не удалось удалить аккаунт.');
        update({ busy: '' });
      }
    },

    start() {},

    dispose() {
      disposed = true;
    },
  };
}
