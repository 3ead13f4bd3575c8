// The open dialog's outbox entries at the foot of its thread: each as a bubble of one's own (no name,
// as the thread's own bubbles) with its delivery mark, until the thread shows the message itself. A failed one offers «Повторить» (when it
// can go again) and «Удалить», on the bubble and in its menu (right click, the menu key, Shift+F10).
import { useMemo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { FileText, RotateCcw, Trash2 } from 'lucide-react';
import { formatMessageTime } from '../../../core/time';
import type { OutboxEntry } from '../../../messaging/outbox';
import { dialogKey, type Dialog } from '../../../messaging/records';
import { ContextMenu, MenuItem } from '../../components/ContextMenu';
import { DeliveryMark } from '../../conversation/DeliveryMark';
import { RETRY_TEXT } from '../../texts';
import { useSnapshot } from '../../viewModel';
import type { WorkspacePaneContext } from '../paneContext';
import { visibleEntries, type OutboxModel } from './outboxModel';
import { outboxFor } from './outboxServices';
import { FAILED_TEXT, OUTBOX_MENU_TEXT, REMOVE_TEXT } from './outboxTexts';

export interface OutboxBubblesProps {
  context: WorkspacePaneContext;
  dialog: Dialog;
  /** For tests: an outbox instead of the workspace's. */
  outbox?: OutboxModel;
}

interface MenuAt {
  clientId: string;
  x: number;
  y: number;
}

function Attachment({ entry }: { entry: OutboxEntry }) {
  const file = entry.attachment;
  if (!file) return null;
  const picture = (file.kind === 'image' || file.kind === 'gif' || file.kind === 'sticker') && (file.previewUrl ?? file.url);
  if (picture) return <img className="outbox-bubble__picture" src={picture} alt={file.name} />;
  return (
    <div className="outbox-bubble__file">
      <FileText size={16} aria-hidden="true" />
      <span>{file.name}</span>
    </div>
  );
}

function Bubble({ entry, model, openMenu }: { entry: OutboxEntry; model: OutboxModel; openMenu(at: MenuAt): void }) {
  const failed = entry.state === 'failed';
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    if (failed) openMenu({ clientId: entry.clientId, x: event.clientX, y: event.clientY });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!failed || event.target !== event.currentTarget) return;
    if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10') || event.key === 'Enter') {
      event.preventDefault();
      const box = event.currentTarget.getBoundingClientRect();
      openMenu({ clientId: entry.clientId, x: box.left, y: box.bottom });
    }
  };
  return (
    <div className="conv-row is-mine" data-client-id={entry.clientId} data-delivery={entry.state}>
      <div
        className={`conv-bubble outbox-bubble is-${entry.state}`}
        tabIndex={0}
        onContextMenu={onContextMenu}
        onKeyDown={onKeyDown}
        data-testid="outbox-bubble"
      >
        <div className="conv-bubble__meta">
          <span className="conv-bubble__time">{formatMessageTime(entry.createdAt)}</span>
          <DeliveryMark state={entry.state} />
        </div>
        {entry.reply && (
          <div className="conv-quote is-static">
            <span className="conv-quote__name">{entry.reply.senderName || 'Ответ'}</span>
            <span className="conv-quote__text">{entry.reply.text}</span>
          </div>
        )}
        <Attachment entry={entry} />
        {entry.text !== '' && <div className="outbox-bubble__text">{entry.text}</div>}
        {failed && (
          <>
            {entry.failure !== '' && entry.failure !== FAILED_TEXT && <div className="outbox-bubble__failure">{entry.failure}</div>}
            <div className="outbox-bubble__actions">
              {entry.retryable && (
                <button type="button" className="outbox-bubble__action" onClick={() => model.retry(entry.clientId)}>
                  {RETRY_TEXT}
                </button>
              )}
              <button type="button" className="outbox-bubble__action is-danger" onClick={() => model.remove(entry.clientId)}>
                {REMOVE_TEXT}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

export function OutboxBubbles({ context, dialog, outbox }: OutboxBubblesProps) {
  const model = outbox ?? outboxFor(context);
  const { entries } = useSnapshot(model);
  const { thread } = useSnapshot(context);
  const key = dialogKey(dialog);
  const messages = thread.dialogKey === key ? thread.messages : null;
  const shown = useMemo(() => visibleEntries(entries, key, messages ?? []), [entries, key, messages]);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const menuEntry = menu ? shown.find((entry) => entry.clientId === menu.clientId && entry.state === 'failed') : undefined;
  if (shown.length === 0) return null;
  return (
    <div className="outbox" data-testid="outbox">
      {shown.map((entry) => (
        <Bubble key={entry.clientId} entry={entry} model={model} openMenu={setMenu} />
      ))}
      {menu && menuEntry && (
        <ContextMenu at={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} label={OUTBOX_MENU_TEXT} minWidth={200}>
          {menuEntry.retryable && (
            <MenuItem
              icon={<RotateCcw size={16} />}
              onSelect={() => {
                setMenu(null);
                model.retry(menuEntry.clientId);
              }}
            >
              {RETRY_TEXT}
            </MenuItem>
          )}
          <MenuItem
            danger
            icon={<Trash2 size={16} />}
            onSelect={() => {
              setMenu(null);
              model.remove(menuEntry.clientId);
            }}
          >
            {REMOVE_TEXT}
          </MenuItem>
        </ContextMenu>
      )}
    </div>
  );
}
