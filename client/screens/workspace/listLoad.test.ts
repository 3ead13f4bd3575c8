import { afterEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../../core/host';
import { LIST_LOAD_FAILED, LIST_RETRY_MS } from './listLoad';
import { anna, startWorkspace, team } from './testing/fakeWorkspace';

afterEach(() => {
  vi.useRealTimers();
});

describe('list load', () => {
  it('retries once after 700 ms, then selects the first dialog and loads its history', async () => {
    vi.useFakeTimers();
    const { model, services } = await startWorkspace([anna, team], (s) => {
      s.loadDialogList.mockRejectedValueOnce(new Error('http_502'));
    });
    expect(model.getSnapshot().listLoading).toBe(true);
    expect(services.loadDialogList).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(LIST_RETRY_MS - 1);
    expect(services.loadDialogList).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    const s = model.getSnapshot();
    expect(s.listLoading).toBe(false);
    expect(s.openDialog?.id).toBe('10');
    expect(s.errorLine).toBe('');
    expect(services.loadHistory).toHaveBeenCalledWith('1', anna);
  });

  it.each([
    [new Error('Не удалось загрузить чаты (500)'), 'Не удалось загрузить чаты (500)'],
    [{}, LIST_LOAD_FAILED],
    [new HostError('error sending request for url (https://x/api/dialogs/all)'), LIST_LOAD_FAILED],
  ])('two failures set the error line (%#)', async (failure, text) => {
    vi.useFakeTimers();
    const { model, services } = await startWorkspace([], (s) => s.loadDialogList.mockRejectedValue(failure));
    await vi.advanceTimersByTimeAsync(LIST_RETRY_MS);
    expect(services.loadDialogList).toHaveBeenCalledTimes(2);
    expect(model.getSnapshot()).toMatchObject({ errorLine: text, listLoading: false, dialogs: [] });
  });

  it('a failed reload keeps the list shown and the open dialog; the next good load clears the error', async () => {
    vi.useFakeTimers();
    const { model, services } = await startWorkspace([anna, team]);
    const before = model.getSnapshot();
    services.loadDialogList
      .mockRejectedValueOnce(new Error('Не удалось загрузить чаты (500)'))
      .mockRejectedValueOnce(new Error('request_timeout'));
    const reload = model.reload();
    await vi.advanceTimersByTimeAsync(LIST_RETRY_MS);
    await reload;
    expect(model.getSnapshot()).toMatchObject({ errorLine: LIST_LOAD_FAILED, listLoading: false, dialogs: before.dialogs });
    expect(model.getSnapshot().openDialog).toBe(before.openDialog);
    await model.reload();
    expect(model.getSnapshot()).toMatchObject({ errorLine: '', listLoading: false });
    expect(model.rows().map((d) => d.id)).toEqual(before.dialogs.map((d) => d.id));
  });

  it('an empty list opens nothing and loads no history', async () => {
    const { model, services } = await startWorkspace([]);
    expect(model.getSnapshot().openDialog).toBeNull();
    expect(model.rows()).toEqual([]);
    expect(services.loadHistory).not.toHaveBeenCalled();
  });
});
