// A modal dialog frame: dimmed backdrop that closes it, Esc (when topmost), focus moved inside on
// opening, kept inside with Tab, and given back to where it was on closing.
import { useEffect, useRef, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { CLOSE_TEXT } from '../texts';
import { IconButton } from './IconButton';
import { useLayer } from './useLayer';
import './components.css';

export interface ModalFrameProps {
  /** Heading text; also the dialog's accessible name. */
  title: string;
  onClose(): void;
  children: ReactNode;
  /** Maximum width in pixels (the frame never exceeds the viewport width minus 32 px). */
  width?: number;
  className?: string;
  /** Shows the "×" button in the head (default on). */
  closeButton?: boolean;
  testId?: string;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

export function ModalFrame({ title, onClose, children, width = 520, className, closeButton = true, testId }: ModalFrameProps) {
  const frame = useRef<HTMLDivElement>(null);
  useLayer(true, onClose);

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const root = frame.current;
    if (root) {
      const inputs = focusables(root).filter((el) => el.matches('input, textarea'));
      (inputs[0] ?? root).focus();
    }
    return () => {
      if (previous && typeof previous.focus === 'function' && previous.isConnected) previous.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || !frame.current) return;
    const list = focusables(frame.current);
    if (list.length === 0) return;
    const first = list[0];
    const last = list[list.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const style: CSSProperties = { width: `min(${width}px, calc(100vw - 32px))` };
  return (
    <div className="qir-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={frame}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        className={['qir-modal', className].filter(Boolean).join(' ')}
        style={style}
        onKeyDown={onKeyDown}
        data-testid={testId}
      >
        <div className="qir-modal__head">
          <h2 className="qir-modal__title">{title}</h2>
          {closeButton && <IconButton title={CLOSE_TEXT} icon={<X size={18} />} onClick={onClose} />}
        </div>
        <div className="qir-modal__body">{children}</div>
      </div>
    </div>
  );
}
