// The scrolling thread: day separators, message rows, the floating day label. Scroll work happens at
// the next animation frame so it sees the drawn thread; the model decides, this view measures.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import type { ChatMessage } from '../../messaging/messages';
import type { ConversationModel, ConversationSnapshot } from './conversationModel';
import { MessageRow } from './MessageBubble';
import { followsBottomOnResize, type ScrollMetrics } from './threadRules';

export interface ThreadViewProps {
  model: ConversationModel;
  state: ConversationSnapshot;
}

function measure(area: HTMLElement): { metrics: ScrollMetrics; separators: { label: string; top: number }[] } {
  const top = area.getBoundingClientRect().top;
  const separators = Array.from(area.querySelectorAll<HTMLElement>('[data-day-label]')).map((el) => ({
    label: el.dataset.dayLabel ?? '',
    top: el.getBoundingClientRect().top - top,
  }));
  return {
    metrics: { scrollHeight: area.scrollHeight, scrollTop: area.scrollTop, clientHeight: area.clientHeight },
    separators,
  };
}

export function ThreadView({ model, state }: ThreadViewProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(state.stick);
  stickRef.current = state.stick;
  // The scroll values as the view last saw them (scroll, positioning or size change).
  const seenRef = useRef<ScrollMetrics | null>(null);

  const onScroll = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    const { metrics, separators } = measure(area);
    seenRef.current = metrics;
    model.scrolled(metrics, separators);
  }, [model]);

  // Carry out the model's position request at the next frame.
  const position = state.position;
  useLayoutEffect(() => {
    if (!position) return undefined;
    const frame = requestAnimationFrame(() => {
      const area = areaRef.current;
      if (!area) return;
      if (position.toBottom) area.scrollTop = area.scrollHeight;
      const { metrics, separators } = measure(area);
      seenRef.current = metrics;
      model.positioned(position.seq, metrics, separators);
    });
    return () => cancelAnimationFrame(frame);
  }, [model, position]);

  // Pictures and players that load late change the content's height, a growing composer the area's,
  // rows that come into view their own: a view that follows the bottom, and has not just been
  // scrolled away from it, stays there; otherwise the browser's scroll anchoring keeps what the user
  // looks at in place.
  const shown = state.dialog !== null;
  useEffect(() => {
    const content = contentRef.current;
    const area = areaRef.current;
    if (!content || !area || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => {
      const before = seenRef.current;
      const follow = before ? followsBottomOnResize(stickRef.current, before, area.scrollTop) : stickRef.current;
      if (follow) area.scrollTop = area.scrollHeight;
      seenRef.current = { scrollHeight: area.scrollHeight, scrollTop: area.scrollTop, clientHeight: area.clientHeight };
    });
    observer.observe(content);
    observer.observe(area);
    return () => observer.disconnect();
  }, [shown]);

  const onMenu = useCallback((message: ChatMessage) => model.openMessageMenu(message), [model]);
  const onReply = useCallback((message: ChatMessage) => model.reply(message), [model]);
  const onOpenMedia = useCallback((message: ChatMessage, index: number) => void model.openMediaOf(message, index), [model]);

  const dialog = state.dialog;
  if (!dialog) return null;
  const empty = !state.loading && state.items.length === 0;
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
        aria-busy={state.loading || !state.ready}
      >
        <div ref={contentRef} className={['conv-thread__content', state.ready ? '' : 'is-hidden'].join(' ')}>
          {state.loading ? (
            <div className="conv-thread__note">Загружаем историю...</div>
          ) : empty ? (
            <div className="conv-thread__note">История пока пустая.</div>
          ) : (
            state.items.map((item) =>
              item.type === 'day' ? (
                <div key={item.key} className="conv-day" data-day-label={item.label}>
                  <span>{item.label}</span>
                </div>
              ) : (
                <MessageRow
                  key={item.key}
                  message={item.message}
                  dialogKind={dialog.kind}
                  dialogTitle={dialog.title}
                  reveal={state.reveals[item.message.id]}
                  onMenu={onMenu}
                  onReply={onReply}
                  onOpenMedia={onOpenMedia}
                />
              ),
            )
          )}
        </div>
      </div>
      {!state.ready && !state.loading && <div className="conv-thread__opening">Открываем последние сообщения...</div>}
    </div>
  );
}
