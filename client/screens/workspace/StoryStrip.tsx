// The story strip at the top of the list pane.
import type { StoryFeedEntry } from '../../messaging/stories';
import { resolveMediaUrl } from '../../core/urls';
import { Avatar } from '../components/Avatar';
import { storyEntryView, storyStatus } from './listRules';
import type { ViewersSlot } from './paneContext';
import './stories.css';

const STORIES_TEXT = 'Истории';

export interface StoryStripProps {
  feed: StoryFeedEntry[];
  loading: boolean;
  viewers: ViewersSlot | null;
}

export function StoryStrip({ feed, loading, viewers }: StoryStripProps) {
  return (
    <section className="ws-stories" aria-label={STORIES_TEXT}>
      <div className="ws-stories__head">
        <span className="ws-stories__title">{STORIES_TEXT}</span>
        <span className="ws-stories__status">{storyStatus(feed, loading)}</span>
      </div>
      <div className="ws-stories__row">
        {feed.length === 0 && loading && <span className="ws-stories__loading">Stories...</span>}
        {feed.map((entry) => {
          const view = storyEntryView(entry);
          return (
            <button
              key={String(entry.user_id)}
              type="button"
              className="ws-story"
              title={view.label}
              // Opens the story viewer through its plug-in slot; nothing happens while no viewer is plugged in.
              onClick={() => viewers?.openStories(String(entry.user_id), 0)}
            >
              <span className={view.ring ? 'ws-story__ring is-unviewed' : 'ws-story__ring'}>
                <Avatar url={resolveMediaUrl(entry.avatar_url)} name={String(entry.name ?? '')} size={50} />
                {view.badge !== null && <span className="ws-story__badge">{view.badge}</span>}
              </span>
              <span className="ws-story__label">{view.label}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
