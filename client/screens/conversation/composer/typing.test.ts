import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { composerDialog as dialog, ME, setupComposer as setup } from './testing/fakeComposer';
import { TYPING_STOP_MS } from './typing';

describe('typing signal', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const typing = (event: string) => [event, { chanel: 'user:9', from: ME }];

  it('typing then deleting sends typing and at once stop typing; a pause sends stop typing after one second', () => {
    const m = setup();
    m.model.openDialog(dialog('direct', '9'));
    m.model.setText('a');
    m.model.setText('');
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('stop typing')]);
    vi.advanceTimersByTime(TYPING_STOP_MS * 2);
    expect(m.emit).toHaveBeenCalledTimes(2);

    m.emit.mockClear();
    m.model.setText('п');
    vi.advanceTimersByTime(TYPING_STOP_MS - 1);
    m.model.setText('пр');
    vi.advanceTimersByTime(TYPING_STOP_MS - 1);
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('typing')]);
    vi.advanceTimersByTime(1);
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('typing'), typing('stop typing')]);
  });

  it('leaving the dialog mid-typing tells that peer it stopped, once', () => {
    const m = setup();
    m.model.openDialog(dialog('direct', '9'));
    m.model.setText('п');
    m.model.openDialog(dialog('direct', '11', `${ME},11`));
    vi.advanceTimersByTime(TYPING_STOP_MS * 2);
    expect(m.emit.mock.calls).toEqual([typing('typing'), typing('stop typing')]);
  });

  it.each(['group', 'channel', 'secret'] as const)('sends nothing in a %s dialog', (kind) => {
    const m = setup();
    m.model.openDialog(dialog(kind, '9'));
    m.model.setText('п');
    vi.advanceTimersByTime(TYPING_STOP_MS);
    expect(m.emit).not.toHaveBeenCalled();
  });
});
