// The scrolling thread: day separators, message rows, the floating day label. Only the rows near the
// visible area are in the document (./threadWindow decides which, and where the scroll offset
// belongs after rows, heights or the window change); this view draws them, measures them and puts
// the offset where the window says. Scroll work the model asks for happens at the next animation
// frame so that it sees the drawn thread; the model decides, this view measures.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { dialogKey } from '../../messaging/dialogs';
import type { ChatMessage } from '../../messaging/messages';
import type { ConversationModel, ConversationSnapshot } from './conversationTypes';
import { MessageRow } from './MessageBubble';
import { followsBottomOnResize, isNearBottom, type RenderItem, type ScrollMetrics } from './threadRules';
import { createThreadWindow, estimateRowHeight, type ThreadLayout, type ThreadWindow, type WindowRow } from './threadWindow';
import './thread.css';
import { ChevronDown } from 'lucide-react';
import { arrivedBadge, type TopRow } from './readingRules';
import { RETRY_TEXT } from '../texts';

const JUMP_TEXT = 'К последним сообщениям';
const OLDER_LOADING_TEXT = 'Загружаем более ранние сообщения...';
const START_TEXT = 'Начало переписки';

export interface ThreadViewProps {
  model: ConversationModel;
  state: ConversationSnapshot;
  /** Drawn below the messages (the messages still on their way). */
  tail?: ReactNode;
}

interface DayMark {
  key: string;
  label: string;
}

function metricsOf(area: HTMLElement): ScrollMetrics {
  return { scrollHeight: area.scrollHeight, scrollTop: area.scrollTop, clientHeight: area.clientHeight };
}

/** The list's offset inside the scrolled content (the area's top padding). */
function listOffsetOf(list: HTMLElement | null): number {
  return list ? list.offsetTop : 0;
}

/** The day separators' tops relative to the top of the visible area, from the layout (drawn or not). */
function separatorsAt(days: readonly DayMark[], layout: ThreadLayout, listOffset: number, scrollTop: number) {
  const separators: { label: string; top: number }[] = [];
  for (const day of days) {
    const i = layout.index.get(day.key);
    if (i !== undefined) separators.push({ label: day.label, top: listOffset + layout.tops[i] - scrollTop });
  }
  return separators;
}

/** Measures the drawn rows, then puts the scroll offset where the window wants it. */
function settle(win: ThreadWindow, area: HTMLElement, list: HTMLElement | null, seen: ScrollMetrics | null, stick: boolean): ScrollMetrics {
  const listOffset = listOffsetOf(list);
  // A scroll whose event has not come yet (the browser reports sizes first) is the user's: keep it.
  if (seen && Math.abs(area.scrollTop - seen.scrollTop) >= 1) {
    win.scrolled(area.scrollTop - listOffset, followsBottomOnResize(stick, seen, metricsOf(area)));
  }
  if (list) {
    const heights: [string, number][] = [];
    for (const child of Array.from(list.children) as HTMLElement[]) {
      const key = child.dataset.key;
      if (key) heights.push([key, child.getBoundingClientRect().height]);
    }
    win.measured(heights);
  }
  win.setViewport(area.clientHeight);
  if (win.following()) {
    area.scrollTop = area.scrollHeight;
  } else {
    const target = win.target();
    if (target !== null && Math.abs(area.scrollTop - (listOffset + target)) >= 1) area.scrollTop = listOffset + target;
  }
  return metricsOf(area);
}

/** The row above the thread's first message: an older page on its way, its failure, or the start. */
function TopRowView({ row, onRetry }: { row: TopRow; onRetry(): void }) {
  return (
    <div className="conv-thread__top" aria-live="polite">
      {row.type === 'loading' && <span className="conv-thread__top-note">{OLDER_LOADING_TEXT}</span>}
      {row.type === 'start' && <span className="conv-thread__start">{START_TEXT}</span>}
      {row.type === 'error' && (
        <span className="conv-thread__top-note is-error">
          {row.text}{' '}
          <button type="button" className="conv-link-button" onClick={onRetry}>
            {RETRY_TEXT}
          </button>
        </span>
      )}
    </div>
  );
}

function JumpToLatest({ arrived, onJump }: { arrived: number; onJump(): void }) {
  const badge = arrivedBadge(arrived);
  return (
    <button type="button" className="conv-jump" title={JUMP_TEXT} aria-label={JUMP_TEXT} onClick={onJump}>
      <ChevronDown size={22} aria-hidden="true" />
      {badge !== '' && (
        <span className="conv-jump__count" aria-hidden="true">
          {badge}
        </span>
      )}
    </button>
  );
}

