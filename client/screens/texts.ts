// User-visible texts that more than one pane shows, each written once. A text one pane owns lives
// beside that pane; only texts shared between panes belong here.

// Components and viewers
/** The close button of dialogs and viewers. */
export const CLOSE_TEXT = 'Закрыть';

// Info panel and account screens
/** The save button of forms (the info panel's settings, the profile's field editor, ...) and its busy text. */
export const SAVE_TEXT = 'Сохранить';
export const SAVING_TEXT = 'Сохраняем...';
/** The name and description fields of a group's or a channel's form (new chat, chat settings). */
export const GROUP_TITLE_TEXT = 'Название группы';
export const CHANNEL_TITLE_TEXT = 'Название канала';
export const DESCRIPTION_TEXT = 'Описание';
/** A secret chat: its kind in the info panel, the new-chat dialog's button. */
export const SECRET_CHAT_TEXT = 'Секретный чат';
/** A group and a channel by name: their kind in the info panel, a nameless entry of the profile's lists. */
export const GROUP_TEXT = 'Группа';
export const CHANNEL_TEXT = 'Канал';
/** The change button of a row and the start of its accessible name (settings, profile fields). */
export const CHANGE_TEXT = 'Изменить';

// Workspace, root and sign-in
/** The retry button of a failed load (the signed-in part's script, the dialog list). */
export const RETRY_TEXT = 'Повторить';
/** The back button (the sign-in's terms, a narrow window's right pane). */
export const BACK_TEXT = 'Назад';

// Info panel and account screens: member roles
/** The roles of a group or channel member as users read them. */
export const ROLE_NAMES = {
  owner: 'Владелец',
  admin: 'Администратор',
  moderator: 'Модератор',
  editor: 'Редактор',
  member: 'Участник',
  viewer: 'Читатель',
} as const;
/** A viewer of a channel. */
export const CHANNEL_VIEWER_TEXT = 'Подписчик';

/** The Russian name of a role word; a missing or unknown role reads as a plain member. */
export function roleName(role: string | null | undefined, inChannel = false): string {
  const word = (role ?? '').trim().toLowerCase();
  if (word === 'viewer' && inChannel) return CHANNEL_VIEWER_TEXT;
  return Object.hasOwn(ROLE_NAMES, word) ? ROLE_NAMES[word as keyof typeof ROLE_NAMES] : ROLE_NAMES.member;
}
