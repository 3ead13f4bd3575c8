// One row of the dialog list: avatar, title and time, preview (with an animated sticker), kind line,
// and the marks (pin, M, B, unread).
import { memo, type KeyboardEvent, type MouseEvent } from 'react';
import { Pin } from 'lucide-react';
import type { Dialog } from '../../messaging/records';
import { Avatar } from '../components/Avatar';
import { StickerPlayer } from '../components/StickerPlayer';
import { PeerKeyMark } from '../components/PeerKey';
import { KIND_LABELS, kindLine, rowStickerUrl } from './listRules';
import { MUTED_TEXT } from './listTexts';
import './rows.css';

export interface DialogRowProps {
  dialog: Dialog;
  open: boolean;
  selected: boolean;
  pinned: boolean;
  muted: boolean;
  blocked: boolean;
  compact: boolean;
  onChoose(dialog: Dialog): void;
  onMenu(dialog: Dialog, row: DOMRect): void;
}

// The browser records when a row's title first paints (element timing): the start-up is timed to it.
const ROW_TIMING: Record<string, string> = { elementtiming: 'dialog-row' };

function Preview({ dialog }: { dialog: Dialog }) {
  const sticker = rowStickerUrl(dialog);
  if (!sticker) return <span className="ws-row__subtitle">{dialog.subtitle}</span>;
  return (
    <span className="ws-row__subtitle ws-row__subtitle--sticker">
      <StickerPlayer url={sticker} size={26} className="ws-row__sticker" />
      <span>{dialog.subtitle.trim() === '' ? 'Стикер' : dialog.subtitle}</span>
    </span>
  );
}

export const DialogRow = memo(function DialogRow(props: DialogRowProps) {
  const { dialog, open, selected, pinned, muted, blocked, compact } = props;
  const openMenu = (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    props.onMenu(dialog, event.currentTarget.getBoundingClientRect());
  };
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      event.preventDefault();
      props.onMenu(dialog, event.currentTarget.getBoundingClientRect());
      return;
    }
    // ↑ and ↓ move the focus to the row drawn above or below (Alt+arrows switch the open chat instead).
    if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey) {
      const rows = Array.from(document.querySelectorAll<HTMLElement>('.ws-row'));
      const next = rows[rows.indexOf(event.currentTarget) + (event.key === 'ArrowDown' ? 1 : -1)];
      if (next) {
        event.preventDefault();
        next.focus();
      }
    }
  };
  const classes = ['ws-row', open && 'is-open', selected && 'is-selected', compact && 'is-compact'].filter(Boolean).join(' ');
  const kindLabel = KIND_LABELS[dialog.kind];
  return (
    <button
      type="button"
      className={classes}
      data-dialog-key={`${dialog.kind}:${dialog.id}`}
      aria-current={open ? 'true' : undefined}
      aria-pressed={selected || undefined}
      onClick={() => props.onChoose(dialog)}
      onContextMenu={openMenu}
      onKeyDown={onKeyDown}
    >
      <Avatar url={dialog.avatarUrl} name={dialog.title} size={compact ? 38 : 42} />
      <span className="ws-row__body">
        <span className="ws-row__head">
          <span className="ws-row__title" {...ROW_TIMING}>
            {dialog.title}
          </span>
          <span className="ws-row__time">{dialog.time}</span>
        </span>
        <Preview dialog={dialog} />
        {kindLabel && <span className="ws-row__kind">{kindLine(dialog)}</span>}
      </span>
      <span className="ws-row__marks">
        {pinned && <Pin size={14} aria-label="Закреплён" className="ws-row__pin" />}
        {muted && (
          <span className="ws-mark" title={MUTED_TEXT}>
            M
          </span>
        )}
        {dialog.kind === 'secret' && <PeerKeyMark dialog={dialog} />}
        {blocked && (
          <span className="ws-mark ws-mark--danger" title="Заблокирован">
            B
          </span>
        )}
        {dialog.unread > 0 && (
          <span className="ws-unread" aria-label={`Непрочитанных: ${dialog.unread}`}>
            {dialog.unread}
          </span>
        )}
      </span>
    </button>
  );
});
