// An animated (Lottie) sticker in a square view. The player library is loaded on first need; a
// sticker that cannot be fetched or parsed shows the sticker icon and the label instead.
import { Sticker } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { loadLottie } from '../../core/lottie';
import { fetchStickerAnimation } from '../../messaging/stickers';

export interface StickerPlayerProps {
  url: string;
  size?: number;
  label?: string;
  className?: string;
}

export function StickerPlayer({ url, size = 180, label = 'Стикер', className }: StickerPlayerProps) {
  const viewRef = useRef<HTMLDivElement>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const view = viewRef.current;
    if (!view) return undefined;
    let current = true;
    let animation: { destroy(): void } | null = null;
    setFailed(false);

    void (async () => {
      const player = loadLottie().catch(() => null);
      const data = await fetchStickerAnimation(url);
      const lottie = await player;
      if (!current) return; // the view moved on: a late result is dropped
      if (!lottie || !data) {
        setFailed(true);
        return;
      }
      try {
        animation = lottie.loadAnimation({
          container: view,
          renderer: 'svg',
          loop: true,
          autoplay: true,
          animationData: data,
        });
      } catch {
        setFailed(true);
      }
    })();

    return () => {
      current = false;
      animation?.destroy();
      animation = null;
      view.replaceChildren();
    };
  }, [url]);

  const box = { width: size, height: size };
  return (
    <div className={className} role="img" aria-label={label} style={{ ...box, position: 'relative' }}>
      <div ref={viewRef} style={{ ...box, display: failed ? 'none' : 'block' }} />
      {failed ? (
        <div className="sticker-fallback" style={{ ...box, position: 'absolute', inset: 0 }}>
          <Sticker aria-hidden="true" />
          <span>{label}</span>
        </div>
      ) : null}
    </div>
  );
}

export default StickerPlayer;
