import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextFieldMenu } from './TextFieldMenu';
import { editAbilities, textFieldOf, type EditingDocument } from './textFieldMenu';

afterEach(cleanup);

function field(html: string): HTMLInputElement | HTMLTextAreaElement {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.firstElementChild as HTMLInputElement | HTMLTextAreaElement;
}

describe('text fields and what their menu can do', () => {
  it.each([
    ['<input>', true],
    ['<input type="search">', true],
    ['<input type="password">', true],
    ['<textarea></textarea>', true],
    ['<input type="checkbox">', false],
    ['<input type="file">', false],
    ['<button>Отправить</button>', false],
    ['<div contenteditable="true">текст</div>', false],
  ])('%s is a text field: %s', (html, expected) => {
    expect(textFieldOf(field(html)) !== null).toBe(expected);
  });

  it('a click on something inside no field opens nothing', () => {
    expect(textFieldOf(null)).toBeNull();
    expect(textFieldOf(document.createTextNode('x'))).toBeNull();
  });

  const all = { cut: true, copy: true, paste: true, selectAll: true };
  it.each([
    ['part selected', '<input value="привет">', [1, 3], true, all],
    ['nothing selected', '<input value="привет">', [2, 2], true, { ...all, cut: false, copy: false }],
    ['all selected', '<textarea>привет</textarea>', [0, 6], true, { ...all, selectAll: false }],
    ['empty', '<input value="">', [0, 0], true, { cut: false, copy: false, paste: true, selectAll: false }],
    ['read-only', '<input readonly value="привет">', [1, 3], true, { ...all, cut: false, paste: false }],
    ['disabled', '<input disabled value="привет">', [1, 3], true, { cut: false, copy: true, paste: false, selectAll: false }],
    ['a password', '<input type="password" value="секрет">', [0, 3], true, { ...all, cut: false, copy: false }],
    ['no paste allowed', '<input value="привет">', [1, 3], false, { ...all, paste: false }],
  ] as const)('%s', (_name, html, [start, end], paste, expected) => {
    expect(editAbilities(field(html), { start, end }, paste)).toEqual(expected);
  });
});

/** A composer-like controlled field beside the menu. */
function Composer({ editing }: { editing: EditingDocument }) {
  const [text, setText] = useState('привет мир');
  return (
    <>
      <textarea aria-label="Сообщение" value={text} onChange={(e) => setText(e.target.value)} />
      <p data-testid="typed">{text}</p>
      <span data-testid="elsewhere">не поле</span>
      <TextFieldMenu editing={editing} />
    </>
  );
}

function editing(pasteText = ' вставка'): EditingDocument & { commands: string[] } {
  const commands: string[] = [];
  return {
    commands,
    hostPaste: null,
    queryCommandSupported: (command) => command === 'paste',
    execCommand(command) {
      commands.push(command);
      const target = document.activeElement as HTMLTextAreaElement;
      if (command === 'paste') {
        // As the engine pastes: the native value changes at the caret, then an input event.
        const value = target.value.slice(0, target.selectionStart) + pasteText + target.value.slice(target.selectionEnd);
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(target, value);
      }
      target.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
  };
}

describe('the editing menu', () => {
  it('opens in Russian on a right click in a field, disabled where it cannot act, and pastes into the field', () => {
    const doc = editing();
    render(<Composer editing={doc} />);
    const box = screen.getByRole('textbox', { name: 'Сообщение' }) as HTMLTextAreaElement;
    box.setSelectionRange(10, 10);
    const shown = fireEvent.contextMenu(box, { clientX: 40, clientY: 50 });
    expect(shown).toBe(false); // the engine's own menu is not shown
    const menu = screen.getByRole('menu', { name: 'Правка' });
    const items = within(menu).getAllByRole('menuitem');
    expect(items.map((i) => [i.textContent, (i as HTMLButtonElement).disabled])).toEqual([
      ['Вырезать', true],
      ['Копировать', true],
      ['Вставить', false],
      ['Выделить всё', false],
    ]);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Вставить' }));
    expect(doc.commands).toEqual(['paste']);
    expect(screen.getByTestId('typed').textContent).toBe('привет мир вставка');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(box);
  });

  it('cuts the selection the field had when the menu opened, though the menu took the focus', () => {
    const doc = editing();
    render(<Composer editing={doc} />);
    const box = screen.getByRole('textbox', { name: 'Сообщение' }) as HTMLTextAreaElement;
    box.setSelectionRange(0, 6);
    fireEvent.contextMenu(box, { clientX: 40, clientY: 50 });
    expect(document.activeElement).not.toBe(box);
    box.setSelectionRange(0, 0); // whatever happens to it meanwhile
    fireEvent.click(screen.getByRole('menuitem', { name: 'Вырезать' }));
    expect(doc.commands).toEqual(['cut']);
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 6]);
  });

  it('works from the keyboard: arrows move, Enter acts, Escape closes and gives the focus back', () => {
    const doc = editing();
    render(<Composer editing={doc} />);
    const box = screen.getByRole('textbox', { name: 'Сообщение' }) as HTMLTextAreaElement;
    box.focus();
    box.setSelectionRange(3, 3);
    fireEvent.contextMenu(box); // the menu key: no pointer position
    const menu = screen.getByRole('menu');
    expect(document.activeElement?.textContent).toBe('Вставить'); // the first enabled command
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Выделить всё');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(box);

    fireEvent.contextMenu(box);
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'ArrowDown' });
    act(() => (document.activeElement as HTMLButtonElement).click()); // Enter on a button clicks it
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, box.value.length]);
    expect(doc.commands).toEqual([]);
  });

  it('elsewhere opens nothing and leaves the event to the page', () => {
    render(<Composer editing={editing()} />);
    const shown = fireEvent.contextMenu(screen.getByTestId('elsewhere'));
    expect(shown).toBe(true);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('where the host pastes, «Вставить» asks it to, with the field focused and its caret back in place', async () => {
    const doc = editing();
    const at: [Element | null, number | null][] = [];
    const hostPaste = vi.fn(async () => {
      const box = document.activeElement as HTMLTextAreaElement;
      at.push([box, box.selectionStart]);
    });
    render(<Composer editing={{ ...doc, queryCommandSupported: () => false, hostPaste }} />);
    const box = screen.getByRole('textbox', { name: 'Сообщение' }) as HTMLTextAreaElement;
    box.setSelectionRange(6, 6);
    fireEvent.contextMenu(box, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Вставить' }));
    await act(async () => undefined);
    expect(hostPaste).toHaveBeenCalledTimes(1);
    expect(at).toEqual([[box, 6]]);
    expect(doc.commands).toEqual([]);
  });

  it('without permission to read the clipboard «Вставить» is disabled', () => {
    const doc = { ...editing(), queryCommandSupported: vi.fn(() => false) };
    render(<Composer editing={doc} />);
    fireEvent.contextMenu(screen.getByRole('textbox', { name: 'Сообщение' }));
    expect((screen.getByRole('menuitem', { name: 'Вставить' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
