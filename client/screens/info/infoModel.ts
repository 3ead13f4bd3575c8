// View model of the dialog info panel and the management dialogs it opens: the dialog information
// (loaded for groups and channels, late loads dropped), the settings form, invite links, join
// requests, the member role dialog, and the secret-session actions. Its rules are pure functions of
// their own (panelState, memberRules, mediaCounters, infoLabels); the shapes it shares are infoTypes'.
import type { DialogInfo, InviteLink, JoinRequest } from '../../messaging/dialogInfo';
import { dialogKey, secretPeerId, type Dialog } from '../../messaging/dialogs';
import { createStore } from '../store';
import { failureText } from '../failureText';
import type { InfoModel, InfoServices, InfoState } from './infoTypes';
import { exportText } from './mediaCounters';
import { canOpenMember, initialRole, isOwner } from './memberRules';
import { EMPTY_FORM, canSaveSettings, formFromInfo, isManaged, visibleInfo } from './panelState';

const CLOSED_DIALOGS = {
  menuOpen: false,
  settingsOpen: false,
  saving: false,
  linksOpen: false,
  linksLoading: false,
  links: [] as InviteLink[],
  requestsOpen: false,
  requestsLoading: false,
  requests: [] as JoinRequest[],
  roleMember: null,
  memberBusy: false,
  banFromLinks: true,
  pending: [] as string[],
} satisfies Partial<InfoState>;

/** Names of the requests the busy marks of the lists and the menu stand for. */
export const BUSY = {
  createLink: 'link:create',
  deleteLink: (id: string) => `link:${id}`,
  request: (id: string) => `request:${id}`,
  block: 'block',
  secret: 'secret',
} as const;

export const LOAD_FAILED_TEXT = 'Не удалось загрузить информацию о чате.';

