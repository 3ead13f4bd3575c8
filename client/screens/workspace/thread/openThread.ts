// The open dialog's live part, owned by the workspace so it keeps running while another right pane
// (settings, profile) is shown: the room of a group or channel, the peer's typing in a direct dialog,
// realtime edits, deletions and pins of the thread's messages, and, after every history load, the
// senders it names and the read mark of the dialog.
import { dialogKey, dialogPeerId, type Dialog } from '../../../messaging/dialogs';
import { highestSecretIndex, type ChatMessage } from '../../../messaging/messages';
import type { markDialogRead } from '../../../messaging/conversations';
import { applyMessageDeleted, applyMessageEdited, applyMessagePinned } from '../../../messaging/updates';
import { createStore } from '../../store';
import type { HistoryPageKind, WorkspacePaneContext } from '../paneContext';
import type { OpenThreadState, OpenThreadView } from './threadTypes';

export interface OpenThreadServices {
  markDialogRead: typeof markDialogRead;
  now(): number;
}

/** What the thread module uses of the workspace. */
export type ThreadHost = Pick<
  WorkspacePaneContext,
  | 'session'
  | 'getSnapshot'
  | 'subscribe'
  | 'realtime'
  | 'updateThread'
  | 'registerThreadHandlers'
  | 'getSender'
  | 'rememberSender'
  | 'resolveSender'
  | 'patchDialog'
>;

export interface OpenThread extends OpenThreadView {
  /** Subscribes to the workspace and the realtime events; follows the open dialog from then on. */
  start(): void;
  /** Leaves the room and drops every subscription. */
  dispose(): void;
}

/** The realtime room of a group or channel; other kinds have none. */
export function roomOf(dialog: Dialog | null): string | null {
  if (!dialog) return null;
  if (dialog.kind === 'group') return `chat:${dialog.id}`;
  if (dialog.kind === 'channel') return `channel:${dialog.id}`;
  return null;
}

export function createOpenThread(host: ThreadHost, services: OpenThreadServices): OpenThread {
  const me = host.session.userId;
  const store = createStore<OpenThreadState>({ dialogKey: null, peerTyping: false });
  const get = store.getSnapshot;
  let joinedRoom: string | null = null;
  let started = false;
  let disposed = false;
  const offs: (() => void)[] = [];

  const openDialog = () => host.getSnapshot().openDialog;

  function switchRoom(dialog: Dialog | null) {
    const room = roomOf(dialog);
    if (room === joinedRoom) return;
    if (joinedRoom) host.realtime.leaveRoom(joinedRoom);
    joinedRoom = room;
    if (room) host.realtime.joinRoom(room);
  }

  function follow() {
    if (disposed) return;
    const dialog = openDialog();
    const key = dialog ? dialogKey(dialog) : null;
    if (key === get().dialogKey) return;
    switchRoom(dialog);
    store.update({ dialogKey: key, peerTyping: false });
  }

  function typing(on: boolean) {
    return (payload: unknown) => {
      const dialog = openDialog();
      if (!dialog || dialog.kind !== 'direct') return;
      const from = payload && typeof payload === 'object' ? String((payload as { from?: unknown }).from ?? '') : '';
      if (from !== '' && from === dialogPeerId(dialog, me)) store.update({ peerTyping: on });
    };
  }

  function onThread(apply: (messages: ChatMessage[], payload: unknown) => ChatMessage[]) {
    return (payload: unknown) => {
      const key = get().dialogKey;
      if (key) host.updateThread(key, (messages) => apply(messages, payload));
    };
  }

  function loaded(key: string, messages: ChatMessage[], page: HistoryPageKind = 'newest') {
    const dialog = openDialog();
    if (!dialog || dialogKey(dialog) !== key || disposed) return;
    for (const message of messages) {
      if (message.senderId === '') continue;
      const known = host.getSender(message.senderId);
      host.rememberSender(message.senderId, {
        name: message.senderName || known?.name || `ID ${message.senderId}`,
        avatarUrl: message.avatarUrl ?? known?.avatarUrl ?? null,
      });
    }
    if (dialog.kind === 'group' || dialog.kind === 'channel') {
      const wanted = new Set<string>();
      for (const message of messages) {
        if (!message.mine && message.senderId !== '' && !message.avatarUrl) wanted.add(message.senderId);
      }
      for (const senderId of wanted) void host.resolveSender(senderId).catch(() => null);
    }
    // Pages of older messages read nothing new.
    if (page !== 'newest') return;
    services.markDialogRead(me, dialog, highestSecretIndex(messages)).then(
      () => host.patchDialog(key, { unread: 0 }),
      () => undefined, // the unread count stays; the next load marks again
    );
  }

  return {
    getSnapshot: get,
    subscribe: store.subscribe,

    patchMessage(id, change) {
      const dialog = openDialog();
      if (!dialog) return;
      host.updateThread(dialogKey(dialog), (messages) => messages.map((m) => (m.id === id ? change(m) : m)));
    },

    start() {
      if (started || disposed) return;
      started = true;
      offs.push(host.realtime.on('user typing', typing(true)));
      offs.push(host.realtime.on('user stop typing', typing(false)));
      offs.push(host.realtime.on('message:edited', onThread(applyMessageEdited)));
      offs.push(
        host.realtime.on(
          'message:deleted',
          onThread((messages, payload) => applyMessageDeleted(messages, payload, new Date(services.now()))),
        ),
      );
      offs.push(host.realtime.on('message:pinned', onThread(applyMessagePinned)));
      offs.push(host.registerThreadHandlers({ loaded }));
      offs.push(host.subscribe(follow));
      follow();
    },

    dispose() {
      if (disposed) return;
      disposed = true;
      for (const off of offs.splice(0)) off();
      if (joinedRoom) host.realtime.leaveRoom(joinedRoom);
      joinedRoom = null;
    },
  };
}
