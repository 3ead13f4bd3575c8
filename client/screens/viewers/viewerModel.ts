// View model of the two viewers of the workspace: the media viewer (the items of one message, wrapping
// navigation, thumbnails) and the story viewer (one user's stories, start on the first unseen one,
// view marks that lower the story strip's badge). Story loads overtaken by a newer opening are dropped.
import type { ChatMessage, MediaItem } from '../../messaging/records';
import type { Story, StoryAuthor } from '../../messaging/stories';
import { isLottieUrl } from '../../messaging/stickers';
import { failureText } from '../failureText';
import { createStore, type Observable } from '../store';

export interface ViewerItem {
  kind: string;
  url: string;
  previewUrl: string | null;
  title: string;
  mime: string | null;
}

export interface ViewerState {
  mediaOpen: boolean;
  items: ViewerItem[];
  index: number;
  storiesOpen: boolean;
  storiesLoading: boolean;
  author: StoryAuthor | null;
  stories: Story[];
  storyIndex: number;
}

export interface ViewerServices {
  userId: string;
  loadUserStories(userId: string): Promise<{ author: StoryAuthor | null; stories: Story[] }>;
  markStoryViewed(storyId: string): Promise<void>;
  /** Lowers the unviewed count of that user's story strip entry by one (never below 0). */
  storyViewed(userId: string): void;
  setErrorLine(text: string): void;
  /** Opens an address outside the application (documents). */
  openExternal(url: string): void;
}

export const STORIES_FAILED_TEXT = 'Не удалось открыть stories.';
export const MEDIA_FALLBACK_TITLE = 'Медиа';

export interface ViewerModel extends Observable<ViewerState> {
  /** Opens the media viewer on these items (a document opens outside instead). */
  openMedia(items: readonly MediaItem[], index?: number): void;
  openItems(items: readonly ViewerItem[], kind: string, index?: number): void;
  closeMedia(): void;
  previous(): void;
  next(): void;
  select(index: number): void;
  /** Opens on the first story not yet seen (not one's own), or on a later one given by its index. */
  openStories(userId: string, startIndex?: number): Promise<void>;
  closeStories(): void;
  previousStory(): void;
  nextStory(): void;
  dispose(): void;
}

/** The viewer items of a message's media list, or of the message itself. */
export function messageViewerItems(message: ChatMessage): ViewerItem[] {
  const fallbackTitle = message.fileName || message.senderName || MEDIA_FALLBACK_TITLE;
  if (message.media && message.media.length > 0) {
    return message.media
      .filter((item) => item.file_url !== '')
      .map((item) => ({
        kind: item.kind,
        url: item.file_url,
        previewUrl: item.preview_url ?? item.thumb_url ?? null,
        title: item.filename || fallbackTitle,
        mime: item.mime ?? null,
      }));
  }
  return [
    {
      kind: message.kind,
      url: message.fileUrl ?? message.animUrl ?? message.previewUrl ?? '',
      previewUrl: message.previewUrl,
      title: fallbackTitle,
      mime: message.mime,
    },
  ];
}

/** Viewer items of media list entries (the conversation hands these over). */
export function mediaViewerItems(items: readonly MediaItem[]): ViewerItem[] {
  return items
    .filter((item) => (item.file_url ?? '') !== '')
    .map((item) => ({
      kind: item.kind || 'image',
      url: item.file_url,
      previewUrl: item.preview_url ?? item.thumb_url ?? null,
      title: item.filename || MEDIA_FALLBACK_TITLE,
      mime: item.mime ?? null,
    }));
}

/** "3 из 5 • image" (the count only with more than one item). */
export function mediaHeadLine(items: readonly ViewerItem[], index: number): string {
  const item = items[index] ?? items[0];
  if (!item) return '';
  return items.length > 1 ? `${index + 1} из ${items.length} • ${item.kind}` : item.kind;
}

/** "Альбом • 3/5 • image/jpeg" (the album part only with more than one item). */
export function mediaFootLine(items: readonly ViewerItem[], index: number): string {
  const item = items[index] ?? items[0];
  if (!item) return '';
  const type = item.mime || item.kind;
  return items.length > 1 ? `Альбом • ${index + 1}/${items.length} • ${type}` : type;
}

