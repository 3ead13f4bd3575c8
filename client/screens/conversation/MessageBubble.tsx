// One message row: avatar (groups), bubble with name line, forward box, reply quote, text (or the
// secret reveal), media and the pinned foot. Rows are memoised: a row renders again only when its
// message, its reveal or the dialog's look changes, so long threads stay cheap.
import { memo, type MouseEvent } from 'react';
import { FileText, Image as ImageIcon, Lock, Music, Pin, Video } from 'lucide-react';
import type { DialogKind } from '../../messaging/dialogs';
import type { ChatMessage, MediaItem } from '../../messaging/messages';
import { Avatar } from '../components/Avatar';
import { DeliveryMark } from './DeliveryMark';
import { StickerPlayer } from '../components/StickerPlayer';
import type { RevealView } from './conversationTypes';
import { bubbleMedia, isAnimatedStickerUrl, secretSessionChip, videoTilePreview, type AlbumGrid } from './threadRules';
import './bubbles.css';
import { MESSAGE_DELETED_TEXT, OPEN_MEDIA_TEXT } from './conversationTexts';

/** The mark beside the time of an edited message. */
export const EDITED_TEXT = 'изменено';
const QUOTE_JUMP_TEXT = 'Показать сообщение';

export interface MessageRowProps {
  message: ChatMessage;
  dialogKind: DialogKind;
  /** The name line over the bubble (groups and channels, once per run of one sender), else null. */
  name: string | null;
  /** The first of a run of one sender's messages: in groups it carries the avatar. */
  runStart: boolean;
  /** The row a jump just brought into view. */
  highlighted: boolean;
  reveal: RevealView | undefined;
  onMenu(message: ChatMessage): void;
  /** A press on the quote: brings the quoted message into view. */
  onQuote(message: ChatMessage): void;
  onOpenMedia(message: ChatMessage, index: number): void;
}

const SECRET_ICONS: Record<string, typeof ImageIcon> = { image: ImageIcon, video: Video, audio: Music, doc: FileText };

function Album({ grid, onOpen }: { grid: AlbumGrid; onOpen(index: number): void }) {
  const count = grid.tiles.length;
  return (
    <div className={`conv-album conv-album--${Math.min(count, 4)}`}>
      {grid.tiles.map((item: MediaItem, index) => {
        const more = index === 3 && grid.more > 0 ? grid.more : 0;
        const isVideo = item.kind === 'video';
        const isSticker = item.kind === 'sticker' && isAnimatedStickerUrl(item.file_url);
        return (
          <button
            key={`${index}:${item.file_url}`}
            type="button"
            className="conv-album__tile"
            aria-label={isVideo ? 'Видео' : 'Фото'}
            onClick={() => onOpen(index)}
          >
            {isSticker ? (
              <StickerPlayer url={item.file_url} size={150} />
            ) : (
              <img src={isVideo ? videoTilePreview(item) : item.preview_url || item.file_url} alt="" loading="lazy" draggable={false} />
            )}
            {isVideo && <span className="conv-album__play">▶</span>}
            {more > 0 && <span className="conv-album__more">+{more}</span>}
          </button>
        );
      })}
    </div>
  );
}

function Media({ message, onOpen }: { message: ChatMessage; onOpen(index: number): void }) {
  const media = bubbleMedia(message);
  switch (media.type) {
    case 'album':
      return <Album grid={media.grid} onOpen={onOpen} />;
    case 'secret': {
      const Icon = SECRET_ICONS[media.kind] ?? Lock;
      return (
        <button type="button" className="conv-secret-file" onClick={() => onOpen(0)}>
          <Icon size={18} aria-hidden="true" />
          <span>{media.label}</span>
        </button>
      );
    }
    case 'sticker':
      return (
        <button type="button" className="conv-sticker" aria-label="Стикер" onClick={() => onOpen(0)}>
          <StickerPlayer url={media.url} size={170} />
        </button>
      );
    case 'picture':
      return (
        <button type="button" className="conv-picture" aria-label={OPEN_MEDIA_TEXT} onClick={() => onOpen(0)}>
          <img src={media.url} alt="" loading="lazy" draggable={false} />
        </button>
      );
    case 'video':
      return (
        <video
          className="conv-video"
          src={media.url}
          poster={media.poster ?? undefined}
          controls
          preload="metadata"
          onClick={(event) => {
            event.preventDefault();
            onOpen(0);
          }}
        />
      );
    case 'audio':
      return <audio className="conv-audio" src={media.url} controls preload="metadata" />;
    case 'doc':
      // A decrypted secret file is a local object address no other window can open: it downloads.
      if (media.url.startsWith('blob:')) {
        return (
          <a className="conv-doc" href={media.url} download={media.label}>
            <FileText size={16} aria-hidden="true" />
            <span>{media.label}</span>
          </a>
        );
      }
      return (
        <a className="conv-doc" href={media.url} target="_blank" rel="noopener noreferrer">
          <FileText size={16} aria-hidden="true" />
          <span>{media.label}</span>
        </a>
      );
    default:
      return null;
  }
}

