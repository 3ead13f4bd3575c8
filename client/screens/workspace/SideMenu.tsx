// The side menu: a 286 px drawer over the left edge with a dimmed backdrop.
import { useRef, useState } from 'react';
import { Archive, Keyboard, LogOut, Megaphone, MessageSquarePlus, Settings, ShieldCheck, User, Users } from 'lucide-react';
import type { ReactNode } from 'react';
import { resolveMediaUrl } from '../../core/urls';
import { Avatar } from '../components/Avatar';
import { useFocusTrap } from '../components/useFocusTrap';
import { useLayer } from '../components/useLayer';
import { SECRET_CHAT_TEXT } from '../texts';
import { ARCHIVE_TEXT, CREATE_CHANNEL_TEXT, CREATE_GROUP_TEXT, MENU_TEXT, NEW_CHAT_TEXT } from './listTexts';
import { KEYS_TITLE, KeysDialog } from './KeysDialog';
import type { WorkspaceModel } from './workspaceModel';
import type { WorkspaceState } from './workspaceState';
import './sideMenu.css';

/** First name, else the profile's login, else the session login, else "QIR". */
export function menuName(state: Pick<WorkspaceState, 'profile'>, sessionLogin: string): string {
  const profile = state.profile;
  const first = typeof profile?.first_name === 'string' ? profile.first_name.trim() : '';
  if (first) return first;
  const login = typeof profile?.login === 'string' ? profile.login.trim() : '';
  return login || sessionLogin.trim() || 'QIR';
}

function Entry({ icon, danger, onClick, children }: { icon: ReactNode; danger?: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button type="button" className={danger ? 'ws-drawer__entry is-danger' : 'ws-drawer__entry'} onClick={onClick}>
      <span className="ws-drawer__icon" aria-hidden="true">
        {icon}
      </span>
      <span>{children}</span>
    </button>
  );
}

export function SideMenu({ model, state }: { model: WorkspaceModel; state: WorkspaceState }) {
  const close = () => model.setSideMenu(false);
  useLayer(state.sideMenuOpen, close);
  const drawer = useRef<HTMLElement>(null);
  const onKeyDown = useFocusTrap(state.sideMenuOpen, drawer);
  // The list of keys outlives the menu, which closes as it opens.
  const [keysOpen, setKeysOpen] = useState(false);
  if (!state.sideMenuOpen) return keysOpen ? <KeysDialog onClose={() => setKeysOpen(false)} /> : null;
  const name = menuName(state, model.session.login);
  const newChat = (kind: 'direct' | 'group' | 'channel') => {
    close();
    model.newChat.open(kind);
  };
  return (
    <div className="ws-drawer-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <nav ref={drawer} className="ws-drawer" aria-label={MENU_TEXT} tabIndex={-1} onKeyDown={onKeyDown}>
        <div className="ws-drawer__head">
          <Avatar url={resolveMediaUrl(state.profile?.avatar_url)} name={name} size={58} />
          <div className="ws-drawer__name">{name}</div>
          <div className="ws-drawer__line">Desktop-клиент QIR</div>
        </div>
        <div className="ws-drawer__entries">
          <Entry icon={<User size={18} />} onClick={() => model.setSection('account')}>
            Мой профиль
          </Entry>
          <Entry icon={<MessageSquarePlus size={18} />} onClick={() => newChat('direct')}>
            {NEW_CHAT_TEXT}
          </Entry>
          <Entry icon={<ShieldCheck size={18} />} onClick={() => newChat('direct')}>
            {SECRET_CHAT_TEXT}
          </Entry>
          <Entry icon={<Users size={18} />} onClick={() => newChat('group')}>
            {CREATE_GROUP_TEXT}
          </Entry>
          <Entry icon={<Megaphone size={18} />} onClick={() => newChat('channel')}>
            {CREATE_CHANNEL_TEXT}
          </Entry>
          <Entry icon={<Settings size={18} />} onClick={() => model.setSection('settings')}>
            Настройки
          </Entry>
          <Entry
            icon={<Keyboard size={18} />}
            onClick={() => {
              setKeysOpen(true);
              close();
            }}
          >
            {KEYS_TITLE}
          </Entry>
          <hr className="ws-drawer__divider" />
          <Entry icon={<Archive size={18} />} onClick={model.toggleArchive}>
            {ARCHIVE_TEXT}
          </Entry>
          <Entry icon={<LogOut size={18} />} danger onClick={() => model.signOut()}>
            Выйти
          </Entry>
        </div>
        <div className="ws-drawer__foot">
          <div className="ws-drawer__foot-title">QIR Desktop</div>
          <div className="ws-drawer__foot-line">Локальное меню и быстрые действия</div>
        </div>
      </nav>
    </div>
  );
}
