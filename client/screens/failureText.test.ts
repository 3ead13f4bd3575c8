import { describe, expect, it } from 'vitest';
import { HostError } from '../core/host';
import { ApiError } from '../core/apiError';
import { FAILURE_WORDS, failureText, messageOf } from './failureText';

const FALLBACK = 'Не удалось выполнить действие.';

describe('failureText', () => {
  it.each<[string, unknown, string]>([
    ['a Russian sentence as it stands', new Error('Группа заполнена.'), 'Группа заполнена.'],
    ['a Russian sentence trimmed', new ApiError('  Ссылка устарела.  '), 'Ссылка устарела.'],
    ['a Russian string value', 'Нет доступа к файлу.', 'Нет доступа к файлу.'],
    ['a known word', new ApiError('forbidden', { status: 403 }), 'Недостаточно прав.'],
    ['a known word with spaces', new Error(' blocked '), 'Пользователь ограничил общение с вами.'],
    ['busy', new Error('busy'), 'Занято'],
    ['rate_limited', new ApiError('rate_limited', { status: 429 }), 'Слишком много запросов, попробуйте позже.'],
    ['message_timeout', new Error('message_timeout'), 'Сообщение не отправлено: нет ответа сервера.'],
    ['bad_role from a management dialog', new ApiError('bad_role'), 'Недостаточно прав.'],
    [
      "the answer's error word when the message is not one",
      new ApiError('Request refused', { payload: { error: 'forbidden' }, status: 403 }),
      'Недостаточно прав.',
    ],
    ['an unknown word', new ApiError('weird_thing'), FALLBACK],
    ['a bare status word', new ApiError('http_500', { status: 500 }), FALLBACK],
    ['an English message', new Error('Cannot read properties of undefined'), FALLBACK],
    [
      'a host transport error, whatever the class',
      new ApiError('error sending request for url (https://localhost:3010/api/messages/pin)'),
      FALLBACK,
    ],
    ['a failed host command', new HostError('error sending request for url (https://x/api/dialogs/all)'), FALLBACK],
    ['a host command with a Russian-looking text', new HostError('Ошибка хоста'), FALLBACK],
    ['an empty message', new Error(''), FALLBACK],
    ['undefined', undefined, FALLBACK],
    ['null', null, FALLBACK],
    ['a number', 42, FALLBACK],
    ['a plain object with a Russian message', { message: 'Файл не найден.' }, 'Файл не найден.'],
    ['a plain object with a word', { message: 'blocked' }, 'Пользователь ограничил общение с вами.'],
    ['a word inherited from Object', new Error('constructor'), FALLBACK],
  ])('%s', (_name, failure, expected) => {
    expect(failureText(failure, FALLBACK)).toBe(expected);
  });

  it('has a Russian text for every word', () => {
    for (const [word, text] of Object.entries(FAILURE_WORDS)) {
      expect(word).toMatch(/^[a-z_]+$/);
      expect(text).toMatch(/[А-Яа-яЁё]/);
    }
  });
});

describe('messageOf', () => {
  it.each<[unknown, string]>([
    [new Error('x'), 'x'],
    ['y', 'y'],
    [{ message: 'z' }, 'z'],
    [{ message: 3 }, ''],
    [null, ''],
    [undefined, ''],
  ])('%o gives %j', (failure, expected) => {
    expect(messageOf(failure)).toBe(expected);
  });
});
