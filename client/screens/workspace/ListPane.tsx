// The dialog list pane: bulk bar, story strip, search row, chips, width buttons, archive shortcut,
// loading and error texts, and the rows.
import { useCallback, type RefObject } from 'react';
import { Archive, ArrowLeft, Ban, BellOff, CheckSquare, Menu, Pin, Trash2, Unlock, X } from 'lucide-react';
import { dialogKey, type Dialog } from '../../messaging/records';
import { IconButton } from '../components/IconButton';
import { DialogRow } from './DialogRow';
import { archiveCount, isBlockedWith, isMutedWith, isPinnedWith, type KindFilter } from './listRules';
import { StoryStrip } from './StoryStrip';
import type { ListWidth, WorkspaceModel, WorkspaceState } from './workspaceModel';
import './listRows.css';

const KIND_CHIPS: [KindFilter, string][] = [
  ['all', 'Все'],
  ['direct', 'Личные'],
  ['group', 'Группы'],
  ['channel', 'Каналы'],
  ['secret', 'Secret'],
];

const WIDTHS: [ListWidth, string][] = [
  [360, 'S'],
  [420, 'M'],
  [500, 'L'],
];

export interface ListPaneProps {
  model: WorkspaceModel;
  state: WorkspaceState;
  searchRef: RefObject<HTMLInputElement | null>;
}

function BulkBar({ model, state }: { model: WorkspaceModel; state: WorkspaceState }) {
  const summary = model.actions.summary();
  const busy = state.actionBusy;
  return (
    <div className="ws-bulk" role="toolbar" aria-label="Действия с выбранными чатами">
      <IconButton title="Снять выделение" icon={<X size={18} />} onClick={model.actions.clearSelection} />
      <div className="ws-bulk__count">
        <strong data-testid="bulk-count">{state.selectedKeys.length}</strong>
        <span>Выбрано чатов</span>
      </div>
      <div className="ws-bulk__actions">
        <button type="button" className="ws-bulk__action" disabled={busy} onClick={model.actions.openMuteSheet}>
          <BellOff size={18} aria-hidden="true" />
          <span>Звук</span>
        </button>
        <button type="button" className="ws-bulk__action" disabled={busy} onClick={() => void model.actions.bulkBlock()}>
          {summary.allBlocked ? <Unlock size={18} aria-hidden="true" /> : <Ban size={18} aria-hidden="true" />}
          <span>{summary.allBlocked ? 'Разблок.' : 'Блок'}</span>
        </button>
        <button type="button" className="ws-bulk__action" disabled={busy} onClick={() => void model.actions.bulkPin()}>
          <Pin size={18} aria-hidden="true" />
          <span>Закреп</span>
        </button>
        <button type="button" className="ws-bulk__action" disabled={busy} onClick={() => void model.actions.bulkArchive()}>
          <Archive size={18} aria-hidden="true" />
          <span>Архив</span>
        </button>
        <button type="button" className="ws-bulk__action is-danger" disabled={busy} onClick={() => void model.actions.bulkDelete()}>
          <Trash2 size={18} aria-hidden="true" />
          <span>Удалить</span>
        </button>
      </div>
    </div>
  );
}

