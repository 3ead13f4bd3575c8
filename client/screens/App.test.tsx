import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadSignedInPart } from './App';

vi.mock('./root/signedInPart', () => {
  throw new Error('script missing');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('loadSignedInPart', () => {
  it('after a failed load, trying again reloads the document instead of repeating the remembered failure', async () => {
    const reload = vi.spyOn(window.location, 'reload').mockImplementation(() => undefined);
    await expect(loadSignedInPart()).rejects.toThrow();
    expect(reload).not.toHaveBeenCalled();
    void loadSignedInPart();
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
