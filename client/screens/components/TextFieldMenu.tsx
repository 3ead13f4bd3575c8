// The editing menu of text fields, built in the page: a right click (or the menu key) in any text
// input or textarea opens «Вырезать», «Копировать», «Вставить», «Выделить всё», each disabled when it
// cannot act. Arrows move, Enter acts, Escape closes and gives the field its focus back. Mounted once
// at the root; elsewhere the page's menu stays suppressed.
import { useEffect, useState } from 'react';
import { hasHostBridge, invoke } from '../../core/host';
import { ClipboardPaste, Copy, Scissors, TextSelect } from 'lucide-react';
import { ContextMenu, MenuItem } from './ContextMenu';
import {
  editAbilities,
  pasteAllowed,
  runEditCommand,
  selectionOf,
  textFieldOf,
  type EditAbilities,
  type EditCommand,
  type EditingDocument,
  type Selection,
  type TextField,
} from './textFieldMenu';
import './textFieldMenu.css';

const MENU_LABEL = 'Правка';
const ITEMS: readonly [EditCommand, string, typeof Copy][] = [
  ['cut', 'Вырезать', Scissors],
  ['copy', 'Копировать', Copy],
  ['paste', 'Вставить', ClipboardPaste],
  ['selectAll', 'Выделить всё', TextSelect],
];

interface OpenMenu {
  field: TextField;
  selection: Selection;
  abilities: EditAbilities;
  at: { x: number; y: number };
}

/** For tests: the document whose editing commands run. */
export interface TextFieldMenuProps {
  editing?: EditingDocument;
}

/** The window's document, with the host's paste when a host is there. */
const windowEditing: EditingDocument = {
  execCommand: (command) => document.execCommand(command),
  queryCommandSupported: (command) => document.queryCommandSupported(command),
  get hostPaste() {
    return hasHostBridge() ? () => invoke('edit_paste') : null;
  },
};

export function TextFieldMenu({ editing = windowEditing }: TextFieldMenuProps) {
  const [open, setOpen] = useState<OpenMenu | null>(null);

  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      const field = textFieldOf(event.target);
      if (!field) return;
      event.preventDefault();
      const selection = selectionOf(field);
      // The menu key gives no pointer position: the menu opens at the field.
      const rect = field.getBoundingClientRect();
      const byKey = event.clientX === 0 && event.clientY === 0;
      setOpen({
        field,
        selection,
        abilities: editAbilities(field, selection, pasteAllowed(editing)),
        at: byKey ? { x: rect.left, y: rect.bottom } : { x: event.clientX, y: event.clientY },
      });
    };
    document.addEventListener('contextmenu', onContextMenu);
    return () => document.removeEventListener('contextmenu', onContextMenu);
  }, [editing]);

  if (!open) return null;
  const close = () => {
    setOpen(null);
    open.field.focus();
  };
  const choose = (command: EditCommand) => () => {
    setOpen(null);
    runEditCommand(command, open.field, open.selection, editing);
  };
  return (
    <ContextMenu
      at={open.at}
      onClose={close}
      label={MENU_LABEL}
      minWidth={200}
      reserve={{ width: 220, height: 190 }}
      testId="text-field-menu"
    >
      {ITEMS.map(([command, label, Icon]) => (
        <MenuItem key={command} icon={<Icon size={16} />} disabled={!open.abilities[command]} onSelect={choose(command)}>
          {label}
        </MenuItem>
      ))}
    </ContextMenu>
  );
}
