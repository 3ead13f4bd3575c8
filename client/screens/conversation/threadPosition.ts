// The thread's search and reading position: which messages are visible (hidden ones and the query
// left out), the render items with their name lines and the «Новые сообщения» divider, the pinned bar
// and the search counter derived from them; where the view is asked to go (the divider, the place the
// user left the dialog at, the newest message, or nowhere), how many messages came while the user read
// above, older pages asked for near the top, and jumps to a quoted or pinned message.
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import type { ChatMessage } from '../../messaging/messages';
import type { ConversationMemory, ConversationPartHost, ConversationSnapshot, ThreadPositionOperations } from './conversationTypes';
import {
  arrivedAfter,
  followingPlacement,
  openingPlacement,
  seenBefore,
  shouldLoadOlder,
  topRow,
  unreadDividerAt,
  type Placement,
  type SavedPlace,
  type ThreadMark,
} from './readingRules';
import {
  floatingDayLabel,
  isNearBottom,
  MESSAGE_KEY_PREFIX,
  messageKey,
  pinnedSummary,
  renderItems,
  searchCounterText,
  UNREAD_KEY,
  visibleMessages,
} from './threadRules';

/** How long a message a jump brought into view stays marked. */
export const HIGHLIGHT_MS = 1600;
/** A jump to a message the dialog no longer has. */
export const MESSAGE_GONE_TEXT = 'Сообщение не найдено';

export interface ThreadPosition {
  /** What the model offers the view of this part. */
  operations: ThreadPositionOperations;
  /** Another dialog opened: its unread count places the divider once its thread has loaded. */
  dialogChanged(dialog: Dialog | null): void;
  /** The workspace's record of the open dialog's unread count when its thread opened. */
  openedWith(unread: number): void;
  /** Visible messages, render items, pinned bar and counter: recomputed only when their inputs change. */
  derive(): void;
  /** Asks the view for a position when the dialog, tab, loading state or visible messages changed. */
  decidePosition(): void;
  /** Both of the above, after the hidden messages or the query changed. */
  refresh(): void;
  dispose(): void;
}

type DerivedFrom = Pick<ConversationSnapshot, 'thread' | 'hidden' | 'query' | 'dialog' | 'divider'>;

const newest = (messages: readonly ChatMessage[]) => (messages.length > 0 ? messages[messages.length - 1] : null);

