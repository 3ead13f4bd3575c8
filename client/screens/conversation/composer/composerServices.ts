// The composer of a workspace: one model per workspace (drafts, catalogues and caches live as long as
// the workspace does), wired to the workspace's realtime connection, error line and thread.
import { loadGifCategories, searchGifs, uploadFile } from '../../../messaging/media';
import { secretPeerId } from '../../../messaging/records';
import { loadStickers } from '../../../messaging/stickers';
import { confirmPeerKeyBeforeSend } from '../../components/PeerKey';
import { outboxFor } from '../../workspace/outbox/outboxServices';
import type { WorkspacePaneContext } from '../../workspace/paneContext';
import { createComposerModel, type ComposerModel } from './composerModel';
import type { ComposerServices } from './composerTypes';
import { browserMediaFacility } from './recording';

export function composerServices(context: WorkspacePaneContext): ComposerServices {
  const me = context.session.userId;
  return {
    userId: me,
    connection: () => context.realtime,
    enqueue: (send) => outboxFor(context).send(send),
    uploadFile: (file, name, hint) => uploadFile(me, file, name, hint),
    setErrorLine: (text) => context.setErrorLine(text),
    media: browserMediaFacility(),
    createObjectUrl: (file) => URL.createObjectURL(file),
    revokeObjectUrl: (url) => URL.revokeObjectURL(url),
    loadStickers,
    loadGifCategories,
    searchGifs,
    confirmPeerKey: (dialog) => confirmPeerKeyBeforeSend(me, secretPeerId(dialog, me)),
  };
}

const models = new WeakMap<WorkspacePaneContext, ComposerModel>();

/** The composer model of a workspace, created on first use. */
export function composerFor(context: WorkspacePaneContext): ComposerModel {
  let model = models.get(context);
  if (!model) {
    model = createComposerModel(composerServices(context));
    models.set(context, model);
  }
  return model;
}
