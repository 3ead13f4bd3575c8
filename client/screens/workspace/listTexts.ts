// Texts the list column's views and models share (rows, menus, the side menu, the bulk bar, the
// new-chat dialog, the notices of list actions), each written once.

/** The side menu, and the list's button that opens it. */
export const MENU_TEXT = 'Меню';
export const ARCHIVE_TEXT = 'Архив';
export const NEW_CHAT_TEXT = 'Новый чат';
export const OPEN_CHAT_TEXT = 'Открыть чат';
export const CREATE_GROUP_TEXT = 'Создать группу';
export const CREATE_CHANNEL_TEXT = 'Создать канал';
/** The unmute entry of the dialog menu and of the mute sheet. */
export const UNMUTE_TEXT = 'Включить уведомления';
/** A muted row's mark, and the notice after muting. */
export const MUTED_TEXT = 'Уведомления выключены';
export const UNMUTED_TEXT = 'Уведомления включены';
export const UNPINNED_TEXT = 'Закрепление снято';
