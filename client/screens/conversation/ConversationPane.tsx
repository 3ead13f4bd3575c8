// The conversation pane of the open dialog: header, search bar, pinned bar, thread and composer on
// the "Чат" tab; header and info panel on the "Инфо" tab; the message menu and its dialogs.
import { useEffect, useRef } from 'react';
import { Pin } from 'lucide-react';
import type { Dialog } from '../../messaging/dialogs';
import { useLayer } from '../components/useLayer';
import { InfoPanel } from '../info/InfoPanel';
import { Composer } from './composer/Composer';
import { useSnapshot, useViewModel } from '../viewModel';
import type { WorkspacePaneContext } from '../workspace/paneContext';
import { ConversationHeader } from './ConversationHeader';
import { conversationMemoryFor } from './conversationMemory';
import { createConversationModel } from './conversationModel';
import { defaultConversationServices } from './conversationServices';
import type { ConversationModel, ConversationSnapshot } from './conversationTypes';
import { MessageDialogs } from './MessageDialogs';
import { ThreadView } from './ThreadView';
import { OutboxBubbles } from '../workspace/outbox/OutboxBubbles';
import './conversation.css';
import { CLOSE_TEXT } from '../texts';
import { PEER_TYPING_TEXT, SEARCH_MESSAGES_TEXT } from './conversationTexts';
import { SearchField } from '../components/SearchField';
import { PeerKeyNotice } from '../components/PeerKey';

const SEARCH_EARLIER_TEXT = 'Искать в более ранних';
const SEARCHING_EARLIER_TEXT = 'Ищем в более ранних...';
const SHOW_PINNED_TEXT = 'Показать закреплённое сообщение';

export interface ConversationPaneProps {
  context: WorkspacePaneContext;
  /** The open dialog (the pane follows the workspace's open dialog; this is its first value). */
  dialog: Dialog;
}

function SearchBar({ model, state }: { model: ConversationModel; state: ConversationSnapshot }) {
  const inputRef = useRef<HTMLInputElement>(null);
  useLayer(state.searchOpen, model.closeSearch);
  useEffect(() => {
    inputRef.current?.focus();
  }, [state.searchOpen]);
  return (
    <div className="conv-search" role="search">
      <SearchField
        ref={inputRef}
        className="conv-search__field"
        label={SEARCH_MESSAGES_TEXT}
        value={state.query}
        onText={(text) => model.setQuery(text)}
      />
      <span className="conv-search__count" aria-live="polite">
        {state.searchCounter}
      </span>
      {state.query.trim() !== '' && !state.paging.reachedStart && (
        <button type="button" className="conv-button" disabled={state.searchingEarlier} onClick={() => void model.searchEarlier()}>
          {state.searchingEarlier ? SEARCHING_EARLIER_TEXT : SEARCH_EARLIER_TEXT}
        </button>
      )}
      <button type="button" className="conv-button" onClick={model.closeSearch}>
        {CLOSE_TEXT}
      </button>
    </div>
  );
}

function PinnedBar({ model, state }: { model: ConversationModel; state: ConversationSnapshot }) {
  if (!state.pinned) return null;
  return (
    <button type="button" className="conv-pinned" title={SHOW_PINNED_TEXT} onClick={() => void model.jumpToPinned()}>
      <Pin size={16} aria-hidden="true" className="conv-pinned__icon" />
      <div className="conv-pinned__body">
        <div className="conv-pinned__label">Закреплено</div>
        <div className="conv-pinned__text">{state.pinned.text}</div>
      </div>
      {state.pinned.count > 1 && <span className="conv-pinned__count">{state.pinned.count}</span>}
    </button>
  );
}

export function ConversationPane({ context, dialog }: ConversationPaneProps) {
  const model = useViewModel(() => createConversationModel(context, defaultConversationServices, conversationMemoryFor(context)));
  const state = useSnapshot(model);
  const workspace = useSnapshot(context);

  // Ctrl+F opens the message search while a dialog is open.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'f' && model.getSnapshot().dialog) {
        event.preventDefault();
        if (model.getSnapshot().tab !== 'chat') model.setTab('chat');
        model.openSearch();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [model]);

  const open = state.dialog ?? dialog;
  return (
    <section className="conv-pane" aria-label={open.title}>
      <ConversationHeader model={model} state={{ ...state, dialog: open }} />
      {state.tab === 'info' ? (
        <div className="conv-info-slot">
          {/* Info panel slot. */}
          <InfoPanel
            dialog={open}
            context={context}
            messages={state.visible}
            activity={open.kind === 'direct' && state.peerTyping ? PEER_TYPING_TEXT : ''}
          />
        </div>
      ) : (
        <>
          {state.searchOpen && <SearchBar model={model} state={state} />}
          <PinnedBar model={model} state={state} />
          <ThreadView model={model} state={state} tail={<OutboxBubbles context={context} dialog={open} />} />
          {open.kind === 'secret' && <PeerKeyNotice dialog={open} />}
          {/* Composer slot. */}
          <Composer
            context={context}
            dialog={open}
            replyTarget={state.replyTarget}
            setReplyTarget={model.setReply}
            clearReply={model.clearReply}
            editTarget={state.editTarget}
            cancelEdit={model.cancelEdit}
            editLastOwn={model.editLastOwn}
          />
        </>
      )}
      <MessageDialogs model={model} state={state} dialogs={workspace.dialogs} />
    </section>
  );
}