export function ListPane({ model, state, searchRef }: ListPaneProps) {
  const now = Date.now();
  const rows = model.rows();
  // The list could not be loaded and there is nothing to show: the error and "Повторить" stand in its place.
  const listFailed = !state.listLoading && state.dialogs.length === 0 && state.errorLine !== '';
  const selecting = state.selectionMode || state.selectedKeys.length > 0;
  const selected = new Set(state.selectedKeys);
  const count = archiveCount(state.dialogs, state.marks, now);
  const inArchive = state.filters.archive;

  const onChoose = useCallback(
    (dialog: Dialog) => {
      const s = model.getSnapshot();
      if (s.selectionMode || s.selectedKeys.length > 0) model.actions.toggleKey(dialogKey(dialog));
      else model.chooseDialog(dialog);
    },
    [model],
  );
  const onMenu = useCallback((dialog: Dialog, row: DOMRect) => model.actions.openMenu(dialog, row.left, row.bottom + 8), [model]);

  return (
    <aside className="ws-list" aria-label="Список чатов">
      {selecting && <BulkBar model={model} state={state} />}
      <StoryStrip feed={state.storyFeed} loading={state.storyLoading} viewers={state.viewers} />
      <div className="ws-search">
        <IconButton title="Меню" icon={<Menu size={20} />} className="ws-search__menu" onClick={() => model.setSideMenu(true)} />
        <input
          ref={searchRef}
          className="ws-search__field"
          type="search"
          placeholder="Поиск"
          aria-label="Поиск по чатам"
          value={state.filters.search}
          onChange={(event) => model.setSearch(event.target.value)}
        />
        <IconButton title="Выбрать чаты" icon={<CheckSquare size={20} />} active={selecting} onClick={model.actions.enterSelection} />
      </div>
      <div className="ws-chips" role="group" aria-label="Тип чатов">
        {KIND_CHIPS.map(([kind, label]) => (
          <button
            key={kind}
            type="button"
            className={state.filters.kind === kind ? 'ws-chip is-active' : 'ws-chip'}
            aria-pressed={state.filters.kind === kind}
            onClick={() => model.setKindFilter(kind)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="ws-chips ws-chips--second">
        <button
          type="button"
          className={state.filters.unreadOnly ? 'ws-chip is-active' : 'ws-chip'}
          aria-pressed={state.filters.unreadOnly}
          onClick={model.toggleUnreadOnly}
        >
          Непрочитанные
        </button>
        <button
          type="button"
          className={state.filters.pinnedOnly ? 'ws-chip is-active' : 'ws-chip'}
          aria-pressed={state.filters.pinnedOnly}
          onClick={model.togglePinnedOnly}
        >
          Закреплённые
        </button>
        <span className="ws-chips__spacer" />
        {WIDTHS.map(([width, label]) => (
          <button
            key={width}
            type="button"
            className={state.listWidth === width ? 'ws-width is-active' : 'ws-width'}
            aria-pressed={state.listWidth === width}
            title={`Ширина списка ${label}`}
            onClick={() => model.setListWidth(width)}
          >
            {label}
          </button>
        ))}
      </div>
      {state.settings.archiveShortcutVisible && (
        <button
          type="button"
          className={inArchive ? 'ws-archive is-active' : 'ws-archive'}
          onClick={model.toggleArchive}
          data-testid="archive-shortcut"
        >
          <span className="ws-archive__icon" aria-hidden="true">
            {inArchive ? <ArrowLeft size={20} /> : <Archive size={20} />}
          </span>
          <span className="ws-archive__text">
            <span className="ws-archive__title">{inArchive ? 'Назад к чатам' : 'Архив'}</span>
            <span className="ws-archive__line">
              {inArchive
                ? 'Показываем только архивный слой'
                : count > 0
                  ? `${count} чатов в архивном слое`
                  : 'Скрытые и отключённые по звуку диалоги'}
            </span>
          </span>
          {count > 0 && <span className="ws-archive__badge">{count}</span>}
        </button>
      )}
      <div className="ws-rows" role="list">
        {state.listLoading && <p className="ws-status">Загружаем диалоги...</p>}
        {listFailed && (
          <div className="ws-list-failure">
            <p className="ws-status ws-status--error" role="alert">
              {state.errorLine}
            </p>
            <button type="button" className="ws-button" onClick={() => void model.reload()}>
              Повторить
            </button>
          </div>
        )}
        {rows.map((dialog) => {
          const key = dialogKey(dialog);
          return (
            <div role="listitem" key={key}>
              <DialogRow
                dialog={dialog}
                open={key === state.selectedKey}
                selected={selected.has(key)}
                pinned={isPinnedWith(state.marks, dialog)}
                muted={isMutedWith(state.marks, dialog, now)}
                blocked={isBlockedWith(state.marks, dialog)}
                compact={state.settings.compactList}
                onChoose={onChoose}
                onMenu={onMenu}
              />
            </div>
          );
        })}
        {!state.listLoading && !listFailed && rows.length === 0 && <p className="ws-status">Ничего не найдено по текущим фильтрам.</p>}
      </div>
    </aside>
  );
}
