// For the unit tests only: composer services that record what the model asks of them (sends, uploads,
// error lines, typing signals), a composer model over them, and the dialogs and files the tests use.
import { vi } from 'vitest';
import type { Dialog } from '../../../../messaging/records';
import { makeDialog } from '../../../../testing/testFixtures';
import type { NewSend } from '../../../workspace/outbox/outboxModel';
import { createComposerModel } from '../composerModel';
import type { ComposerServices } from '../composerTypes';

/** The acting user. */
export const ME = '7';
/** The clock of the fake services (voice note names carry it). */
export const NOW_MS = 1700000000000;
/** The size every fake upload answers with. */
export const UPLOADED_SIZE = 2048;

export function composerDialog(kind: Dialog['kind'], id: string, members = `${ME},9`): Dialog {
  return makeDialog({ id, kind, title: `d${id}`, members });
}

export const imageFile = () => new File([new Uint8Array([1, 2, 3])], 'cat.png', { type: 'image/png' });

/** Services whose sends and uploads succeed, with local object addresses blob:local/1, /2, … */
export function fakeComposerServices(over: Partial<ComposerServices> = {}) {
  const emit = vi.fn();
  const errors: string[] = [];
  let connected = true;
  let urls = 0;
  let sends = 0;
  const services: ComposerServices = {
    userId: ME,
    connection: () => (connected ? { emit } : null),
    enqueue: vi.fn((send: NewSend) => (send.text.trim() !== '' || send.attachment ? [`c${++sends}`] : [])),
    uploadFile: vi.fn(async (_file: Blob, name: string) => ({ file_url: `https://srv/u/${name}`, size: UPLOADED_SIZE })),
    setErrorLine: vi.fn((text: string) => void errors.push(text)),
    media: null,
    createObjectUrl: () => `blob:local/${++urls}`,
    revokeObjectUrl: vi.fn(),
    loadStickers: vi.fn(async () => []),
    loadGifCategories: vi.fn(async () => []),
    searchGifs: vi.fn(async () => []),
    now: () => NOW_MS,
    ...over,
  };
  return {
    services,
    /** The realtime connection's emit (typing signals). */
    emit,
    /** Every error line set, in order. */
    errors,
    /** Takes the realtime connection away. */
    disconnect: () => (connected = false),
  };
}

/** A composer model over fake services. */
export function setupComposer(over: Partial<ComposerServices> = {}) {
  const fake = fakeComposerServices(over);
  const model = createComposerModel(fake.services);
  return { ...fake, model, s: () => model.getSnapshot() };
}