function SecretText({ message, reveal }: { message: ChatMessage; reveal: RevealView | undefined }) {
  const running = reveal?.running === true;
  const state = message.mine ? (running ? 'Encrypting' : 'Encrypted') : running ? 'Decrypting' : 'Decrypted';
  return (
    <>
      <div className={['conv-text', running ? 'conv-reveal is-running' : ''].join(' ')}>{running ? reveal.text : message.text}</div>
      <div className="conv-chips">
        <span className="conv-chip">{secretSessionChip(message.secretSessionId)}</span>
        <span className={['conv-chip', running ? 'is-running' : 'is-done'].join(' ')}>{state}</span>
      </div>
    </>
  );
}

/** The quoted message; a press brings it into view (a quote without the quoted id is only shown). */
function Quote({ message, onQuote }: { message: ChatMessage; onQuote(message: ChatMessage): void }) {
  const preview = message.replyPreview;
  if (!preview) return null;
  const body = (
    <>
      <span className="conv-quote__name">{preview.senderName || 'Ответ'}</span>
      <span className="conv-quote__text">{preview.text}</span>
    </>
  );
  if (!message.replyToId) return <div className="conv-quote is-static">{body}</div>;
  return (
    <button type="button" className="conv-quote" title={QUOTE_JUMP_TEXT} onClick={() => onQuote(message)}>
      {body}
    </button>
  );
}

function MessageRowView({ message, dialogKind, name, runStart, highlighted, reveal, onMenu, onQuote, onOpenMedia }: MessageRowProps) {
  const deleted = !!message.deletedAt;
  const avatarSpace = dialogKind === 'group' && !message.mine;
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    onMenu(message);
  };
  const bubbleClass = [
    'conv-bubble',
    message.mine ? 'is-mine' : 'is-other',
    dialogKind === 'channel' ? 'is-wide' : '',
    highlighted ? 'is-highlighted' : '',
  ].join(' ');
  const secretText = dialogKind === 'secret' && message.kind === 'text' && !deleted;
  return (
    <div
      className={['conv-row', message.mine ? 'is-mine' : 'is-other', runStart ? 'is-run-start' : ''].join(' ')}
      data-message-id={message.id}
    >
      {avatarSpace &&
        (runStart ? (
          <Avatar url={message.avatarUrl} name={message.senderName} size={36} fallback="?" className="conv-row__avatar" />
        ) : (
          <span className="conv-row__avatar-space" aria-hidden="true" />
        ))}
      <div
        className={bubbleClass}
        onContextMenu={onContextMenu}
        tabIndex={0}
        onKeyDown={(event) => {
          if (
            event.key === 'ContextMenu' ||
            (event.shiftKey && event.key === 'F10') ||
            (event.target === event.currentTarget && event.key === 'Enter')
          ) {
            event.preventDefault();
            onMenu(message);
          }
        }}
      >
        <div className="conv-bubble__meta">
          {name !== null && <span className="conv-bubble__name">{name}</span>}
          {message.edited && !deleted && <span className="conv-bubble__edited">{EDITED_TEXT}</span>}
          <span className="conv-bubble__time">{message.time}</span>
          {message.mine && !deleted && <DeliveryMark state="sent" />}
        </div>
        {message.forwardFromName && !deleted && <div className="conv-forwarded">Переслано от {message.forwardFromName}</div>}
        {message.replyPreview && <Quote message={message} onQuote={onQuote} />}
        {deleted ? (
          <div className="conv-deleted">{MESSAGE_DELETED_TEXT}</div>
        ) : (
          <>
            {secretText ? (
              <SecretText message={message} reveal={reveal} />
            ) : (
              message.text && <div className="conv-text">{message.text}</div>
            )}
            <Media message={message} onOpen={(index) => onOpenMedia(message, index)} />
          </>
        )}
        {message.pinned && !deleted && (
          <div className="conv-pinned-foot">
            <Pin size={11} aria-hidden="true" /> Закреплено
          </div>
        )}
      </div>
    </div>
  );
}

export const MessageRow = memo(MessageRowView);
