import { describe, expect, it } from 'vitest';
import { HostError } from '../../core/host';
import { ApiError, NotJsonAnswerError } from '../../core/apiError';
import { errorText } from './errorText';

describe('errorText', () => {
  const withPayload = (message: string, payload: Record<string, unknown>) => new ApiError(message, { payload });
  it.each([
    [
      'timeout first, even with a payload',
      withPayload('request_timeout', { error: 'login_taken' }),
      'Сервер долго не отвечает. Проверьте сеть или API_BASE.',
    ],
    [
      'device limit flag',
      withPayload('x', { device_limit_reached: true, error: 'login_taken' }),
      'На этом устройстве уже достигнут лимит аккаунтов.',
    ],
    ['device limit word', withPayload('x', { error: 'device_limit_reached' }), 'На этом устройстве уже достигнут лимит аккаунтов.'],
    ['login taken', withPayload('login_taken', { error: 'login_taken' }), 'Этот логин уже занят.'],
    ['bad key over a message', withPayload('Неверно', { error: 'bad_key', message: 'Неверно' }), 'Ключ введён неверно.'],
    ['bad key format', withPayload('x', { error: 'bad_key_format' }), 'Ключ введён неверно.'],
    ['user not found', withPayload('x', { error: 'user_not_found' }), 'Такой логин не найден.'],
    ['terms', withPayload('x', { error: 'eula_required' }), 'Нужно принять правила и условия использования.'],
    ['banned', withPayload('x', { error: 'device_banned' }), 'Это устройство заблокировано.'],
    ['payload message trimmed', withPayload('x', { message: '  Сервер занят  ' }), 'Сервер занят'],
    ['blank payload message falls to the error message', withPayload('Сервер перегружен', { message: '   ' }), 'Сервер перегружен'],
    ['a bare technical word is not shown', withPayload('http_500', { message: '   ' }), 'Сервер не отвечает.'],
    ['a known word without payload through the table', new Error('login_taken'), 'Этот логин уже занят.'],
    [
      'another server word through the table',
      withPayload('x', { error: 'rate_limited', message: 'slow down' }),
      'Слишком много запросов, попробуйте позже.',
    ],
    ["a host command timing out is still the host's text", new HostError('request_timeout'), 'Сервер не отвечает.'],
    ['nothing at all', new Error(''), 'Сервер не отвечает.'],
    ['a page in place of the answer', new NotJsonAnswerError(), 'Сервер не отвечает.'],
    [
      "a failed host command: the host's text is not shown",
      new HostError('error sending request for url (https://x/api)'),
      'Сервер не отвечает.',
    ],
    ['not an error', undefined, 'Сервер не отвечает.'],
  ])('%s', (_name, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
