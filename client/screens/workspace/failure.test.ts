import { describe, expect, it } from 'vitest';
import { HostError } from '../../core/host';
import { ApiError, NotJsonAnswerError } from '../../core/apiError';
import { failureText as infoFailureText } from '../info/failure';
import { failureText } from './failure';

// What the panes show for a failure: the error's own text (server words and Russian sentences), else
// the pane's fallback; the host's own texts and message-less errors get the fallback.
describe.each([
  ['workspace', failureText],
  ['info and account', infoFailureText],
])('failureText of the %s panes', (_name, text) => {
  it.each([
    ['a list status text', new ApiError('Не удалось загрузить чаты (500)', { status: 500 }), 'Не удалось загрузить чаты (500)'],
    ['a timeout word', new ApiError('request_timeout'), 'request_timeout'],
    ['a page in place of the answer', new NotJsonAnswerError(), 'FALLBACK'],
    ['a failed host command', new HostError('error sending request for url (https://x/api/dialogs/all)'), 'FALLBACK'],
    ['a blank message', new Error('  '), 'FALLBACK'],
    ['no error value', undefined, 'FALLBACK'],
  ])('%s', (_case, error, shown) => {
    expect(text(error, 'FALLBACK')).toBe(shown);
  });
});
