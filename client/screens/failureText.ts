// The one place where a failure becomes the text a user reads. A Russian sentence (the server's or our
// own) is shown as it stands; a known server or technical word is shown through the table below;
// anything else (a host transport error, an English message, a bare status) becomes the caller's
// fallback, so no technical word ever reaches the screen.
import { MISSED_CALL_TEXT } from '../calls/callTypes';
import { HostError } from '../core/host';

/** Server and technical words with the Russian text shown for each. */
export const FAILURE_WORDS: Readonly<Record<string, string>> = {
  forbidden: 'Недостаточно прав.',
  not_a_member: 'Недостаточно прав.',
  bad_role: 'Недостаточно прав.',
  blocked: 'Пользователь ограничил общение с вами.',
  busy: 'Занято',
  rate_limited: 'Слишком много запросов, попробуйте позже.',
  message_timeout: 'Сообщение не отправлено: нет ответа сервера.',
  invalid_session: 'Сеанс завершён. Войдите снова.',
  unauthorized: 'Сеанс завершён. Войдите снова.',
  device_banned: 'Это устройство заблокировано.',
  login_taken: 'Этот логин уже занят.',
  bad_key: 'Ключ введён неверно.',
  bad_key_format: 'Ключ введён неверно.',
  user_not_found: 'Такой логин не найден.',
  eula_required: 'Нужно принять правила и условия использования.',
  device_limit_reached: 'На этом устройстве уже достигнут лимит аккаунтов.',
  payload_too_large: 'Файл слишком большой.',
  not_an_image: 'Файл не является изображением.',
  bad_image: 'Файл не является изображением.',
  bad_birthday: 'Дата рождения указана неверно.',
  bad_value: 'Текст содержит недопустимые символы.',
  value_too_long: 'Слишком длинный текст.',
  title_too_long: 'Слишком длинное название.',
  description_too_long: 'Слишком длинное описание.',
  intro_text_too_long: 'Слишком длинный вводный текст.',
  too_many_members: 'Слишком много участников.',
  owner_cannot_leave: 'Владелец не может покинуть чат.',
  cannot_remove_owner: 'Владельца нельзя удалить.',
  cannot_change_owner: 'Роль владельца изменить нельзя.',
  cannot_change_own_role: 'Свою роль изменить нельзя.',
  link_not_found: 'Ссылка не найдена.',
  link_expired: 'Срок действия ссылки истёк.',
  usage_limit: 'Ссылка больше не действует.',
  request_not_found: 'Заявка уже рассмотрена.',
  message_not_found: 'Сообщение не найдено.',
  message_deleted: 'Сообщение удалено.',
  dialog_not_found: 'Чат не найден.',
  story_not_found: 'История не найдена.',
  member_not_found: 'Участник не найден.',
  peer_not_found: 'Пользователь не найден.',
  calls_limit: 'Сервер перегружен, попробуйте позже',
};

const CYRILLIC = /[\u0400-\u04FF]/;

/** The message a failure carries: an Error's or any object's `message`, a string itself; else empty. */
export function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' ? message : '';
}

function knownWord(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  return Object.prototype.hasOwnProperty.call(FAILURE_WORDS, value.trim()) ? FAILURE_WORDS[value.trim()] : null;
}

/**
 * The text shown for a failure: a message with a Cyrillic letter as it is (trimmed), a known word
 * (the message, else the server answer's `error`) through FAILURE_WORDS, anything else the fallback.
 * A host command's own text is never shown, whatever it says.
 */
export function failureText(failure: unknown, fallback: string): string {
  if (failure instanceof HostError) return knownWord(failure.message) ?? fallback;
  const message = messageOf(failure).trim();
  if (CYRILLIC.test(message)) return message;
  const payload = (failure as { payload?: { error?: unknown } } | null | undefined)?.payload;
  return knownWord(message) ?? knownWord(payload?.error) ?? fallback;
}

// Calls

/** The call window says how a call ended: the engine's and the server's outcome words. */
export const CALL_OUTCOME_TEXTS: Readonly<Record<string, string>> = {
  busy: 'Занято',
  call_rejected: 'Звонок отклонён',
  no_answer: 'Нет ответа',
  user_not_found: 'Пользователь недоступен',
  user_offline: 'Пользователь недоступен',
  blocked: 'Пользователь ограничил звонки',
  calls_limit: 'Сервер перегружен, попробуйте позже',
  connection_lost: 'Связь потеряна',
  missed_call: MISSED_CALL_TEXT,
};

/** A call that ended in any other way. */
export const CALL_FAILED_OUTCOME_TEXT = 'Звонок не удался';

/** The text of a call's outcome: a word of the table, a Russian sentence as it is, else a failed call. */
export function callOutcomeText(outcome: string): string {
  const word = outcome.trim();
  if (Object.prototype.hasOwnProperty.call(CALL_OUTCOME_TEXTS, word)) return CALL_OUTCOME_TEXTS[word];
  const message = messageOf(outcome).trim();
  return CYRILLIC.test(message) ? message : CALL_FAILED_OUTCOME_TEXT;
}
