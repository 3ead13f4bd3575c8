// The message menu (a centred list over a dimmed backdrop), the edit dialog and the forward dialog.
import { useEffect, useRef } from 'react';
import { dialogKey } from '../../messaging/dialogs';
import { ModalFrame } from '../components/ModalFrame';
import { useLayer } from '../components/useLayer';
import type { ConversationModel, ConversationSnapshot } from './conversationTypes';
import { forwardButtonText, forwardTargets, kindLabel, messageMenuEntries, type MenuAction } from './threadRules';
import { editAccepted, type ChatMessage } from '../../messaging/messages';
import './dialogs.css';
import { SAVE_TEXT, SAVING_TEXT } from '../texts';
import { MESSAGE_FIELD_TEXT } from './conversationTexts';

function MessageMenu({ model, message, state }: { model: ConversationModel; message: ChatMessage; state: ConversationSnapshot }) {
  const listRef = useRef<HTMLDivElement>(null);
  useLayer(true, model.closeMessageMenu);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    listRef.current?.querySelector<HTMLButtonElement>('button')?.focus();
    return () => {
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);
  const kind = state.dialog?.kind ?? 'direct';
  const run = (action: MenuAction) => {
    switch (action) {
      case 'reply':
        return model.reply(message);
      case 'edit':
        return model.startEdit(message);
      case 'copy':
        return void model.copy(message);
      case 'forward':
        return model.startForward(message);
      case 'pin':
        return void model.togglePin(message);
      case 'openMedia':
        return void model.openMediaOf(message, 0);
      case 'save':
        return model.save(message);
      case 'hide':
        return model.hide(message);
      case 'delete':
        return void model.deleteForEveryone(message);
    }
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const buttons = Array.from(listRef.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? []);
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = buttons[(at + (event.key === 'ArrowDown' ? 1 : buttons.length - 1)) % buttons.length];
    event.preventDefault();
    next?.focus();
  };
  return (
    <div className="qir-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && model.closeMessageMenu()}>
      <div ref={listRef} className="conv-message-menu" role="menu" aria-label="Действия с сообщением" onKeyDown={onKeyDown}>
        {messageMenuEntries(message, kind).map((entry) => (
          <button
            key={entry.action}
            type="button"
            role="menuitem"
            className={['conv-message-menu__item', entry.danger ? 'is-danger' : ''].join(' ')}
            disabled={entry.action === 'delete' && state.busy}
            onClick={() => run(entry.action)}
          >
            {entry.label}
          </button>
        ))}
      </div>
    </div>
  );
}

function EditDialog({ model, state }: { model: ConversationModel; state: ConversationSnapshot }) {
  const disabled = state.busy || !state.editTarget || !editAccepted(state.editTarget, state.editText);
  return (
    <ModalFrame title="Редактировать сообщение" onClose={model.cancelEdit} width={560} testId="edit-dialog">
      <form
        className="conv-form"
        onSubmit={(event) => {
          event.preventDefault();
          void model.saveEdit();
        }}
      >
        <textarea
          className="conv-form__text"
          value={state.editText}
          placeholder={MESSAGE_FIELD_TEXT}
          aria-label={MESSAGE_FIELD_TEXT}
          onChange={(event) => model.setEditText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              void model.saveEdit();
            }
          }}
        />
        <div className="conv-form__actions">
          <button type="submit" className="conv-button conv-button--primary" disabled={disabled}>
            {state.busy ? SAVING_TEXT : SAVE_TEXT}
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}

function ForwardDialog({
  model,
  state,
  dialogs,
}: {
  model: ConversationModel;
  state: ConversationSnapshot;
  dialogs: Parameters<typeof forwardTargets>[0];
}) {
  const chosen = state.forwardTargets;
  return (
    <ModalFrame title="Переслать сообщение" onClose={model.cancelForward} width={560} testId="forward-dialog">
      <div className="conv-forward__list" role="group" aria-label="Куда переслать">
        {forwardTargets(dialogs).map((dialog) => {
          const key = dialogKey(dialog);
          const on = chosen.includes(key);
          return (
            <button
              key={key}
              type="button"
              className={['conv-forward__item', on ? 'is-chosen' : ''].join(' ')}
              aria-pressed={on}
              onClick={() => model.toggleForwardTarget(key)}
            >
              <span className="conv-forward__title">{dialog.title}</span>
              <span className="conv-forward__kind">{on ? 'Выбрано' : kindLabel(dialog.kind)}</span>
            </button>
          );
        })}
      </div>
      <div className="conv-form__actions">
        <button
          type="button"
          className="conv-button conv-button--primary"
          disabled={state.busy || chosen.length === 0}
          onClick={() => void model.forward()}
        >
          {forwardButtonText(state.busy, chosen.length)}
        </button>
      </div>
    </ModalFrame>
  );
}

export interface MessageDialogsProps {
  model: ConversationModel;
  state: ConversationSnapshot;
  dialogs: Parameters<typeof forwardTargets>[0];
}

export function MessageDialogs({ model, state, dialogs }: MessageDialogsProps) {
  return (
    <>
      {state.messageMenu && <MessageMenu model={model} message={state.messageMenu} state={state} />}
      {state.editTarget && <EditDialog model={model} state={state} />}
      {state.forwardMessage && <ForwardDialog model={model} state={state} dialogs={dialogs} />}
    </>
  );
}
