// What differs by the kind of a dialog: secret chats live behind their own end-to-end encrypted API,
// direct chats, groups and channels behind the regular one. Screens call these four operations and
// never ask the kind themselves.
import { deleteRegularDialog, loadRegularDialogs, mergeDialogs, sortDialogs } from './dialogs';
import { loadRegularHistory, markRegularRead } from './messages';
import { secretAsChatMessage, type ChatMessage, type Dialog, type HistoryCursor } from './records';
import { deleteSecretChat, listSecretDialogs, loadSecretHistory, markSecretRead } from './secret';

/** The dialog list: the regular list and the secret-chat list, merged by key and sorted. A failed secret list counts as empty. */
export async function loadDialogList(me: string): Promise<Dialog[]> {
  const secret = listSecretDialogs(me).catch(() => [] as Dialog[]);
  const regular = await loadRegularDialogs(me);
  return sortDialogs(mergeDialogs(regular, await secret));
}

/** Deletes a dialog; a secret chat is deleted for both devices through the secret-chat API. */
export async function deleteDialog(me: string, dialog: Dialog, deleteForPeer = false): Promise<void> {
  if (dialog.kind === 'secret') {
    const members = dialog.members.trim() === '' ? `${me},${dialog.id}` : dialog.members;
    await deleteSecretChat(me, { ...dialog, members });
    return;
  }
  await deleteRegularDialog(me, dialog, deleteForPeer);
}

/** A history page of a dialog (the newest, or the one at the cursor), oldest first; secret messages read as ordinary records. */
export async function loadHistory(me: string, dialog: Dialog, cursor?: HistoryCursor): Promise<ChatMessage[]> {
  if (dialog.kind === 'secret') return (await loadSecretHistory(me, dialog, cursor)).map(secretAsChatMessage);
  return loadRegularHistory(me, dialog, cursor);
}

/** Marks a dialog read: secret chats up to the index, groups and channels over REST, direct chats not at all. */
export async function markDialogRead(me: string, dialog: Dialog, secretIndex = 0): Promise<void> {
  if (dialog.kind === 'secret') {
    await markSecretRead(me, dialog, secretIndex);
    return;
  }
  await markRegularRead(me, dialog);
}
