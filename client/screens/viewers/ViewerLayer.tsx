// The viewer layer of the workspace: the media viewer and the story viewer. Mounting it plugs both
// into the workspace, so the conversation's media and the story strip open them.
import { useEffect, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { loadUserStories, markStoryViewed, type Story } from '../../messaging/stories';
import { resolveMediaUrl } from '../../core/urls';
import { Avatar } from '../components/Avatar';
import { IconButton } from '../components/IconButton';
import { StickerPlayer } from '../components/StickerPlayer';
import { useLayer } from '../components/useLayer';
import { useSnapshot, useViewModel } from '../viewModel';
import { CLOSE_TEXT } from '../texts';
import type { WorkspacePaneContext } from '../workspace/paneContext';
import {
  MEDIA_FALLBACK_TITLE,
  createViewerModel,
  isAnimatedSticker,
  mediaFootLine,
  mediaHeadLine,
  storyAge,
  storyText,
  type ViewerItem,
  type ViewerModel,
  type ViewerServices,
} from './viewerModel';
import { storyBackground } from './storyColours';
import './viewers.css';

export interface ViewerLayerProps {
  context: WorkspacePaneContext;
  /** Lowers the story strip's unviewed count of a user by one (never below 0). */
  onStoryViewed?(userId: string): void;
  /** For tests: services instead of the real ones. */
  services?: Partial<ViewerServices>;
}

type LayerModel = ViewerModel & { start(): void };

const PREVIOUS_ITEM_TEXT = 'Предыдущее';
const NEXT_ITEM_TEXT = 'Следующее';
const PREVIOUS_STORY_TEXT = 'Предыдущая история';
const NEXT_STORY_TEXT = 'Следующая история';
const STORY_FALLBACK_TITLE = 'История';

function openOutside(url: string) {
  window.open(url, '_blank', 'noopener,noreferrer');
}

function createLayerModel(context: WorkspacePaneContext, props: { current: ViewerLayerProps }): LayerModel {
  const me = context.session.userId;
  const model = createViewerModel({
    userId: me,
    loadUserStories: (userId) => loadUserStories(me, userId),
    markStoryViewed: (storyId) => markStoryViewed(me, storyId),
    storyViewed: (userId) => props.current.onStoryViewed?.(userId),
    setErrorLine: (text) => context.setErrorLine(text),
    openExternal: openOutside,
    ...props.current.services,
  });
  let unplug: (() => void) | null = null;
  return {
    ...model,
    start() {
      unplug = context.plugViewers({
        openMedia: (items, index) => model.openMedia(items, index),
        openStories: (userId, startIndex) => void model.openStories(userId, startIndex),
      });
    },
    dispose() {
      unplug?.();
      unplug = null;
      model.dispose();
    },
  };
}

/** Moves focus into the card while it is open and gives it back afterwards. */
function useFocusInside(open: boolean) {
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const previous = document.activeElement as HTMLElement | null;
    card.current?.focus();
    return () => {
      if (previous?.isConnected) previous.focus();
    };
  }, [open]);
  return card;
}

