// The dialog list pane: bulk bar, story strip, search row, chips, width buttons, archive shortcut,
// loading and error texts, and the rows. Only the rows near the visible part of the list are in the
// document (./listWindow decides which); the open dialog's row and the row with the keyboard focus
// stay drawn wherever the list is scrolled.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useSyncExternalStore,
  type FocusEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { Archive, ArrowLeft, Ban, BellOff, CheckSquare, Menu, Pin, Trash2, Unlock, X } from 'lucide-react';
import { dialogKey, type Dialog } from '../../messaging/records';
import { IconButton } from '../components/IconButton';
import { RETRY_TEXT } from '../texts';
import { DialogRow } from './DialogRow';
import { archiveCount, isBlockedWith, isMutedWith, isPinnedWith, type KindFilter } from './listRules';
import { createListWindow, type ListWindow } from './listWindow';
import { ARCHIVE_TEXT, MENU_TEXT } from './listTexts';
import { StoryStrip } from './StoryStrip';
import type { WorkspaceModel } from './workspaceModel';
import type { ListWidth, WorkspaceState } from './workspaceState';
import './list.css';
import { SearchField } from '../components/SearchField';
import { CHATS, countText } from '../plural';

const KIND_CHIPS: [KindFilter, string][] = [
  ['all', 'Все'],
  ['direct', 'Личные'],
  ['group', 'Группы'],
  ['channel', 'Каналы'],
  ['secret', 'Секретные'],
];

const NO_KEYS: readonly string[] = [];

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
          <span>{ARCHIVE_TEXT}</span>
        </button>
        <button type="button" className="ws-bulk__action is-danger" disabled={busy} onClick={() => void model.actions.bulkDelete()}>
          <Trash2 size={18} aria-hidden="true" />
          <span>Удалить</span>
        </button>
      </div>
    </div>
  );
}

/** What the view last read of the scrolled area. */
interface Seen {
  top: number;
  height: number;
}

/**
 * Connects the window to the scrolled rows: scrolls, sizes and the drawn rows' heights go to the
 * window (scroll event and one ResizeObserver, both gone with the view). `observeRow` is the ref
 * of every drawn row.
 */
