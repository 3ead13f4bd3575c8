// An animated (Lottie) sticker in a square view. The model fetches the file and loads the player
// library on first need; a sticker that cannot be fetched or parsed shows the sticker icon and the
// label instead.
import { Sticker } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useSnapshot, useViewModel } from '../viewModel';
import { createStickerPlayerModel } from './StickerPlayerModel';

export interface StickerPlayerProps {
  url: string;
  size?: number;
  label?: string;
  className?: string;
}

/** The name of a sticker without a title of its own. */
export const STICKER_FALLBACK_LABEL = 'Стикер';

export function StickerPlayer({ url, size = 180, label = STICKER_FALLBACK_LABEL, className }: StickerPlayerProps) {
  const viewRef = useRef<HTMLDivElement>(null);
  const model = useViewModel(() => createStickerPlayerModel(url));
  useEffect(() => model.setUrl(url), [model, url]);
  const state = useSnapshot(model);
  const ready = state.status === 'ready' && state.url === url ? state : null;
  const failed = state.status === 'failed' && state.url === url;

  useEffect(() => {
    const view = viewRef.current;
    if (!view || !ready) return undefined;
    let animation: { destroy(): void } | null = null;
    try {
      animation = ready.player.loadAnimation({
        container: view,
        renderer: 'svg',
        loop: true,
        autoplay: true,
        animationData: ready.animation,
      });
    } catch {
      view.replaceChildren();
      model.renderFailed(ready.url);
    }
    return () => {
      animation?.destroy();
      view.replaceChildren();
    };
  }, [model, ready]);

  const showFallback = failed;
  const box = { width: size, height: size };
  return (
    <div className={className} role="img" aria-label={label} style={{ ...box, position: 'relative' }}>
      <div ref={viewRef} style={{ ...box, display: showFallback ? 'none' : 'block' }} />
      {showFallback ? (
        <div className="sticker-fallback" style={{ ...box, position: 'absolute', inset: 0 }}>
          <Sticker aria-hidden="true" />
          <span>{label}</span>
        </div>
      ) : null}
    </div>
  );
}

export default StickerPlayer;
