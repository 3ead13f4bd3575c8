// The list column's own controls: the filters and search, its width, the side menu, and the story
// strip's unviewed counts.
import type { Dialog } from '../../messaging/records';
import { visibleRows, type KindFilter } from './listRules';
import type { WorkspaceServices } from './services';
import type { ListWidth, StateAccess } from './workspaceState';

export interface ListControls {
  /** The rows the list pane shows now. */
  rows(): Dialog[];
  setSearch(text: string): void;
  setKindFilter(kind: KindFilter): void;
  toggleUnreadOnly(): void;
  togglePinnedOnly(): void;
  toggleArchive(): void;
  setListWidth(width: ListWidth): void;
  setSideMenu(open: boolean): void;
  /** Lowers a user's unviewed count in the story strip by one, never below 0. */
  storyViewed(userId: string): void;
}

export function createListControls({ get, update }: StateAccess, services: Pick<WorkspaceServices, 'now'>): ListControls {
  return {
    rows: () => {
      const s = get();
      return visibleRows(s.dialogs, s.filters, s.marks, services.now());
    },
    setSearch: (search) => update({ filters: { ...get().filters, search } }),
    setKindFilter: (kind) => update({ filters: { ...get().filters, kind } }),
    toggleUnreadOnly: () => update({ filters: { ...get().filters, unreadOnly: !get().filters.unreadOnly } }),
    togglePinnedOnly: () => update({ filters: { ...get().filters, pinnedOnly: !get().filters.pinnedOnly } }),
    toggleArchive: () => update({ filters: { ...get().filters, archive: !get().filters.archive }, sideMenuOpen: false }),
    setListWidth: (listWidth) => update({ listWidth }),
    setSideMenu: (sideMenuOpen) => update({ sideMenuOpen }),
    storyViewed(userId) {
      const feed = get().storyFeed.map((entry) =>
        String(entry.user_id) === String(userId) ? { ...entry, unviewed_count: Math.max(0, Number(entry.unviewed_count ?? 0) - 1) } : entry,
      );
      update({ storyFeed: feed });
    },
  };
}