export function createThreadPosition(host: ConversationPartHost, memory: ConversationMemory): ThreadPosition {
  const { store, services, ctx } = host;
  const get = store.getSnapshot;
  let derivedFrom: DerivedFrom | null = null;
  let positionSeq = 0;
  let lastKey = '';
  let lastMark: ThreadMark = { count: 0, lastId: null };
  let lastTrigger = '';
  /** The open dialog's unread count when it opened, and whether the divider has been placed. */
  let openUnread = 0;
  let dividerPlaced = false;
  /** The newest message the user has seen at the bottom; null: none yet (or the divider is at the top). */
  let seenId: string | null = null;
  let highlightTimer: ReturnType<typeof setTimeout> | null = null;
  let jumpGeneration = 0;

  function request(placement: Placement) {
    positionSeq += 1;
    const position =
      placement.type === 'row'
        ? { seq: positionSeq, toBottom: false, row: placement.place }
        : { seq: positionSeq, toBottom: placement.type === 'bottom' };
    store.update({ position });
  }

  function placeDivider() {
    const { dialog, thread, loading } = get();
    if (dividerPlaced || !dialog || loading) return;
    dividerPlaced = true;
    const shown = thread.filter((m) => !get().hidden.has(m.id));
    const divider = unreadDividerAt(shown, openUnread);
    seenId = divider ? seenBefore(shown, divider) : (newest(shown)?.id ?? null);
    store.update({ divider });
  }

  function countArrived() {
    const { visible, stick, divider } = get();
    const arrived = stick ? 0 : arrivedAfter(visible, seenId, seenId === null && divider !== null);
    if (arrived !== get().arrived) store.update({ arrived });
  }

  function derive() {
    placeDivider();
    const { thread, hidden, query, dialog, divider, paging } = get();
    const searching = query.trim() !== '';
    store.update({ topRow: topRow(paging, thread.length > 0, searching) });
    const same =
      derivedFrom &&
      derivedFrom.thread === thread &&
      derivedFrom.hidden === hidden &&
      derivedFrom.query === query &&
      derivedFrom.dialog === dialog &&
      derivedFrom.divider === divider;
    if (same) return;
    derivedFrom = { thread, hidden, query, dialog, divider };
    const visible = visibleMessages(thread, hidden, query);
    const look = { kind: dialog?.kind ?? 'direct', title: dialog?.title ?? '', unreadFrom: searching ? null : divider };
    store.update({
      visible,
      items: renderItems(visible, new Date(services.now()), look),
      pinned: pinnedSummary(visible),
      searchCounter: searchCounterText(query, visible.length),
    });
    countArrived();
  }

  function decidePosition() {
    const { dialog, tab, loading, visible, stick, items } = get();
    const key = dialog ? dialogKey(dialog) : '';
    const last = newest(visible);
    const trigger = `${key}|${tab}|${loading}|${visible.length}|${last?.id ?? ''}`;
    if (trigger === lastTrigger) return;
    lastTrigger = trigger;
    if (loading || !dialog) return;
    if (tab === 'info' || visible.length === 0) store.update({ ready: true });
    if (tab !== 'chat') return;
    const current: ThreadMark = { count: visible.length, lastId: last?.id ?? null };
    let placement: Placement;
    if (key !== lastKey) {
      const keys = new Set(items.map((item) => item.key));
      const saved = memory.places.get(key) ?? null;
      placement = openingPlacement(get().divider ? UNREAD_KEY : null, saved, keys);
      if (placement.type === 'bottom' && saved) void returnTo(key, saved);
    } else {
      placement = followingPlacement(lastMark, current, stick, last?.mine === true);
    }
    lastKey = key;
    lastMark = current;
    request(placement);
  }

  function refresh() {
    derive();
    decidePosition();
  }

  /** Follows a scroll: stick, the floating label, the place kept for the dialog and the next older page. */
  function follow(metrics: Parameters<ThreadPositionOperations['scrolled']>[0], top: SavedPlace | null | undefined) {
    const stick = isNearBottom(metrics);
    const key = host.openKey();
    if (stick) seenId = newest(get().visible)?.id ?? seenId;
    if (key && top !== undefined) {
      if (stick || top === null) memory.places.delete(key);
      else memory.places.set(key, top);
    }
    return stick;
  }

  function askOlder(scrollTop: number) {
    const { ready, paging, loading } = get();
    if (shouldLoadOlder(scrollTop, ready, paging, loading)) void ctx.loadOlder().catch(() => undefined);
  }

  /**
   * The place the user left the dialog at lies in pages the thread no longer holds: those pages are
   * loaded again and the view goes there, unless the user has moved away from the newest message
   * meanwhile.
   */
  async function returnTo(key: string, saved: SavedPlace) {
    if (!saved.key.startsWith(MESSAGE_KEY_PREFIX)) return;
    const generation = ++jumpGeneration;
    const found = await ctx.loadAround(saved.key.slice(MESSAGE_KEY_PREFIX.length)).catch(() => false);
    if (!found || generation !== jumpGeneration || host.openKey() !== key || !get().stick) return;
    derive();
    if (get().items.some((item) => item.key === saved.key)) request({ type: 'row', place: saved });
  }

  function highlight(id: string) {
    if (highlightTimer) clearTimeout(highlightTimer);
    store.update({ highlight: id });
    highlightTimer = setTimeout(() => {
      highlightTimer = null;
      store.update({ highlight: null });
    }, HIGHLIGHT_MS);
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
    scrolled(metrics, separators, top) {
      store.update({ stick: follow(metrics, top), dayLabel: floatingDayLabel(separators) });
      countArrived();
      askOlder(metrics.scrollTop);
    },
    positioned(seq, metrics, separators, top) {
      if (seq !== get().position?.seq) return;
      store.update({ position: null, ready: true, stick: follow(metrics, top), dayLabel: floatingDayLabel(separators) });
      countArrived();
      askOlder(metrics.scrollTop);
    },
    jumpToLatest() {
      if (!get().dialog) return;
      request({ type: 'bottom' });
    },
    async jumpToMessage(id) {
      const key = host.openKey();
      if (!key) return;
      const generation = ++jumpGeneration;
      const hiddenByQuery = () => get().thread.some((m) => m.id === id) && !get().visible.some((m) => m.id === id);
      if (!get().thread.some((m) => m.id === id)) {
        const found = await ctx.loadAround(id).catch(() => false);
        if (generation !== jumpGeneration || host.openKey() !== key) return;
        if (!found) {
          ctx.setNotice(MESSAGE_GONE_TEXT);
          return;
        }
      }
      if (hiddenByQuery() && get().query.trim() !== '') operations.closeSearch();
      derive();
      if (!get().visible.some((m) => m.id === id)) {
        ctx.setNotice(MESSAGE_GONE_TEXT);
        return;
      }
      request({ type: 'row', place: { key: messageKey(id), centre: true } });
      highlight(id);
    },
    async jumpToPinned() {
      const pinned = get().pinned;
      if (pinned) await operations.jumpToMessage(pinned.id);
    },
    async searchEarlier() {
      const key = host.openKey();
      if (!key || get().searchingEarlier || get().query.trim() === '') return;
      store.update({ searchingEarlier: true });
      try {
        const found = get().visible.length;
        for (;;) {
          const { paging, thread } = get();
          if (paging.reachedStart || paging.olderError !== '') break;
          await ctx.loadOlder();
          if (host.openKey() !== key) return;
          derive();
          // A match, or a page that brought nothing (a server that ignores the cursor): stop.
          if (get().visible.length > found || get().thread.length <= thread.length) break;
        }
      } finally {
        store.update({ searchingEarlier: false });
      }
    },
    retryOlder() {
      if (get().dialog && !get().paging.olderLoading) void ctx.loadOlder().catch(() => undefined);
    },
  };

  return {
    operations,
    dialogChanged(dialog) {
      openUnread = dialog?.unread ?? 0;
      dividerPlaced = false;
      seenId = null;
      jumpGeneration += 1;
      if (highlightTimer) clearTimeout(highlightTimer);
      highlightTimer = null;
      store.update({ divider: null, arrived: 0, highlight: null, searchingEarlier: false });
    },
    openedWith(unread) {
      // The dialog may have been read before this pane saw it (the workspace opened it by itself).
      if (!dividerPlaced && unread > openUnread) openUnread = unread;
    },
    derive,
    decidePosition,
    refresh,
    dispose() {
      jumpGeneration += 1;
      if (highlightTimer) clearTimeout(highlightTimer);
      highlightTimer = null;
    },
  };
}