/** Whether an item plays as an animated sticker. */
export function isAnimatedSticker(item: Pick<ViewerItem, 'kind' | 'url'>): boolean {
  return item.kind === 'sticker' && isLottieUrl(item.url);
}

/** The age of a story: "только что", "N мин назад", "N ч назад", "N д назад". */
export function storyAge(createdAtMs: number, now: number = Date.now()): string {
  const minutes = Math.max(0, Math.floor((now - createdAtMs) / 60_000));
  if (minutes < 1) return 'только что';
  if (minutes < 60) return `${minutes} мин назад`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} ч назад`;
  return `${Math.floor(hours / 24)} д назад`;
}

export function storyText(story: Pick<Story, 'text_content' | 'caption'>): string {
  return story.text_content || story.caption || 'Текстовая история';
}

function wrap(index: number, count: number): number {
  return count === 0 ? 0 : ((index % count) + count) % count;
}

function clamp(index: number, count: number): number {
  return Math.min(Math.max(0, Math.floor(Number.isFinite(index) ? index : 0)), Math.max(0, count - 1));
}

export function createViewerModel(services: ViewerServices): ViewerModel {
  const store = createStore<ViewerState>({
    mediaOpen: false,
    items: [],
    index: 0,
    storiesOpen: false,
    storiesLoading: false,
    author: null,
    stories: [],
    storyIndex: 0,
  });
  const state = () => store.getSnapshot();
  let storyGeneration = 0;
  let disposed = false;

  /** Marks the current story viewed when it is someone else's and not yet seen. */
  function markCurrent() {
    const { storiesOpen, stories, storyIndex } = state();
    const story = stories[storyIndex];
    if (!storiesOpen || !story || story.is_viewed || story.user_id === services.userId) return;
    void services.markStoryViewed(story.id).catch(() => undefined);
    store.update({ stories: stories.map((s, i) => (i === storyIndex ? { ...s, is_viewed: true } : s)) });
    services.storyViewed(story.user_id);
  }

  function showStory(index: number) {
    const count = state().stories.length;
    if (count === 0) return;
    store.update({ storyIndex: wrap(index, count) });
    markCurrent();
  }

  const model: ViewerModel = {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    openMedia(items, index = 0) {
      const first = items[0];
      model.openItems(mediaViewerItems(items), first?.kind ?? '', index);
    },
    openItems(items, kind, index = 0) {
      const first = items[0];
      if (!first || !first.url) return;
      if (kind.toLowerCase() === 'doc') {
        services.openExternal(first.url);
        return;
      }
      store.update({ mediaOpen: true, items: [...items], index: clamp(index, items.length) });
    },
    closeMedia() {
      store.update({ mediaOpen: false });
    },
    previous() {
      store.update({ index: wrap(state().index - 1, state().items.length) });
    },
    next() {
      store.update({ index: wrap(state().index + 1, state().items.length) });
    },
    select(index) {
      store.update({ index: clamp(index, state().items.length) });
    },
    async openStories(userId, startIndex) {
      const token = ++storyGeneration;
      store.update({ storiesOpen: true, storiesLoading: true, stories: [], storyIndex: 0, author: null });
      try {
        const { author, stories } = await services.loadUserStories(userId);
        if (token !== storyGeneration || disposed) return;
        const unseen = stories.findIndex((s) => !s.is_viewed && s.user_id !== services.userId);
        // The strip opens "from the start" (0): that means the first story not seen yet.
        const index = startIndex ? clamp(startIndex, stories.length) : Math.max(0, unseen);
        store.update({ author, stories, storyIndex: index, storiesLoading: false });
        markCurrent();
      } catch (error) {
        if (token !== storyGeneration || disposed) return;
        store.update({ author: null, stories: [], storiesLoading: false });
        services.setErrorLine(failureText(error, STORIES_FAILED_TEXT));
      }
    },
    closeStories() {
      store.update({ storiesOpen: false });
    },
    previousStory() {
      showStory(state().storyIndex - 1);
    },
    nextStory() {
      showStory(state().storyIndex + 1);
    },
    dispose() {
      disposed = true;
      storyGeneration += 1;
    },
  };
  return model;
}
