// The Russian texts the sign-in screen shows for the failures of the account actions.
import { HostError } from '../../core/host';
import type { JsonObject } from '../../core/apiError';

const PAYLOAD_ERROR_TEXTS: [string[], string][] = [
  [['login_taken'], 'Этот логин уже занят.'],
  [['bad_key', 'bad_key_format'], 'Ключ введён неверно.'],
  [['user_not_found'], 'Такой логин не найден.'],
  [['eula_required'], 'Нужно принять правила и условия использования.'],
  [['device_banned'], 'Это устройство заблокировано.'],
];

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The Russian text the sign-in screen shows for an error. A failed host command (a transport failure
 * other than a timeout) has no description of its own here: its text is the host's and is not shown.
 */
export function errorText(error: unknown): string {
  const message =
    error instanceof HostError
      ? ''
      : error instanceof Error
        ? error.message
        : typeof error === 'string'
          ? error
          : String((error as { message?: unknown })?.message ?? '');
  const rawPayload = (error as { payload?: unknown } | null)?.payload;
  const payload: JsonObject = isObject(rawPayload) ? rawPayload : {};

  if (message === 'request_timeout') return 'Сервер долго не отвечает. Проверьте сеть или API_BASE.';
  if (payload.device_limit_reached === true || payload.error === 'device_limit_reached') {
    return 'На этом устройстве уже достигнут лимит аккаунтов.';
  }
  for (const [words, text] of PAYLOAD_ERROR_TEXTS) {
    if (typeof payload.error === 'string' && words.includes(payload.error)) return text;
  }
  if (typeof payload.message === 'string' && payload.message.trim() !== '') return payload.message.trim();
  if (message) return message;
  return 'Сервер не отвечает.';
}
