// The dialog menu of one row: head with avatar, title and kind, then its six entries.
import { Archive, ArchiveRestore, Bell, BellOff, MailCheck, MailOpen, MessageCircle, Pin, PinOff, Trash2 } from 'lucide-react';
import { Avatar } from '../components/Avatar';
import { ContextMenu, MenuItem } from '../components/ContextMenu';
import { KIND_NAMES } from './listRules';
import { OPEN_CHAT_TEXT, UNMUTE_TEXT } from './listTexts';
import type { WorkspaceModel } from './workspaceModel';
import type { WorkspaceState } from './workspaceState';
import './dialogMenu.css';

export function DialogMenu({ model, state }: { model: WorkspaceModel; state: WorkspaceState }) {
  const menu = state.dialogMenu;
  if (!menu) return null;
  const dialog = state.dialogs.find((d) => d.kind === menu.dialog.kind && d.id === menu.dialog.id) ?? menu.dialog;
  const pinned = model.isPinned(dialog);
  const muted = model.isMuted(dialog);
  const busy = state.actionBusy;
  const { actions } = model;
  return (
    <ContextMenu at={{ x: menu.x, y: menu.y }} onClose={actions.closeMenu} label={`Меню чата ${dialog.title}`} testId="dialog-menu">
      <div className="ws-menu-head">
        <Avatar url={dialog.avatarUrl} name={dialog.title} size={38} />
        <span className="ws-menu-head__text">
          <span className="ws-menu-head__title">{dialog.title}</span>
          <span className="ws-menu-head__kind">{KIND_NAMES[dialog.kind]}</span>
        </span>
      </div>
      <MenuItem icon={<MessageCircle size={16} />} onSelect={actions.menuOpenChat}>
        {OPEN_CHAT_TEXT}
      </MenuItem>
      {dialog.archived ? (
        <MenuItem icon={<ArchiveRestore size={16} />} disabled={busy} onSelect={() => void actions.menuUnarchive()}>
          Вернуть из архива
        </MenuItem>
      ) : (
        <MenuItem icon={<Archive size={16} />} disabled={busy || dialog.kind === 'secret'} onSelect={() => void actions.menuArchive()}>
          Архивировать
        </MenuItem>
      )}
      <MenuItem icon={pinned ? <PinOff size={16} /> : <Pin size={16} />} disabled={busy} onSelect={() => void actions.menuTogglePin()}>
        {pinned ? 'Открепить' : 'Закрепить'}
      </MenuItem>
      <MenuItem icon={muted ? <Bell size={16} /> : <BellOff size={16} />} disabled={busy} onSelect={() => void actions.menuToggleMute()}>
        {muted ? UNMUTE_TEXT : 'Выключить уведомления'}
      </MenuItem>
      <MenuItem icon={dialog.unread > 0 ? <MailCheck size={16} /> : <MailOpen size={16} />} onSelect={actions.menuToggleRead}>
        {dialog.unread > 0 ? 'Пометить как прочитанное' : 'Пометить как непрочитанное'}
      </MenuItem>
      <MenuItem icon={<Trash2 size={16} />} danger disabled={busy} onSelect={() => void actions.menuDelete()}>
        Удалить чат
      </MenuItem>
    </ContextMenu>
  );
}