function Frame(props: { label: string; className: string; onClose(): void; children: ReactNode; testId: string }) {
  useLayer(true, props.onClose);
  const card = useFocusInside(true);
  return (
    <div className="viewer-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <div
        ref={card}
        className={`viewer-card ${props.className}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        tabIndex={-1}
        data-testid={props.testId}
      >
        {props.children}
      </div>
    </div>
  );
}

/** "3 из 5": the place of a thumbnail in the album. */
function thumbLabel(index: number, count: number): string {
  return `${index + 1} из ${count}`;
}

function MediaStage({ item }: { item: ViewerItem }) {
  if (item.kind === 'video') {
    return <video key={item.url} className="viewer-media" src={item.url} poster={item.previewUrl ?? undefined} controls autoPlay />;
  }
  if (item.kind === 'audio') return <audio key={item.url} className="viewer-audio" src={item.url} controls autoPlay />;
  if (isAnimatedSticker(item)) return <StickerPlayer url={item.url} size={320} label={item.title} />;
  return <img className="viewer-media" src={item.url || item.previewUrl || ''} alt={item.title} />;
}

function MediaViewer({ model }: { model: ViewerModel }) {
  const state = useSnapshot(model);
  const { items } = state;
  const index = items[state.index] ? state.index : 0;
  const item = items[index];
  const title = item?.title || MEDIA_FALLBACK_TITLE;
  const many = items.length > 1;
  return (
    <Frame label={title} className="viewer-card--media" onClose={() => model.closeMedia()} testId="media-viewer">
      <div className="viewer-head">
        <div className="viewer-head__text">
          <div className="viewer-head__title">{title}</div>
          <div className="viewer-head__sub">{mediaHeadLine(items, index)}</div>
        </div>
        <IconButton title={CLOSE_TEXT} icon={<X size={20} />} onClick={() => model.closeMedia()} />
      </div>
      <div className="viewer-stage">
        {many && (
          <button
            type="button"
            className="viewer-arrow viewer-arrow--left"
            title={PREVIOUS_ITEM_TEXT}
            aria-label={PREVIOUS_ITEM_TEXT}
            onClick={() => model.previous()}
          >
            ‹
          </button>
        )}
        <MediaStage item={item} />
        {many && (
          <button
            type="button"
            className="viewer-arrow viewer-arrow--right"
            title={NEXT_ITEM_TEXT}
            aria-label={NEXT_ITEM_TEXT}
            onClick={() => model.next()}
          >
            ›
          </button>
        )}
      </div>
      <div className="viewer-foot">
        <div className="viewer-foot__text">
          <div className="viewer-head__title">{title}</div>
          <div className="viewer-head__sub">{mediaFootLine(items, index)}</div>
        </div>
        {many && (
          <div className="viewer-thumbs">
            {items.map((thumb, i) => (
              <button
                key={`${i}:${thumb.url}`}
                type="button"
                className={['viewer-thumb', i === index && 'is-current'].filter(Boolean).join(' ')}
                title={thumbLabel(i, items.length)}
                aria-label={thumbLabel(i, items.length)}
                aria-current={i === index}
                onClick={() => model.select(i)}
              >
                {isAnimatedSticker(thumb) ? (
                  <StickerPlayer url={thumb.url} size={54} label={thumb.title} />
                ) : (
                  <img src={thumb.previewUrl || thumb.url} alt="" loading="lazy" />
                )}
              </button>
            ))}
          </div>
        )}
      </div>
    </Frame>
  );
}

function StoryStage({ story }: { story: Story }) {
  if (story.kind === 'text') {
    return (
      <div className="story-text" style={{ background: storyBackground(story) }}>
        {storyText(story)}
      </div>
    );
  }
  return (
    <div className="story-media">
      {story.kind === 'video' ? (
        <video
          key={story.id}
          className="viewer-media"
          src={story.file_url ?? story.preview_url ?? undefined}
          poster={story.preview_url ?? story.thumb_url ?? undefined}
          controls
          autoPlay
          muted
          playsInline
        />
      ) : (
        <img
          className="viewer-media"
          src={story.file_url ?? story.preview_url ?? story.thumb_url ?? ''}
          alt={story.caption || STORY_FALLBACK_TITLE}
        />
      )}
      {story.caption && <div className="story-caption">{story.caption}</div>}
    </div>
  );
}

function StoryViewer({ model }: { model: ViewerModel }) {
  const state = useSnapshot(model);
  const story = state.storiesLoading ? undefined : state.stories[state.storyIndex];
  const name = state.author?.name || STORY_FALLBACK_TITLE;
  return (
    <Frame label={name} className="viewer-card--story" onClose={() => model.closeStories()} testId="story-viewer">
      <div className="viewer-head">
        <Avatar url={resolveMediaUrl(state.author?.avatar_url ?? null)} name={state.author?.name} size={40} />
        <div className="viewer-head__text">
          <div className="viewer-head__title">{name}</div>
          <div className="viewer-head__sub">{story ? storyAge(story.created_at_ms) : 'Загружаем...'}</div>
        </div>
        <IconButton title={CLOSE_TEXT} icon={<X size={20} />} onClick={() => model.closeStories()} />
      </div>
      <div className="story-progress" aria-hidden="true">
        {state.stories.map((s, i) => (
          <span key={s.id} className={['story-progress__segment', i <= state.storyIndex && 'is-done'].filter(Boolean).join(' ')} />
        ))}
      </div>
      <div className="viewer-stage">
        {story ? (
          <>
            <button
              type="button"
              className="viewer-arrow viewer-arrow--left"
              title={PREVIOUS_STORY_TEXT}
              aria-label={PREVIOUS_STORY_TEXT}
              onClick={() => model.previousStory()}
            >
              ‹
            </button>
            <StoryStage story={story} />
            <button
              type="button"
              className="viewer-arrow viewer-arrow--right"
              title={NEXT_STORY_TEXT}
              aria-label={NEXT_STORY_TEXT}
              onClick={() => model.nextStory()}
            >
              ›
            </button>
          </>
        ) : (
          <p className="viewer-status">Загружаем stories...</p>
        )}
      </div>
    </Frame>
  );
}

export function ViewerLayer(props: ViewerLayerProps) {
  const latest = useRef(props);
  latest.current = props;
  const model = useViewModel(() => createLayerModel(props.context, latest));
  const state = useSnapshot(model);
  return (
    <>
      {state.mediaOpen && state.items.length > 0 && <MediaViewer model={model} />}
      {state.storiesOpen && <StoryViewer model={model} />}
    </>
  );
}

export default ViewerLayer;