function useRowsWindow(win: ListWindow, areaRef: RefObject<HTMLDivElement | null>, tops: RefObject<readonly number[]>) {
  const seen = useRef<Seen>({ top: 0, height: 0 });
  const observerRef = useRef<ResizeObserver | null>(null);

  const report = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    // The space above the first row: where a drawn row is against where the layout puts it.
    for (const child of Array.from(area.children) as HTMLElement[]) {
      const top = child.dataset.row === undefined ? undefined : tops.current[Number(child.dataset.row)];
      if (top === undefined) continue;
      const box = child.getBoundingClientRect();
      // A row with no height has not been laid out (the list is hidden): it tells nothing.
      if (box.height > 0) win.setHead(box.top - area.getBoundingClientRect().top + area.scrollTop - top);
      break;
    }
    seen.current = { top: area.scrollTop, height: area.clientHeight };
    win.scrolled(seen.current.top, seen.current.height);
  }, [win, areaRef, tops]);

  const observer = useCallback((): ResizeObserver | null => {
    if (!observerRef.current && typeof ResizeObserver !== 'undefined') {
      observerRef.current = new ResizeObserver((entries) => {
        const heights: [string, number][] = [];
        for (const entry of entries) {
          const key = (entry.target as HTMLElement).dataset.key;
          if (key !== undefined) heights.push([key, entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height]);
        }
        win.measured(heights);
        report();
      });
    }
    return observerRef.current;
  }, [win, report]);

  useEffect(() => {
    const area = areaRef.current;
    const resize = observer();
    if (!area || !resize) return undefined;
    resize.observe(area);
    for (const child of Array.from(area.children) as HTMLElement[]) if (child.dataset.key !== undefined) resize.observe(child);
    return () => resize.disconnect();
  }, [areaRef, observer]);

  const observeRow = useCallback(
    (element: HTMLDivElement | null) => {
      const resize = observer();
      if (!element || !resize) return undefined;
      resize.observe(element);
      return () => resize.unobserve(element);
    },
    [observer],
  );

  /** Puts the top of the list in view. */
  const toTop = useCallback(() => {
    const area = areaRef.current;
    if (!area || seen.current.top === 0) return;
    area.scrollTop = 0;
    seen.current = { top: 0, height: seen.current.height };
    win.scrolled(0, seen.current.height);
  }, [win, areaRef]);

  /** Scrolls a row wholly into view when it is not. */
  const reveal = useCallback(
    (key: string) => {
      const area = areaRef.current;
      if (!area) return;
      report();
      const target = win.revealTarget(key, seen.current.top, seen.current.height);
      if (target === null) return;
      area.scrollTop = target;
      report();
    },
    [win, areaRef, report],
  );

  const onFocus = useCallback(
    (event: FocusEvent<HTMLElement>) => {
      const row = (event.target as HTMLElement).closest<HTMLElement>('[data-key]');
      win.focused(row?.dataset.key ?? null);
    },
    [win],
  );
  const onBlur = useCallback(
    (event: FocusEvent<HTMLElement>) => {
      const next = event.relatedTarget as Node | null;
      if (!next || !areaRef.current?.contains(next)) win.focused(null);
    },
    [win, areaRef],
  );

  return { report, observeRow, toTop, reveal, onFocus, onBlur };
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

  // A row chosen in the list is where the user sees it: opening its dialog moves no row.
  const chosenRef = useRef('');
  const onChoose = useCallback(
    (dialog: Dialog) => {
      const s = model.getSnapshot();
      if (s.selectionMode || s.selectedKeys.length > 0) {
        model.actions.toggleKey(dialogKey(dialog));
      } else {
        chosenRef.current = dialogKey(dialog);
        model.chooseDialog(dialog);
      }
    },
    [model],
  );
  const onMenu = useCallback((dialog: Dialog, row: DOMRect) => model.actions.openMenu(dialog, row.left, row.bottom + 8), [model]);

  const win = useMemo(createListWindow, []);
  useSyncExternalStore(win.subscribe, win.getSnapshot, win.getSnapshot);
  const keys = rows.map(dialogKey);
  const selectedKey = state.selectedKey;
  const { layout, plan } = win.view({ keys, compact: state.settings.compactList, keep: selectedKey === '' ? NO_KEYS : [selectedKey] });
  const areaRef = useRef<HTMLDivElement>(null);
  const topsRef = useRef(layout.tops);
  topsRef.current = layout.tops;
  const rowsWindow = useRowsWindow(win, areaRef, topsRef);

  // Other filters make another list: it starts at its top.
  const filters = state.filters;
  const filtersRef = useRef(filters);
  const { toTop, reveal } = rowsWindow;
  useLayoutEffect(() => {
    if (filtersRef.current === filters) return;
    filtersRef.current = filters;
    toTop();
  }, [filters, toTop]);
  // A dialog opened from the keyboard shortcuts, a notification or elsewhere shows its row.
  useLayoutEffect(() => {
    const chosen = chosenRef.current;
    chosenRef.current = '';
    if (selectedKey !== '' && selectedKey !== chosen) reveal(selectedKey);
  }, [selectedKey, reveal]);

  const drawn: ReactNode[] = [];
  for (const run of plan.runs) {
    if (run.before > 0)
      drawn.push(<div key={`gap:${run.start}`} className="ws-rows__spacer" style={{ height: run.before }} aria-hidden="true" />);
    for (let i = run.start; i < run.end; i += 1) {
      const dialog = rows[i];
      const key = keys[i];
      drawn.push(
        <div
          role="listitem"
          key={key}
          ref={rowsWindow.observeRow}
          data-key={key}
          data-row={i}
          aria-setsize={rows.length}
          aria-posinset={i + 1}
        >
          <DialogRow
            dialog={dialog}
            open={key === selectedKey}
            selected={selected.has(key)}
            pinned={isPinnedWith(state.marks, dialog)}
            muted={isMutedWith(state.marks, dialog, now)}
            blocked={isBlockedWith(state.marks, dialog)}
            compact={state.settings.compactList}
            onChoose={onChoose}
            onMenu={onMenu}
          />
        </div>,
      );
    }
  }
  if (plan.after > 0) drawn.push(<div key="gap:end" className="ws-rows__spacer" style={{ height: plan.after }} aria-hidden="true" />);

  return (
    <aside className="ws-list" aria-label="Список чатов">
      {selecting && <BulkBar model={model} state={state} />}
      <StoryStrip feed={state.storyFeed} loading={state.storyLoading} viewers={state.viewers} />
      <div className="ws-search">
        <IconButton title={MENU_TEXT} icon={<Menu size={20} />} className="ws-search__menu" onClick={() => model.setSideMenu(true)} />
        <SearchField
          ref={searchRef}
          className="ws-search__field"
          label="Поиск по чатам"
          hint="Поиск"
          value={state.filters.search}
          onText={(text) => model.setSearch(text)}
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
            <span className="ws-archive__title">{inArchive ? 'Назад к чатам' : ARCHIVE_TEXT}</span>
            <span className="ws-archive__line">
              {inArchive
                ? 'Показываем только архивный слой'
                : count > 0
                  ? `${countText(count, CHATS)} в архивном слое`
                  : 'Скрытые и отключённые по звуку диалоги'}
            </span>
          </span>
          {count > 0 && <span className="ws-archive__badge">{count}</span>}
        </button>
      )}
      <div
        ref={areaRef}
        className="ws-rows"
        role="list"
        onScroll={rowsWindow.report}
        onFocus={rowsWindow.onFocus}
        onBlur={rowsWindow.onBlur}
      >
        {state.listLoading && <p className="ws-status">Загружаем диалоги...</p>}
        {listFailed && (
          <div className="ws-list-failure">
            <p className="ws-status ws-status--error" role="alert">
              {state.errorLine}
            </p>
            <button type="button" className="ws-button" onClick={() => void model.reload()}>
              {RETRY_TEXT}
            </button>
          </div>
        )}
        {drawn}
        {!state.listLoading && !listFailed && rows.length === 0 && <p className="ws-status">Ничего не найдено по текущим фильтрам.</p>}
      </div>
    </aside>
  );
}
