// The records and contracts the parts of the composer share: the attachment draft, the composer's
// state, the recorder it drives and the services it is given. Types only, so every part can lean on
// them without leaning on each other.
import type { UploadAnswer, UploadHint } from '../../../messaging/media';
import type { ChatMessage, Dialog } from '../../../messaging/records';
import type { NewSend } from '../../workspace/outbox/outboxModel';
import type { PickerServices } from '../pickers/pickerModel';

export type DraftKind = 'image' | 'gif' | 'video' | 'audio' | 'doc' | 'sticker';

export interface AttachmentDraft {
  kind: DraftKind;
  url: string;
  previewUrl: string | null;
  name: string;
  mime: string | null;
  size: number | null;
  /** Secret dialogs: the chosen file itself (url is its local object address). */
  localFile?: Blob;
}

export interface UploadProgress {
  name: string;
  /** True once the upload has run long enough to offer its cancel button. */
  cancellable: boolean;
}

export interface ComposerState {
  /** Key of the dialog the composer writes to, or null without an open dialog. */
  dialogKey: string | null;
  dialogKind: string | null;
  text: string;
  draft: AttachmentDraft | null;
  reply: ChatMessage | null;
  attachMenuOpen: boolean;
  uploading: boolean;
  upload: UploadProgress | null;
  recording: boolean;
}

/** The part of a recorder the composer uses (a MediaRecorder in the window). */
export interface RecorderLike {
  readonly mimeType: string;
  start(): void;
  stop(): void;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export interface MediaFacility {
  getMicrophone(): Promise<MediaStream>;
  isTypeSupported(mimeType: string): boolean;
  createRecorder(stream: MediaStream, mimeType: string | null): RecorderLike;
}

export interface ComposerServices extends PickerServices {
  userId: string;
  /** The messaging realtime connection, or null while there is none. */
  connection(): { emit(event: string, payload: unknown): unknown } | null;
  /** Hands a message to the workspace's outbox; returns its entries' client ids (none: nothing to send). */
  enqueue(send: NewSend): string[];
  uploadFile(file: Blob, name: string, hint: UploadHint): Promise<UploadAnswer>;
  setErrorLine(text: string): void;
  /** Microphone and recorder; null when this build has none. */
  media: MediaFacility | null;
  createObjectUrl(file: Blob): string;
  revokeObjectUrl(url: string): void;
  now?(): number;
  /** Before a send to a secret dialog: false when the user declines its peer's changed key. */
  confirmPeerKey?(dialog: Pick<Dialog, 'members' | 'id'>): boolean;
}
