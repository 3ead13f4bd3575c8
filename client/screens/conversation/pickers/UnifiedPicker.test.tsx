import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { createPickerModel } from './pickerModel';
import { UnifiedPicker } from './UnifiedPicker';

afterEach(() => cleanup());

it('a GIF tile whose preview and full address both fail shows its title; scrolling to the end draws more', async () => {
  const gifs = Array.from({ length: 20 }, (_, i) => ({
    id: `g${i}`,
    title: `Кот ${i}`,
    url: `https://s/${i}.gif`,
    preview: `https://s/${i}_s.gif`,
  }));
  const model = createPickerModel(
    { loadStickers: vi.fn(async () => []), loadGifCategories: vi.fn(async () => []), searchGifs: vi.fn(async () => gifs) },
    { emoji: vi.fn(), sticker: vi.fn(), gif: vi.fn() },
  );
  render(<UnifiedPicker model={model} />);
  await act(async () => model.openPicker('gif'));
  const tile = screen.getByRole('button', { name: 'Кот 0' });
  expect(tile.querySelector('img')?.getAttribute('src')).toBe('https://s/0_s.gif');
  fireEvent.error(tile.querySelector('img')!);
  expect(tile.querySelector('img')?.getAttribute('src')).toBe('https://s/0.gif');
  fireEvent.error(tile.querySelector('img')!);
  expect(tile.querySelector('img')).toBeNull();
  expect(tile.textContent).toBe('Кот 0');

  const area = screen.getByTestId('gif-area');
  expect(area.querySelectorAll('.picker-tile')).toHaveLength(18);
  Object.defineProperties(area, {
    scrollHeight: { value: 1000, configurable: true },
    clientHeight: { value: 400, configurable: true },
    scrollTop: { value: 400, configurable: true, writable: true },
  });
  fireEvent.scroll(area);
  expect(area.querySelectorAll('.picker-tile')).toHaveLength(20);
});

it('emoji clicks are handed on and keep the picker open; the close button closes it', async () => {
  const emoji = vi.fn();
  const model = createPickerModel(
    { loadStickers: vi.fn(async () => []), loadGifCategories: vi.fn(async () => []), searchGifs: vi.fn(async () => []) },
    { emoji, sticker: vi.fn(), gif: vi.fn() },
  );
  render(<UnifiedPicker model={model} />);
  act(() => model.openPicker());
  fireEvent.click(screen.getByRole('button', { name: '🔥' }));
  expect(emoji).toHaveBeenCalledWith('🔥');
  expect(screen.getByRole('dialog', { name: 'Эмодзи, стикеры и GIF' })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
  expect(screen.queryByRole('dialog')).toBeNull();
});
