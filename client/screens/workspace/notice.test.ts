import { afterEach, expect, it, vi } from 'vitest';
import { NOTICE_MS } from './notice';
import { startWorkspace } from './testing/fakeWorkspace';

afterEach(() => {
  vi.useRealTimers();
});

it('the notice clears 1800 ms after the last one was set', async () => {
  vi.useFakeTimers();
  const { model } = await startWorkspace([]);
  model.setNotice('Один');
  await vi.advanceTimersByTimeAsync(1000);
  model.setNotice('Два');
  await vi.advanceTimersByTimeAsync(NOTICE_MS - 1);
  expect(model.getSnapshot().notice).toBe('Два');
  await vi.advanceTimersByTimeAsync(1);
  expect(model.getSnapshot().notice).toBe('');
});
