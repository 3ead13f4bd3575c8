// What the call window says when a call ends: each outcome word the engine or the server reports.
import { describe, expect, it } from 'vitest';
import { CALL_OUTCOMES } from '../../calls/callTypes';
import { CALL_FAILED_OUTCOME_TEXT, callOutcomeText } from '../failureText';

describe('callOutcomeText', () => {
  it.each([
    ['the server word busy', 'busy', 'Занято'],
    ['a decline by the callee', CALL_OUTCOMES.rejected, 'Звонок отклонён'],
    ['the ring time running out', CALL_OUTCOMES.noAnswer, 'Нет ответа'],
    ['an unknown user', 'user_not_found', 'Пользователь недоступен'],
    ['a callee with no connection', CALL_OUTCOMES.unavailable, 'Пользователь недоступен'],
    ['a block', 'blocked', 'Пользователь ограничил звонки'],
    ['the server at its call limit', 'calls_limit', 'Сервер перегружен, попробуйте позже'],
    ['a failed connection', CALL_OUTCOMES.failed, CALL_FAILED_OUTCOME_TEXT],
    ['a dropped connection that did not come back', CALL_OUTCOMES.connectionLost, 'Связь потеряна'],
    ['an invitation nobody answered here', CALL_OUTCOMES.missed, 'Пропущенный звонок'],
    ['a word the table does not know', 'bad_call_id', CALL_FAILED_OUTCOME_TEXT],
    ['a word the other failures know', 'rate_limited', CALL_FAILED_OUTCOME_TEXT],
    ['a media failure in Russian', 'Микрофон занят другим приложением.', 'Микрофон занят другим приложением.'],
    ['an English message', 'NotReadableError: Could not start audio source', CALL_FAILED_OUTCOME_TEXT],
    ['a word inherited from Object', 'constructor', CALL_FAILED_OUTCOME_TEXT],
    ['nothing', '', CALL_FAILED_OUTCOME_TEXT],
  ])('%s', (_name, outcome, text) => {
    expect(callOutcomeText(outcome)).toBe(text);
  });
});
