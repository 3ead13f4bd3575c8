// The conversation header: avatar, title, status line, the "Чат" / "Инфо" tabs, call buttons for
// direct chats, mute, pin, search and the more menu.
import { Bell, BellOff, MoreVertical, Phone, Pin, Search, Video } from 'lucide-react';
import { Avatar } from '../components/Avatar';
import { IconButton } from '../components/IconButton';
import { useLayer } from '../components/useLayer';
import type { ConversationModel, ConversationSnapshot } from './conversationTypes';
import { statusLine } from './threadRules';
import './header.css';
import { muteLabel, pinDialogLabel, SEARCH_MESSAGES_TEXT } from './conversationTexts';

export interface ConversationHeaderProps {
  model: ConversationModel;
  state: ConversationSnapshot;
}

export function ConversationHeader({ model, state }: ConversationHeaderProps) {
  const dialog = state.dialog;
  useLayer(state.menuOpen, model.closeMenu);
  if (!dialog) return null;
  const status = statusLine(dialog, state.info, state.peerTyping);
  return (
    <header className="conv-header">
      <Avatar url={dialog.avatarUrl} name={dialog.title} size={42} />
      <div className="conv-header__titles">
        <div className="conv-header__title" title={dialog.title}>
          {dialog.title}
        </div>
        <div className={['conv-header__status', state.peerTyping && dialog.kind === 'direct' ? 'is-typing' : ''].join(' ')}>{status}</div>
      </div>
      <div className="conv-tabs" role="tablist" aria-label="Вкладки диалога">
        {(['chat', 'info'] as const).map((tab) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={state.tab === tab}
            className={['conv-tab', state.tab === tab ? 'is-active' : ''].join(' ')}
            onClick={() => model.setTab(tab)}
          >
            {tab === 'chat' ? 'Чат' : 'Инфо'}
          </button>
        ))}
      </div>
      <div className="conv-header__actions">
        {dialog.kind === 'direct' && (
          <>
            <IconButton title="Аудиозвонок" icon={<Phone size={18} />} disabled={!state.canCall} onClick={() => model.startCall(false)} />
            <IconButton title="Видеозвонок" icon={<Video size={18} />} disabled={!state.canCall} onClick={() => model.startCall(true)} />
          </>
        )}
        <IconButton
          className="conv-header__secondary"
          title={muteLabel(state.muted)}
          icon={state.muted ? <BellOff size={18} /> : <Bell size={18} />}
          onClick={model.toggleMute}
        />
        <IconButton
          className="conv-header__secondary"
          title={pinDialogLabel(state.pinnedDialog)}
          icon={<Pin size={18} />}
          active={state.pinnedDialog}
          onClick={model.togglePinDialog}
        />
        <IconButton title={SEARCH_MESSAGES_TEXT} icon={<Search size={18} />} active={state.searchOpen} onClick={model.toggleSearch} />
        <IconButton title="Ещё" icon={<MoreVertical size={18} />} menuOpen={state.menuOpen} onClick={model.toggleMenu} />
      </div>
      {state.menuOpen && (
        <div className="conv-menu" role="menu" aria-label="Меню диалога">
          <button type="button" role="menuitem" className="conv-menu__item" onClick={model.togglePinDialog}>
            {pinDialogLabel(state.pinnedDialog)}
          </button>
          <button type="button" role="menuitem" className="conv-menu__item" onClick={model.toggleMute}>
            {muteLabel(state.muted)}
          </button>
          <button type="button" role="menuitem" className="conv-menu__item" onClick={() => model.setTab('info')}>
            Открыть инфо
          </button>
        </div>
      )}
    </header>
  );
}
