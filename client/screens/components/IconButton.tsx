// A button that shows only an icon: its Russian title is also its accessible name.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import './components.css';

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'title' | 'children'> {
  title: string;
  icon: ReactNode;
  /** Highlighted (a toggle that is on). */
  active?: boolean;
  danger?: boolean;
  /** Opens a menu: shown active and told expanded while the menu is open. */
  menuOpen?: boolean;
}

export function IconButton({ title, icon, active: activeProp, danger, menuOpen, className, type, ...rest }: IconButtonProps) {
  const active = activeProp ?? menuOpen;
  const classes = ['qir-icon-button', active && 'is-active', danger && 'is-danger', className].filter(Boolean).join(' ');
  return (
    <button
      type={type ?? 'button'}
      title={title}
      aria-label={title}
      aria-pressed={active === undefined ? undefined : active}
      aria-haspopup={menuOpen === undefined ? undefined : 'menu'}
      aria-expanded={menuOpen}
      className={classes}
      {...rest}
    >
      {icon}
    </button>
  );
}
