// The workspace's realtime handlers for the list: incoming messages of direct chats, groups and
// channels, secret-chat announcements, secret read marks and deleted secret chats. Each handler reads
// the current list, selection and marks at the moment its event arrives. A message of a dialog the list
// does not hold yet refreshes the list first (coalesced, see ./listRefresh), then applies; a list
// fetched after the message already counts it, so its row is then taken as the list gives it.
import type { EventHandler } from '../../core/realtime';
import { formatListTime } from '../../core/time';
import { resolveMediaUrl } from '../../core/urls';
import { matchesDialog, normaliseMessage } from '../../messaging/messages';
import { dialogKey, dialogPeerId, type Dialog } from '../../messaging/records';
import { asObject, dateMs, firstNonEmpty, firstPresent, textOf, textOrNull } from '../../messaging/wire';
import { openDialogOnScreen } from './layoutRules';
import { dialogNotice } from './noticeTarget';
import type { SenderEntry } from './paneContext';
import type { WorkspaceCore } from './workspaceCore';

export const SECRET_PREVIEW = 'Новое секретное сообщение';
export const SECRET_NOTICE_TITLE = 'Секретный чат';

export interface IncomingHandlers {
  /** Event names with their handlers, subscribed once when the workspace starts. */
  events: [string, EventHandler][];
}

