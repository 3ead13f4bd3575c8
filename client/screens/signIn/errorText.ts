// The Russian texts the sign-in screen shows for the failures of the account actions: a timeout and
// the device limit have texts of their own here, a server word is read through the one failure-text
// module's table, the server's own sentence is shown as it stands, and anything else goes through
// failureText with NO_ANSWER_TEXT as the fallback.
import type { JsonObject } from '../../core/apiError';
import { HostError } from '../../core/host';
import { FAILURE_WORDS, failureText, messageOf } from '../failureText';

export const TIMEOUT_TEXT = 'Сервер долго не отвечает. Проверьте сеть или API_BASE.';
export const NO_ANSWER_TEXT = 'Сервер не отвечает.';

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const knownWord = (word: unknown): string | null =>
  typeof word === 'string' && Object.prototype.hasOwnProperty.call(FAILURE_WORDS, word) ? FAILURE_WORDS[word] : null;

/**
 * The Russian text the sign-in screen shows for an error. A failed host command (a transport failure
 * other than a timeout) has no description of its own here: its text is the host's and is not shown.
 */
export function errorText(error: unknown): string {
  const rawPayload = (error as { payload?: unknown } | null)?.payload;
  const payload: JsonObject = isObject(rawPayload) ? rawPayload : {};

  if (!(error instanceof HostError) && messageOf(error) === 'request_timeout') return TIMEOUT_TEXT;
  if (payload.device_limit_reached === true) return FAILURE_WORDS.device_limit_reached;
  const word = knownWord(payload.error);
  if (word !== null) return word;
  if (typeof payload.message === 'string' && payload.message.trim() !== '') return payload.message.trim();
  return failureText(error, NO_ANSWER_TEXT);
}
