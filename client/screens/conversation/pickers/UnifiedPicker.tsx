// The unified picker: emoji, stickers and GIFs in one modal with three tabs.
import { type UIEvent } from 'react';
import type { GifItem } from '../../../messaging/media';
import { isLottieUrl, type StickerItem } from '../../../messaging/stickers';
import { ModalFrame } from '../../components/ModalFrame';
import { StickerPlayer } from '../../components/StickerPlayer';
import { useSnapshot } from '../../viewModel';
import { EMOJI, GIF_CHIP_COUNT, PICKER_TITLE, gifTilePicture, nearEnd, type PickerModel, type PickerTab } from './pickerModel';
import './pickers.css';
import { SearchField } from '../../components/SearchField';

const GIF_SEARCH_TEXT = 'Поиск GIF';

const TABS: { tab: PickerTab; label: string }[] = [
  { tab: 'emoji', label: 'Эмодзи' },
  { tab: 'sticker', label: 'Стикеры' },
  { tab: 'gif', label: 'GIF' },
];

function StickerTile({ item, onPick }: { item: StickerItem; onPick(): void }) {
  const picture = item.preview ?? item.url;
  return (
    <button type="button" className="picker-tile" title={item.title} aria-label={item.title} onClick={onPick}>
      {isLottieUrl(picture) ? <StickerPlayer url={picture} size={96} label={item.title} /> : <img src={picture} alt="" loading="lazy" />}
    </button>
  );
}

function GifTile({ item, failures, onFail, onPick }: { item: GifItem; failures: number; onFail(): void; onPick(): void }) {
  const picture = gifTilePicture(item, failures);
  return (
    <button type="button" className="picker-tile picker-tile--gif" title={item.title} aria-label={item.title} onClick={onPick}>
      {picture ? (
        <img key={picture} src={picture} alt="" loading="lazy" onError={onFail} />
      ) : (
        <span className="picker-tile__title">{item.title}</span>
      )}
    </button>
  );
}

export function UnifiedPicker({ model }: { model: PickerModel }) {
  const state = useSnapshot(model);
  if (!state.open) return null;

  const more = (tab: 'gif' | 'sticker') => (event: UIEvent<HTMLDivElement>) => {
    if (nearEnd(event.currentTarget)) model.showMore(tab);
  };

  return (
    <ModalFrame title={PICKER_TITLE} onClose={() => model.close()} width={640} className="picker" testId="picker">
      <div className="picker__tabs" role="tablist">
        {TABS.map(({ tab, label }) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={state.tab === tab}
            className={['picker__tab', state.tab === tab && 'is-active'].filter(Boolean).join(' ')}
            onClick={() => model.setTab(tab)}
          >
            {label}
          </button>
        ))}
      </div>

      {state.tab === 'emoji' && (
        <div className="picker__emoji" role="tabpanel">
          {EMOJI.map((symbol) => (
            <button key={symbol} type="button" className="picker__emoji-button" aria-label={symbol} onClick={() => model.pickEmoji(symbol)}>
              {symbol}
            </button>
          ))}
        </div>
      )}

      {state.tab === 'sticker' && (
        <div className="picker__area" role="tabpanel" onScroll={more('sticker')} data-testid="sticker-area">
          {state.stickerLoading ? (
            <p className="picker__status">Загружаем стикеры...</p>
          ) : state.stickerError ? (
            <p className="picker__status is-error">{state.stickerError}</p>
          ) : state.stickers.length === 0 ? (
            <p className="picker__status">Стикеры пока не найдены.</p>
          ) : (
            <div className="picker__grid picker__grid--stickers">
              {state.stickers.slice(0, state.stickersShown).map((item) => (
                <StickerTile key={item.id} item={item} onPick={() => model.pickSticker(item)} />
              ))}
            </div>
          )}
        </div>
      )}

      {state.tab === 'gif' && (
        <div role="tabpanel" className="picker__gif">
          <SearchField
            className="picker__search"
            label={GIF_SEARCH_TEXT}
            value={state.gifInput}
            onText={(text) => model.setGifInput(text)}
          />
          <div className="picker__chips">
            <button
              type="button"
              className={['picker__chip', state.gifCategory === null && 'is-active'].filter(Boolean).join(' ')}
              aria-pressed={state.gifCategory === null}
              onClick={() => model.setGifCategory(null)}
            >
              Все
            </button>
            {state.categories.slice(0, GIF_CHIP_COUNT).map((category) => (
              <button
                key={category.id}
                type="button"
                className={['picker__chip', state.gifCategory === category.id && 'is-active'].filter(Boolean).join(' ')}
                aria-pressed={state.gifCategory === category.id}
                onClick={() => model.setGifCategory(category.id)}
              >
                {category.title}
              </button>
            ))}
          </div>
          <div className="picker__area" onScroll={more('gif')} data-testid="gif-area">
            {state.gifLoading ? (
              <p className="picker__status">Загружаем GIF...</p>
            ) : state.gifError ? (
              <p className="picker__status is-error">{state.gifError}</p>
            ) : state.gifs.length === 0 ? (
              <p className="picker__status">GIF пока не найдены.</p>
            ) : (
              <div className="picker__grid picker__grid--gifs">
                {state.gifs.slice(0, state.gifsShown).map((item) => (
                  <GifTile
                    key={item.id}
                    item={item}
                    failures={state.gifFailures[item.id] ?? 0}
                    onFail={() => model.gifPictureFailed(item)}
                    onPick={() => model.pickGif(item)}
                  />
                ))}
              </div>
            )}
          </div>
        </div>
      )}
    </ModalFrame>
  );
}

export default UnifiedPicker;
