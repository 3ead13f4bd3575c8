// Texts the conversation pane shows in more than one place, each written once.

export const FILE_SAVED_TEXT = 'Файл сохранён';
export const MESSAGE_DELETED_TEXT = 'Сообщение удалено';
export const PEER_TYPING_TEXT = 'печатает...';
export const SEARCH_MESSAGES_TEXT = 'Поиск по сообщениям';
export const MESSAGE_FIELD_TEXT = 'Текст сообщения';
export const OPEN_MEDIA_TEXT = 'Открыть медиа';
export const FORWARD_TEXT = 'Переслать';

export const muteLabel = (muted: boolean) => (muted ? 'Включить звук' : 'Выключить звук');
export const pinDialogLabel = (pinned: boolean) => (pinned ? 'Убрать закреп' : 'Закрепить чат');