export function ThreadView({ model, state, tail }: ThreadViewProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(state.stick);
  stickRef.current = state.stick;
  // The scroll values as the view last saw them (scroll, positioning or size change).
  const seenRef = useRef<ScrollMetrics | null>(null);
  // A position request is moving the window (see the position effect).
  const placingRef = useRef(false);

  const win = useMemo(createThreadWindow, []);
  useSyncExternalStore(win.subscribe, win.getSnapshot, win.getSnapshot);
  const items = state.items;
  const rows = useMemo<WindowRow[]>(() => items.map((item) => ({ key: item.key, estimate: estimateRowHeight(item) })), [items]);
  const days = useMemo<DayMark[]>(
    () =>
      items.filter((item): item is Extract<RenderItem, { type: 'day' }> => item.type === 'day').map(({ key, label }) => ({ key, label })),
    [items],
  );
  const threadKey = state.dialog ? dialogKey(state.dialog) : '';
  const view = win.view(rows, threadKey);
  const daysRef = useRef(days);
  daysRef.current = days;

  const report = useCallback(
    (metrics: ScrollMetrics, positionSeq?: number) => {
      const separators = separatorsAt(daysRef.current, win.layout(), listOffsetOf(listRef.current), metrics.scrollTop);
      const top = win.place();
      if (positionSeq === undefined) model.scrolled(metrics, separators, top);
      else model.positioned(positionSeq, metrics, separators, top);
    },
    [model, win],
  );

  const onScroll = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    const metrics = metricsOf(area);
    seenRef.current = metrics;
    win.scrolled(metrics.scrollTop - listOffsetOf(listRef.current), isNearBottom(metrics));
    report(metrics);
  }, [win, report]);

  // After every change of the drawn rows or their window: measure them and keep the anchor in place
  // before the frame is painted.
  const settledRef = useRef<typeof view | null>(null);
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area || settledRef.current === view) return;
    settledRef.current = view;
    seenRef.current = settle(win, area, listRef.current, placingRef.current ? null : seenRef.current, stickRef.current);
  });

  // Carry out the model's position request at the next frame.
  const position = state.position;
  useLayoutEffect(() => {
    if (!position) return undefined;
    const frame = requestAnimationFrame(() => {
      const area = areaRef.current;
      if (!area) return;
      // Where the view stands now is where this request starts from, not a scroll of the user's.
      seenRef.current = metricsOf(area);
      if (position.toBottom) {
        flushSync(() => win.follow());
        area.scrollTop = area.scrollHeight;
      } else if (position.row) {
        const row = position.row;
        // Rows drawn anew change the content's height and the browser clamps the offset: that is no
        // scroll of the user's, so the settling below must not take it for one.
        placingRef.current = true;
        let shown: boolean;
        try {
          shown = flushSync(() => ('centre' in row ? win.show(row.key) : win.showAt(row.key, row.offset)));
        } finally {
          placingRef.current = false;
        }
        const target = win.target();
        if (shown && target !== null) area.scrollTop = listOffsetOf(listRef.current) + target;
      }
      const metrics = metricsOf(area);
      seenRef.current = metrics;
      report(metrics, position.seq);
    });
    return () => cancelAnimationFrame(frame);
  }, [win, report, position]);

  // Pictures and players that load late change the rows' heights, a growing composer the area's: a
  // view that follows the bottom, and has not just been scrolled away from it, stays there; any other
  // view keeps the row the user looks at in place.
  const shown = state.dialog !== null;
  useEffect(() => {
    const content = contentRef.current;
    const area = areaRef.current;
    if (!content || !area || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => {
      seenRef.current = settle(win, area, listRef.current, seenRef.current, stickRef.current);
    });
    observer.observe(content);
    observer.observe(area);
    return () => observer.disconnect();
  }, [win, shown]);

  const onMenu = useCallback((message: ChatMessage) => model.openMessageMenu(message), [model]);
  const onQuote = useCallback(
    (message: ChatMessage) => {
      if (message.replyToId) void model.jumpToMessage(message.replyToId);
    },
    [model],
  );
  const onOpenMedia = useCallback((message: ChatMessage, index: number) => void model.openMediaOf(message, index), [model]);

  const dialog = state.dialog;
  if (!dialog) return null;
  const empty = !state.loading && items.length === 0;
  const { range } = view;
  return (
    <div className="conv-thread">
      {state.dayLabel !== '' && state.ready && (
        <div className="conv-day-float" aria-hidden="true">
          {state.dayLabel}
        </div>
      )}
      <div
        ref={areaRef}
        className="conv-thread__scroll"
        onScroll={onScroll}
        data-testid="conversation-thread"
        tabIndex={0}
        aria-label="Сообщения"
        aria-busy={state.loading || !state.ready}
      >
        <div ref={contentRef} className={['conv-thread__content', state.ready ? '' : 'is-hidden'].join(' ')}>
          {state.loading ? (
            <div className="conv-thread__note">Загружаем историю...</div>
          ) : empty ? (
            <div className="conv-thread__note">История пока пустая.</div>
          ) : (
            <>
              <TopRowView row={state.topRow} onRetry={model.retryOlder} />
              <div ref={listRef} className="conv-thread__list" data-message-count={state.visible.length}>
                <div className="conv-thread__spacer" style={{ height: range.before }} aria-hidden="true" />
                {items.slice(range.start, range.end).map((item) => (
                  <div key={item.key} className="conv-item" data-key={item.key}>
                    {item.type === 'day' ? (
                      <div className="conv-day" data-day-label={item.label}>
                        <span>{item.label}</span>
                      </div>
                    ) : item.type === 'unread' ? (
                      <div className="conv-unread" role="separator" aria-label={item.label}>
                        <span>{item.label}</span>
                      </div>
                    ) : (
                      <MessageRow
                        message={item.message}
                        dialogKind={dialog.kind}
                        name={item.name}
                        runStart={item.runStart}
                        highlighted={state.highlight === item.message.id}
                        reveal={state.reveals[item.message.id]}
                        onMenu={onMenu}
                        onQuote={onQuote}
                        onOpenMedia={onOpenMedia}
                      />
                    )}
                  </div>
                ))}
                <div className="conv-thread__spacer" style={{ height: range.after }} aria-hidden="true" />
              </div>
            </>
          )}
          {tail}
        </div>
      </div>
      {!state.ready && !state.loading && <div className="conv-thread__opening">Открываем последние сообщения...</div>}
      {state.ready && !state.stick && state.visible.length > 0 && <JumpToLatest arrived={state.arrived} onJump={model.jumpToLatest} />}
    </div>
  );
}
