// A button that shows only an icon: its Russian title is also its accessible name.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import './components.css';

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'title' | 'children'> {
  title: string;
  icon: ReactNode;
  /** Highlighted (a toggle that is on). */
  active?: boolean;
  danger?: boolean;
}

export function IconButton({ title, icon, active, danger, className, type, ...rest }: IconButtonProps) {
  const classes = ['qir-icon-button', active && 'is-active', danger && 'is-danger', className].filter(Boolean).join(' ');
  return (
    <button
      type={type ?? 'button'}
      title={title}
      aria-label={title}
      aria-pressed={active === undefined ? undefined : active}
      className={classes}
      {...rest}
    >
      {icon}
    </button>
  );
}