export function createInfoModel(services: InfoServices): InfoModel {
  const store = createStore<InfoState>({
    dialog: null,
    info: null,
    infoKey: null,
    loading: false,
    loadFailed: false,
    form: EMPTY_FORM,
    formKey: null,
    ...CLOSED_DIALOGS,
  });
  const s = () => store.getSnapshot();
  let disposed = false;
  // Raised whenever the open dialog changes or its information is asked for again.
  let loadGeneration = 0;
  let linksGeneration = 0;
  let requestsGeneration = 0;

  const openKey = () => (s().dialog ? dialogKey(s().dialog!) : null);
  /** Whether the dialog with this key is still the open one (and the panel still there). */
  const stillOpen = (key: string) => !disposed && openKey() === key;

  function fail(error: unknown, fallback: string) {
    if (!disposed) services.setErrorLine(failureText(error, fallback));
  }

  /**
   * Runs one request under a busy mark: while it runs the same request is not sent again (a double
   * click makes one request) and the view disables its button. The mark goes with the dialog.
   */
  async function once(mark: string, work: () => Promise<void>): Promise<void> {
    if (disposed || s().pending.includes(mark)) return;
    const key = openKey();
    store.update({ pending: [...s().pending, mark] });
    try {
      await work();
    } finally {
      if (!disposed && openKey() === key) store.update({ pending: s().pending.filter((m) => m !== mark) });
    }
  }

  /** Replaces the stored information when it still belongs to the dialog with this key. */
  function patchInfo(key: string, change: (info: DialogInfo) => DialogInfo) {
    const { info, infoKey } = s();
    if (info && infoKey === key) store.update({ info: change(info) });
  }

  async function load() {
    const dialog = s().dialog;
    const generation = ++loadGeneration;
    if (!dialog || !isManaged(dialog)) {
      store.update({ loading: false });
      return;
    }
    const key = dialogKey(dialog);
    store.update({ loading: true, loadFailed: false });
    try {
      const info = await services.loadDialogInfo(dialog);
      if (disposed || generation !== loadGeneration) return;
      const current = s().dialog ?? dialog;
      store.update({ info, infoKey: key, form: formFromInfo(info, current), formKey: key });
    } catch (error) {
      if (disposed || generation !== loadGeneration) return;
      store.update({ loadFailed: true });
      fail(error, LOAD_FAILED_TEXT);
    } finally {
      if (!disposed && generation === loadGeneration) store.update({ loading: false });
    }
  }

  async function loadLinks(dialog: Dialog) {
    const generation = ++linksGeneration;
    const key = dialogKey(dialog);
    store.update({ linksLoading: true });
    try {
      const links = await services.listInviteLinks(dialog.id);
      if (generation === linksGeneration && stillOpen(key)) store.update({ links });
    } catch (error) {
      if (generation === linksGeneration && stillOpen(key)) fail(error, 'Не удалось загрузить invite links.');
    } finally {
      if (generation === linksGeneration && stillOpen(key)) store.update({ linksLoading: false });
    }
  }

  async function loadRequests(dialog: Dialog) {
    const generation = ++requestsGeneration;
    const key = dialogKey(dialog);
    store.update({ requestsLoading: true });
    try {
      const requests = await services.listJoinRequests(dialog.id);
      if (generation === requestsGeneration && stillOpen(key)) store.update({ requests });
    } catch (error) {
      if (generation === requestsGeneration && stillOpen(key)) fail(error, 'Не удалось загрузить заявки.');
    } finally {
      if (generation === requestsGeneration && stillOpen(key)) store.update({ requestsLoading: false });
    }
  }

  const managedDialog = () => {
    const dialog = s().dialog;
    return dialog && isManaged(dialog) ? dialog : null;
  };

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,

    setDialog(dialog) {
      const previous = openKey();
      const key = dialogKey(dialog);
      if (previous === key) {
        store.update({ dialog });
        return;
      }
      linksGeneration++;
      requestsGeneration++;
      // The form never keeps another dialog's values: it is filled again when this dialog's information arrives.
      store.update({ dialog, form: EMPTY_FORM, formKey: null, loading: false, loadFailed: false, ...CLOSED_DIALOGS });
      void load();
    },

    load,

    start() {},

    dispose() {
      disposed = true;
      loadGeneration++;
      linksGeneration++;
      requestsGeneration++;
    },

    toggleMenu() {
      store.update({ menuOpen: !s().menuOpen });
    },
    closeMenu() {
      store.update({ menuOpen: false });
    },

    toggleMute() {
      const dialog = s().dialog;
      if (dialog) services.setMuted(dialog, !services.isMuted(dialog));
    },
    async toggleBlock() {
      const dialog = s().dialog;
      if (!dialog || (dialog.kind !== 'direct' && dialog.kind !== 'secret')) return;
      const block = !services.isBlocked(dialog);
      if (block && !services.confirm(`Заблокировать ${dialog.title}?`)) return;
      await once(BUSY.block, async () => {
        try {
          // The server blocks the other user through the direct chat with them; a secret chat has its own.
          const chatId = dialog.kind === 'direct' ? dialog.id : await services.directChatWith(secretPeerId(dialog, services.me));
          await services.blockDirectChat(chatId, block);
        } catch (error) {
          fail(error, block ? 'Не удалось заблокировать контакт.' : 'Не удалось снять блокировку.');
          return;
        }
        services.setBlocked(dialog, block);
        if (!disposed) services.setNotice(block ? 'Контакт заблокирован' : 'Блокировка снята');
      });
    },
    shareContact() {
      const dialog = s().dialog;
      if (dialog) void services.copyWithLabel(dialog.title, 'Контакт');
    },
    copyE2ee() {
      void services.copyWithLabel('End-to-end protected', 'Статус');
    },
    exportHistory(messages) {
      void services.copyWithLabel(exportText(messages), 'История чата');
    },
    openPublicLink(url, open) {
      const address = url.trim();
      if (address === '') return;
      open(address);
      void services.copyWithLabel(address, 'Публичная ссылка');
    },

    async refreshSecretSession() {
      const dialog = s().dialog;
      if (!dialog || dialog.kind !== 'secret') return;
      await once(BUSY.secret, async () => {
        try {
          await services.ensureSecretSession(secretPeerId(dialog, services.me));
          await services.reloadThread();
          if (!disposed) services.setNotice('Secret-сессия обновлена');
        } catch (error) {
          fail(error, 'Не удалось обновить secret-сессию.');
        }
      });
    },

    async deleteSecretDialog() {
      const dialog = s().dialog;
      if (!dialog || dialog.kind !== 'secret' || s().pending.includes(BUSY.secret)) return;
      if (!services.confirm('Удалить secret-чат у обоих пользователей?')) return;
      await once(BUSY.secret, async () => {
        try {
          await services.deleteDialog(dialog);
        } catch (error) {
          fail(error, 'Не удалось удалить secret-чат.');
          return;
        }
        services.removeDialog(dialogKey(dialog));
        void services.reloadList();
        services.setNotice('Secret-чат удалён');
      });
    },

    openSettings() {
      if (!managedDialog()) return;
      store.update({ settingsOpen: true, menuOpen: false });
    },
    closeSettings() {
      store.update({ settingsOpen: false });
    },
    editForm(patch) {
      store.update({ form: { ...s().form, ...patch } });
    },

    async saveSettings() {
      const dialog = managedDialog();
      if (!dialog || !canSaveSettings(s())) return;
      const key = dialogKey(dialog);
      store.update({ saving: true });
      try {
        const saved = await services.updateDialogMeta(dialog, { ...s().form });
        patchInfo(key, (info) => ({
          ...saved,
          members: info.members,
          group_recommendations: info.group_recommendations,
          channel_stats: info.channel_stats,
          channel_recommendations: info.channel_recommendations,
          avatar_url: saved.avatar_url ?? info.avatar_url ?? null,
        }));
        const patch: Partial<Dialog> = { title: saved.title };
        if (saved.avatar_url) patch.avatarUrl = saved.avatar_url;
        services.patchDialog(key, patch);
        if (stillOpen(key)) store.update({ settingsOpen: false });
      } catch (error) {
        if (stillOpen(key)) fail(error, 'Не удалось сохранить настройки чата.');
      } finally {
        if (stillOpen(key)) store.update({ saving: false });
      }
    },

    async uploadAvatar(file) {
      const dialog = managedDialog();
      if (!dialog || s().saving) return;
      const key = dialogKey(dialog);
      store.update({ saving: true });
      try {
        const url = await services.uploadDialogAvatar(dialog.id, file);
        patchInfo(key, (info) => ({ ...info, avatar_url: url }));
        services.patchDialog(key, { avatarUrl: url });
        if (!disposed) services.setNotice('Аватар чата обновлён');
      } catch (error) {
        if (stillOpen(key)) fail(error, 'Не удалось загрузить аватар чата.');
      } finally {
        if (stillOpen(key)) store.update({ saving: false });
      }
    },

    async openLinks() {
      const dialog = managedDialog();
      if (!dialog) return;
      store.update({ linksOpen: true, menuOpen: false });
      await loadLinks(dialog);
    },
    closeLinks() {
      store.update({ linksOpen: false });
    },
    async createLink(type) {
      const dialog = managedDialog();
      if (!dialog) return;
      const key = dialogKey(dialog);
      await once(BUSY.createLink, async () => {
        try {
          const link = await services.createInviteLink(dialog.id, type);
          if (stillOpen(key)) store.update({ links: [link, ...s().links.filter((l) => l.id !== link.id)] });
          void services.copyWithLabel(link.url, 'Invite link');
        } catch (error) {
          if (stillOpen(key)) fail(error, 'Не удалось создать invite link.');
        }
      });
    },
    async deleteLink(link) {
      const dialog = managedDialog();
      if (!dialog) return;
      const key = dialogKey(dialog);
      await once(BUSY.deleteLink(link.id), async () => {
        try {
          await services.deleteInviteLink(dialog.id, link.id);
          if (stillOpen(key)) store.update({ links: s().links.filter((l) => l.id !== link.id) });
        } catch (error) {
          if (stillOpen(key)) fail(error, 'Не удалось удалить invite link.');
        }
      });
    },
    copyLink(link) {
      void services.copyWithLabel(link.url, 'Invite link');
    },

    async openRequests() {
      const dialog = managedDialog();
      if (!dialog) return;
      store.update({ requestsOpen: true, menuOpen: false });
      await loadRequests(dialog);
    },
    closeRequests() {
      store.update({ requestsOpen: false });
    },
    async answerRequest(request, action) {
      const dialog = managedDialog();
      if (!dialog) return;
      const key = dialogKey(dialog);
      // Approve and reject of one request share the mark: the first pressed is the only one sent.
      await once(BUSY.request(request.id), async () => {
        try {
          await services.answerJoinRequest(dialog.id, request.id, action);
          if (stillOpen(key)) store.update({ requests: s().requests.filter((r) => r.id !== request.id) });
        } catch (error) {
          if (stillOpen(key)) fail(error, 'Не удалось обработать заявку.');
        }
      });
    },

    openMember(member) {
      if (!canOpenMember(visibleInfo(s()), member, services.me)) return;
      store.update({ roleMember: { ...member, role: initialRole(member.role) }, memberBusy: false, banFromLinks: true });
    },
    closeMember() {
      store.update({ roleMember: null, memberBusy: false });
    },
    chooseRole(role) {
      const member = s().roleMember;
      if (member) store.update({ roleMember: { ...member, role } });
    },

    async saveRole() {
      const dialog = managedDialog();
      const member = s().roleMember;
      if (!dialog || !member || s().memberBusy) return;
      // The owner's role is never changed from here, whatever the chosen copy says.
      const listed = visibleInfo(s())?.members.find((m) => m.id === member.id);
      if (!listed || isOwner(listed)) return;
      const key = dialogKey(dialog);
      const role = initialRole(member.role);
      store.update({ memberBusy: true });
      try {
        await services.setMemberRole(dialog.id, member.id, role);
        patchInfo(key, (info) => ({
          ...info,
          members: info.members.map((m) => (m.id === member.id ? { ...m, role } : m)),
        }));
        if (stillOpen(key)) store.update({ roleMember: null });
      } catch (error) {
        if (stillOpen(key)) fail(error, 'Не удалось сохранить роль.');
      } finally {
        if (stillOpen(key)) store.update({ memberBusy: false });
      }
    },

    setBanFromLinks(ban) {
      store.update({ banFromLinks: ban });
    },

    async removeChosenMember() {
      const dialog = managedDialog();
      const member = s().roleMember;
      if (!dialog || !member || s().memberBusy) return;
      if (!services.confirm(`Удалить ${member.name} из чата?`)) return;
      const key = dialogKey(dialog);
      store.update({ memberBusy: true });
      try {
        await services.removeMember(dialog.id, member.id, s().banFromLinks);
        patchInfo(key, (info) => ({ ...info, members: info.members.filter((m) => m.id !== member.id) }));
        if (stillOpen(key)) store.update({ roleMember: null });
      } catch (error) {
        if (stillOpen(key)) fail(error, 'Не удалось удалить участника.');
      } finally {
        if (stillOpen(key)) store.update({ memberBusy: false });
      }
    },
  };
}
