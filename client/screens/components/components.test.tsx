import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Avatar, avatarLetter } from './Avatar';
import { ContextMenu, MenuItem } from './ContextMenu';
import { IconButton } from './IconButton';
import { clampMenuPosition, rowMenuPosition } from './menuPosition';
import { ModalFrame } from './ModalFrame';
import { PictureInput } from './PictureInput';
import { SearchField } from './SearchField';

afterEach(cleanup);

describe('menu position', () => {
  it.each([
    ['fits', { left: 100, bottom: 200 }, { width: 1200, height: 800 }, { x: 100, y: 208 }],
    ['too far right', { left: 1000, bottom: 200 }, { width: 1200, height: 800 }, { x: 880, y: 208 }],
    ['too low', { left: 10, bottom: 700 }, { width: 1200, height: 800 }, { x: 10, y: 480 }],
    ['both', { left: 900, bottom: 790 }, { width: 1000, height: 800 }, { x: 680, y: 480 }],
    ['viewport smaller than the menu', { left: 50, bottom: 50 }, { width: 300, height: 200 }, { x: 0, y: 0 }],
  ])('a row menu %s', (_name, row, viewport, expected) => {
    expect(rowMenuPosition(row, viewport)).toEqual(expected);
  });

  it('keeps a custom reserve free', () => {
    expect(clampMenuPosition({ x: 500, y: 500 }, { width: 600, height: 600 }, { width: 200, height: 150 })).toEqual({ x: 400, y: 450 });
  });
});

describe('Avatar', () => {
  it.each([
    ['  анна ', 'А'],
    ['', '?'],
    ['😀 smile', '😀'],
  ])('letter of %j is %s', (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });

  it('falls back to the letter when the picture fails to load', () => {
    const { container } = render(<Avatar url="https://x/a.png" name="борис" />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.textContent).toBe('Б');
  });
});

describe('layers', () => {
  it('Esc closes only the topmost layer', () => {
    const closeModal = vi.fn();
    const closeMenu = vi.fn();
    render(
      <>
        <ModalFrame title="Новый чат" onClose={closeModal}>
          <input aria-label="поле" />
        </ModalFrame>
        <ContextMenu at={{ x: 0, y: 0 }} onClose={closeMenu} label="Меню">
          <MenuItem onSelect={() => {}}>Открыть</MenuItem>
        </ContextMenu>
      </>,
    );
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(closeMenu).toHaveBeenCalledTimes(1);
    expect(closeModal).not.toHaveBeenCalled();
  });

  it('a modal takes the focus to its first field, closes from its backdrop and its close button', () => {
    const onClose = vi.fn();
    render(
      <ModalFrame title="Новая группа" onClose={onClose}>
        <input aria-label="Название" />
      </ModalFrame>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText('Название'));
    fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
    fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a click inside the modal does not close it', () => {
    const onClose = vi.fn();
    render(
      <ModalFrame title="Новая группа" onClose={onClose}>
        <input aria-label="Название" />
      </ModalFrame>,
    );
    fireEvent.mouseDown(screen.getByLabelText('Название'));
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('PictureInput', () => {
  it.each([
    ['one picture', [new File(['a'], 'a.png', { type: 'image/png' })], 'a.png'],
    ['the first of several', [new File(['b'], 'b.png'), new File(['c'], 'c.png')], 'b.png'],
    ['none', [], null],
  ])('hands over %s and clears itself for the next choice', (_name, files, expected) => {
    const onPicture = vi.fn();
    render(<PictureInput ref={null} testId="pic" onPicture={onPicture} />);
    const input = screen.getByTestId('pic') as HTMLInputElement;
    expect(input.accept).toBe('image/*');
    expect(input.hidden).toBe(true);
    const cleared = vi.fn();
    Object.defineProperty(input, 'value', { configurable: true, get: () => 'C:\\fakepath\\x', set: cleared });
    fireEvent.change(input, { target: { files } });
    expect(onPicture).toHaveBeenCalledTimes(1);
    expect((onPicture.mock.calls[0][0] as File | null)?.name ?? null).toBe(expected);
    expect(cleared).toHaveBeenCalledWith('');
  });
});

describe('SearchField', () => {
  it.each([
    ['its name as the hint', undefined, 'Поиск по чатам'],
    ['a shorter hint', 'Поиск', 'Поиск'],
  ])('shows %s and hands over the typed text', (_name, hint, shown) => {
    const onText = vi.fn();
    render(<SearchField className="f" label="Поиск по чатам" hint={hint} value="" onText={onText} />);
    const field = screen.getByRole('searchbox', { name: 'Поиск по чатам' });
    expect(field.getAttribute('placeholder')).toBe(shown);
    fireEvent.change(field, { target: { value: 'анна' } });
    expect(onText).toHaveBeenCalledWith('анна');
  });
});

describe('IconButton', () => {
  it.each([
    ['a plain button', {}, [null, null, null]],
    ['a toggle that is on', { active: true }, ['true', null, null]],
    ['a menu button, menu closed', { menuOpen: false }, ['false', 'menu', 'false']],
    ['a menu button, menu open', { menuOpen: true }, ['true', 'menu', 'true']],
  ])('%s', (_name, props, [pressed, popup, expanded]) => {
    render(<IconButton title="Ещё" icon="…" {...props} />);
    const button = screen.getByRole('button', { name: 'Ещё' });
    expect([button.getAttribute('aria-pressed'), button.getAttribute('aria-haspopup'), button.getAttribute('aria-expanded')]).toEqual([
      pressed,
      popup,
      expanded,
    ]);
  });
});