export function createIncomingHandlers(core: WorkspaceCore): IncomingHandlers {
  const { me, services } = core;

  function onMessage(payload: unknown) {
    if (core.get().dialogs.some((dialog) => matchesDialog(dialog, payload, me))) {
      applyMessage(payload, false);
      return;
    }
    void core.refreshList().then(() => applyMessage(payload, true));
  }

  /** `refreshed`: the list was fetched again for this message, so a row as new as it already counts it. */
  function applyMessage(payload: unknown, refreshed: boolean) {
    const s = core.get();
    if (core.ended()) return;
    const source = asObject(payload);
    const target = s.dialogs.find((dialog) => matchesDialog(dialog, payload, me));
    if (!target) return;

    const message = normaliseMessage(payload, me, services.now());
    const cachedBefore: SenderEntry | null = message.senderId ? (s.senders[message.senderId] ?? null) : null;
    const avatar =
      message.avatarUrl ??
      resolveMediaUrl(firstNonEmpty(source, 'avatar_url', 'sender_avatar_url', 'senderAvatarUrl', 'user_avatar', 'photo')) ??
      cachedBefore?.avatarUrl ??
      (target.kind === 'direct' ? target.avatarUrl : null);
    const withAvatar = { ...message, avatarUrl: avatar };

    const ownName = textOrNull(firstNonEmpty(source, 'sender_login', 'senderName', 'sender_name'));
    if (message.senderId !== '' && (ownName !== null || avatar !== null)) {
      core.rememberSender(message.senderId, {
        name: ownName ?? cachedBefore?.name ?? `ID ${message.senderId}`,
        avatarUrl: avatar ?? cachedBefore?.avatarUrl ?? null,
      });
    }

    const selectedKey = s.selectedKey;
    const onScreen = openDialogOnScreen(s);
    const dialogs = s.dialogs.map((dialog): Dialog => {
      if (!matchesDialog(dialog, payload, me)) return dialog;
      if (refreshed && dialog.lastTs >= message.createdAt) return dialog;
      const open = dialogKey(dialog) === selectedKey && onScreen;
      return {
        ...dialog,
        avatarUrl: dialog.avatarUrl ?? avatar,
        subtitle: message.text,
        subtitleKind: message.kind ? message.kind.toLowerCase() : dialog.subtitleKind,
        subtitleMediaUrl: message.animUrl ?? message.fileUrl ?? dialog.subtitleMediaUrl,
        subtitlePreviewUrl: message.previewUrl ?? dialog.subtitlePreviewUrl,
        unread: open ? 0 : dialog.unread + 1,
        time: formatListTime(message.createdAt),
        lastTs: message.createdAt,
      };
    });
    core.commit({ dialogs: core.sorted(dialogs) });

    const isSelected = dialogKey(target) === selectedKey;
    if (isSelected) core.mergeIntoOpenThread(target, withAvatar, cachedBefore);

    if ((target.kind === 'group' || target.kind === 'channel') && message.senderId !== '' && !avatar) {
      void core.resolveSender(message.senderId);
    }

    if (message.mine || core.isMuted(target)) return;
    if (isSelected && onScreen && services.pageActive()) return;
    const title = target.title || 'QIR';
    const senderName = ownName ?? cachedBefore?.name ?? target.title;
    core.notify({
      title,
      body: target.kind === 'direct' ? message.text : `${senderName}: ${message.text}`,
      icon: target.avatarUrl ?? avatar,
      ...dialogNotice(target),
    });
  }

  function onSecretMessage(payload: unknown) {
    const source = asObject(payload);
    const sender = textOf(source.sender_id).trim();
    const peer = sender === me ? textOf(source.receiver_id).trim() : sender;
    if (peer === '') return;
    const at = dateMs(source.created_at) || services.now();
    if (core.get().dialogs.some((d) => dialogKey(d) === `secret:${peer}`)) {
      applySecretMessage(peer, at, false);
      return;
    }
    void core.refreshList().then(() => applySecretMessage(peer, at, true));
  }

  /** A secret announcement; a peer still unknown after the refresh gets a row of its own. */
  function applySecretMessage(peer: string, at: number, refreshed: boolean) {
    if (core.ended()) return;
    const s = core.get();
    const key = `secret:${peer}`;
    const seen = s.selectedKey === key && openDialogOnScreen(s) && services.pageActive();
    const existing = s.dialogs.find((d) => dialogKey(d) === key);
    const stamp = { subtitle: SECRET_PREVIEW, time: formatListTime(at), lastTs: at };
    const counted = refreshed && existing !== undefined && existing.lastTs >= at;
    const dialogs = existing
      ? s.dialogs.map((d) => (d === existing && !counted ? { ...d, ...stamp, unread: seen ? 0 : d.unread + 1 } : d))
      : [
          {
            id: peer,
            kind: 'secret' as const,
            title: `ID ${peer}`,
            avatarUrl: null,
            subtitleKind: null,
            subtitleMediaUrl: null,
            subtitlePreviewUrl: null,
            online: false,
            isPinned: false,
            members: `${me},${peer}`,
            unread: seen ? 0 : 1,
            ...stamp,
          },
          ...s.dialogs,
        ];
    core.commit({ dialogs: core.sorted(dialogs) });
    if (core.get().selectedKey === key) void core.reloadThread();
    const dialog = core.get().dialogs.find((d) => dialogKey(d) === key);
    if (seen || (dialog && core.isMuted(dialog))) return;
    core.notify({ title: SECRET_NOTICE_TITLE, body: SECRET_PREVIEW, icon: null, ...dialogNotice({ kind: 'secret', id: peer }) });
  }

  function onSecretRead(payload: unknown) {
    const key = `secret:${textOf(asObject(payload).peer_id).trim()}`;
    const dialogs = core.get().dialogs;
    if (!dialogs.some((d) => dialogKey(d) === key)) return;
    core.commit({ dialogs: dialogs.map((d) => (dialogKey(d) === key ? { ...d, unread: 0 } : d)) });
  }

  /** "dialog:read": the dialog was read in another window or on another device of this account. */
  function onDialogRead(payload: unknown) {
    const source = asObject(payload);
    const kind = textOf(source.kind).trim();
    const id = textOf(kind === 'secret' ? firstPresent(source, 'peer_id', 'id') : firstPresent(source, 'id', 'chat_id')).trim();
    const peer = textOf(source.peer_id).trim();
    if (id === '') return;
    const read = (d: Dialog) =>
      d.kind === kind && (d.id === id || (kind === 'direct' && peer !== '' && dialogPeerId(d, me) === peer)) && d.unread !== 0;
    const dialogs = core.get().dialogs;
    if (!dialogs.some(read)) return;
    core.commit({ dialogs: dialogs.map((d) => (read(d) ? { ...d, unread: 0 } : d)) });
  }

  function onSecretDeleted(payload: unknown) {
    const key = `secret:${textOf(asObject(payload).peer_id).trim()}`;
    const s = core.get();
    if (!s.dialogs.some((d) => dialogKey(d) === key)) return;
    const wasOpen = s.selectedKey === key;
    core.commit({
      dialogs: s.dialogs.filter((d) => dialogKey(d) !== key),
      ...(wasOpen ? { selectedKey: '' } : {}),
    });
  }

  return {
    events: [
      ['new message', onMessage],
      ['group:message', onMessage],
      ['channel:message', onMessage],
      ['secret:message', onSecretMessage],
      ['secret:read', onSecretRead],
      ['dialog:read', onDialogRead],
      ['secret:chat_deleted', onSecretDeleted],
    ],
  };
}
