// What the info panel counts over the visible messages (photos, videos, files, voices, links, GIFs)
// and the text the history export copies.
import type { ChatMessage } from '../../messaging/messages';

export interface MediaCounters {
  photos: number;
  videos: number;
  files: number;
  voices: number;
  links: number;
  gifs: number;
}

type CounterName = keyof MediaCounters;

function counterOfKind(kind: string): CounterName | null {
  switch (kind.toLowerCase()) {
    case 'image':
      return 'photos';
    case 'video':
      return 'videos';
    case 'audio':
    case 'voice':
      return 'voices';
    case 'gif':
      return 'gifs';
    case 'file':
    case 'doc':
      return 'files';
    default:
      return null;
  }
}

function counterOfMime(mime: string | null | undefined): CounterName | null {
  const type = (mime ?? '').toLowerCase();
  if (type.startsWith('image/')) return 'photos';
  if (type.startsWith('video/')) return 'videos';
  if (type.startsWith('audio/')) return 'voices';
  if (type.includes('gif')) return 'gifs';
  return type !== '' ? 'files' : null;
}

const LINK_PATTERN = /https?:\/\/\S+/gi;

/** Counts photos, videos, files, voices, links and GIFs over the visible messages. */
export function mediaCounters(messages: readonly Pick<ChatMessage, 'text' | 'kind' | 'mime' | 'media'>[]): MediaCounters {
  const counters: MediaCounters = { photos: 0, videos: 0, files: 0, voices: 0, links: 0, gifs: 0 };
  const add = (name: CounterName | null) => {
    if (name) counters[name] += 1;
  };
  for (const message of messages) {
    counters.links += (message.text ?? '').match(LINK_PATTERN)?.length ?? 0;
    const kind = (message.kind ?? '').trim();
    if (kind !== '') add(counterOfKind(kind));
    else add(counterOfMime(message.mime));
    for (const item of message.media ?? []) add(counterOfKind(item.kind ?? '') ?? counterOfMime(item.mime));
  }
  return counters;
}

export const EXPORT_LIMIT = 50;

/** The export text: the last 50 messages as a JSON array indented by two spaces. */
export function exportText(messages: readonly ChatMessage[]): string {
  return JSON.stringify(messages.slice(-EXPORT_LIMIT), null, 2);
}
