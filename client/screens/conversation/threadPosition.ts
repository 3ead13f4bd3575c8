// The thread's search and position: which messages are visible (hidden ones and the query left out),
// the render items, the pinned bar and the search counter derived from them, and when the view is
// asked to place the scroll position (at the bottom or where it stands).
import { dialogKey } from '../../messaging/dialogs';
import type { ConversationPartHost, ConversationSnapshot, ThreadPositionOperations } from './conversationTypes';
import {
  floatingDayLabel,
  isNearBottom,
  pinnedSummary,
  renderItems,
  searchCounterText,
  shouldScrollToBottom,
  visibleMessages,
  type PositionRecord,
} from './threadRules';

export interface ThreadPosition {
  /** What the model offers the view of this part. */
  operations: ThreadPositionOperations;
  /** Visible messages, render items, pinned bar and counter: recomputed only when their inputs change. */
  derive(): void;
  /** Asks the view for a position when the dialog, tab, loading state or visible count changed. */
  decidePosition(): void;
  /** Both of the above, after the hidden messages or the query changed. */
  refresh(): void;
}

export function createThreadPosition({ store, services }: Pick<ConversationPartHost, 'store' | 'services'>): ThreadPosition {
  const get = store.getSnapshot;
  let derivedFrom: Pick<ConversationSnapshot, 'thread' | 'hidden' | 'query'> | null = null;
  let positionSeq = 0;
  let lastRecord: PositionRecord = { dialogKey: '', count: 0 };
  let lastTrigger = '';

  function derive() {
    const { thread, hidden, query } = get();
    if (derivedFrom && derivedFrom.thread === thread && derivedFrom.hidden === hidden && derivedFrom.query === query) return;
    derivedFrom = { thread, hidden, query };
    const visible = visibleMessages(thread, hidden, query);
    store.update({
      visible,
      items: renderItems(visible, new Date(services.now())),
      pinned: pinnedSummary(visible),
      searchCounter: searchCounterText(query, visible.length),
    });
  }

  function decidePosition() {
    const { dialog, tab, loading, visible, stick } = get();
    const key = dialog ? dialogKey(dialog) : '';
    const trigger = `${key}|${tab}|${loading}|${visible.length}`;
    if (trigger === lastTrigger) return;
    lastTrigger = trigger;
    if (loading || !dialog) return;
    if (tab === 'info' || visible.length === 0) store.update({ ready: true });
    if (tab !== 'chat') return;
    const current = { dialogKey: key, count: visible.length };
    const toBottom = shouldScrollToBottom(lastRecord, current, stick);
    lastRecord = current;
    positionSeq += 1;
    store.update({ position: { seq: positionSeq, toBottom } });
  }

  function refresh() {
    derive();
    decidePosition();
  }

  const operations: ThreadPositionOperations = {
    toggleSearch() {
      store.update({ searchOpen: !get().searchOpen });
    },
    openSearch() {
      if (get().dialog) store.update({ searchOpen: true });
    },
    setQuery(query) {
      store.update({ query });
      refresh();
    },
    closeSearch() {
      store.update({ searchOpen: false, query: '' });
      refresh();
    },
    scrolled(metrics, separators) {
      store.update({ stick: isNearBottom(metrics), dayLabel: floatingDayLabel(separators) });
    },
    positioned(seq, metrics, separators) {
      if (seq !== get().position?.seq) return;
      store.update({ position: null, ready: true, stick: isNearBottom(metrics), dayLabel: floatingDayLabel(separators) });
    },
  };
  return { operations, derive, decidePosition, refresh };
}
