// A floating menu over a transparent backdrop that closes it; placed at a point clamped so the menu
// fits the viewport; Esc closes it (when topmost); arrow keys move between its entries.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { clampMenuPosition, MENU_RESERVE, type MenuPoint, type Size } from './menuPosition';
import { useLayer } from './useLayer';
import './components.css';

export interface ContextMenuProps {
  /** Wanted top-left corner in viewport pixels (clamped before use). */
  at: MenuPoint;
  onClose(): void;
  children: ReactNode;
  /** Accessible name of the menu. */
  label: string;
  /** Space kept free to the right and below the corner (default 320 × 320). */
  reserve?: Size;
  minWidth?: number;
  className?: string;
  testId?: string;
}

export function ContextMenu({ at, onClose, children, label, reserve = MENU_RESERVE, minWidth = 260, className, testId }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useLayer(true, onClose);
  const position = clampMenuPosition(at, { width: window.innerWidth, height: window.innerHeight }, reserve);

  useEffect(() => {
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const items = Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])') ?? []);
    if (items.length === 0) return;
    event.preventDefault();
    const index = items.indexOf(document.activeElement as HTMLElement);
    const next = event.key === 'ArrowDown' ? (index + 1) % items.length : (index - 1 + items.length) % items.length;
    items[next].focus();
  };

  return (
    <div
      className="qir-menu-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
      onContextMenu={(e) => {
        e.preventDefault();
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={menu}
        role="menu"
        aria-label={label}
        className={['qir-menu', className].filter(Boolean).join(' ')}
        style={{ left: position.x, top: position.y, minWidth }}
        onKeyDown={onKeyDown}
        data-testid={testId}
      >
        {children}
      </div>
    </div>
  );
}

export interface MenuItemProps {
  icon?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  onSelect(): void;
  children: ReactNode;
}

export function MenuItem({ icon, danger, disabled, onSelect, children }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      className={['qir-menu__item', danger && 'is-danger'].filter(Boolean).join(' ')}
      onClick={onSelect}
    >
      {icon && <span className="qir-menu__icon">{icon}</span>}
      <span>{children}</span>
    </button>
  );
}
