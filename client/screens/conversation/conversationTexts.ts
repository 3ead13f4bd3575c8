// Texts the conversation pane shows in more than one place, each written once.

export const FILE_SAVED = 'Файл сохранён';
export const MESSAGE_DELETED = 'Сообщение удалено';
/** A message without text or file name, and the copy notice's label. */
export const MESSAGE = 'Сообщение';
export const PEER_TYPING = 'печатает...';
export const SEARCH_MESSAGES = 'Поиск по сообщениям';
export const MESSAGE_TEXT = 'Текст сообщения';
export const OPEN_MEDIA = 'Открыть медиа';
export const SAVE = 'Сохранить';
export const FORWARD = 'Переслать';

export const muteLabel = (muted: boolean) => (muted ? 'Включить звук' : 'Выключить звук');
export const pinDialogLabel = (pinned: boolean) => (pinned ? 'Убрать закреп' : 'Закрепить чат');
