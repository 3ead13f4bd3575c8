// The outbox's texts: delivery marks, the failed bubble's actions and the offline line.
export const PENDING_TEXT = 'Отправляется';
export const SENT_TEXT = 'Отправлено';
export const FAILED_TEXT = 'Не отправлено';
export const REMOVE_TEXT = 'Удалить';
export const OFFLINE_TEXT = 'Нет соединения — отправим, когда связь вернётся';
export const OUTBOX_MENU_TEXT = 'Действия с неотправленным сообщением';
