// View model of the dialog info panel and the management dialogs it opens: the dialog information
// (loaded for groups and channels, late loads dropped), the settings form, invite links, join
// requests, the member role dialog, and the secret-session actions.
import {
  canManageInviteLinks,
  canManageMembers,
  type DialogInfo,
  type DialogMember,
  type DialogMetaFields,
  type InviteLink,
  type InviteLinkType,
  type JoinRequest,
  type MemberRole,
} from '../../messaging/dialogInfo';
import { dialogKey, secretPeerId, type Dialog } from '../../messaging/dialogs';
import type { ChatMessage } from '../../messaging/messages';
import { createStore, type Observable } from '../store';
import { failureText } from './failure';

export interface SettingsForm {
  title: string;
  description: string;
  intro_text: string;
  is_public: boolean;
  comments_moderation_enabled: boolean;
  disable_copy: boolean;
  disable_screenshots: boolean;
}

export const EMPTY_FORM: SettingsForm = {
  title: '',
  description: '',
  intro_text: '',
  is_public: false,
  comments_moderation_enabled: false,
  disable_copy: false,
  disable_screenshots: false,
};

export const ROLES: readonly MemberRole[] = ['admin', 'moderator', 'editor', 'member', 'viewer'];

export interface InfoState {
  /** The open dialog. */
  dialog: Dialog | null;
  /** The information and the key of the dialog it belongs to. */
  info: DialogInfo | null;
  infoKey: string | null;
  loading: boolean;
  menuOpen: boolean;
  /** The settings form and the key of the dialog its values came from (null: not filled yet). */
  form: SettingsForm;
  formKey: string | null;
  settingsOpen: boolean;
  saving: boolean;
  linksOpen: boolean;
  linksLoading: boolean;
  links: InviteLink[];
  requestsOpen: boolean;
  requestsLoading: boolean;
  requests: JoinRequest[];
  /** The member chosen for the role dialog: a copy whose role the select changes. */
  roleMember: DialogMember | null;
  memberBusy: boolean;
}

export interface InfoServices {
  /** The signed-in user's id. */
  me: string;
  loadDialogInfo(dialog: Dialog): Promise<DialogInfo>;
  updateDialogMeta(dialog: Dialog, fields: DialogMetaFields): Promise<DialogInfo>;
  uploadDialogAvatar(dialogId: string, file: Blob): Promise<string>;
  listInviteLinks(dialogId: string): Promise<InviteLink[]>;
  createInviteLink(dialogId: string, type: InviteLinkType): Promise<InviteLink>;
  deleteInviteLink(dialogId: string, linkId: string): Promise<void>;
  listJoinRequests(dialogId: string): Promise<JoinRequest[]>;
  answerJoinRequest(dialogId: string, requestId: string, action: 'approve' | 'reject'): Promise<void>;
  setMemberRole(dialogId: string, memberId: string, role: MemberRole): Promise<void>;
  removeMember(dialogId: string, memberId: string): Promise<void>;
  ensureSecretSession(peerId: string): Promise<unknown>;
  deleteDialog(dialog: Dialog): Promise<void>;
  /** Loads the open dialog's history again. */
  reloadThread(): Promise<unknown> | unknown;
  /** Loads the dialog list again. */
  reloadList(): Promise<unknown> | unknown;
  /** Takes the dialog out of the list, and with it the selection and the thread when it was open. */
  removeDialog(key: string): void;
  patchDialog(key: string, patch: Partial<Dialog>): void;
  copyWithLabel(text: string, label: string): Promise<unknown> | unknown;
  setNotice(text: string): void;
  setErrorLine(text: string): void;
  isMuted(dialog: Dialog): boolean;
  setMuted(dialog: Dialog, muted: boolean): void;
  confirm(question: string): boolean;
}

export interface InfoModel extends Observable<InfoState> {
  /** The panel shows this dialog: a different dialog forgets the previous one's lists and loads its information. */
  setDialog(dialog: Dialog): void;
  /** Loads the information of the open group or channel again. */
  load(): Promise<void>;
  /** Nothing runs before the first setDialog; present for the view-model lifecycle. */
  start(): void;
  dispose(): void;
  toggleMenu(): void;
  closeMenu(): void;
  toggleMute(): void;
  block(): void;
  shareContact(): void;
  copyE2ee(): void;
  exportHistory(messages: readonly ChatMessage[]): void;
  openPublicLink(url: string, open: (url: string) => void): void;
  refreshSecretSession(): Promise<void>;
  deleteSecretDialog(): Promise<void>;

  openSettings(): void;
  closeSettings(): void;
  editForm(patch: Partial<SettingsForm>): void;
  saveSettings(): Promise<void>;
  uploadAvatar(file: Blob): Promise<void>;

  openLinks(): Promise<void>;
  closeLinks(): void;
  createLink(type: InviteLinkType): Promise<void>;
  deleteLink(link: InviteLink): Promise<void>;
  copyLink(link: InviteLink): void;

  openRequests(): Promise<void>;
  closeRequests(): void;
  answerRequest(request: JoinRequest, action: 'approve' | 'reject'): Promise<void>;

  openMember(member: DialogMember): void;
  closeMember(): void;
  chooseRole(role: MemberRole): void;
  saveRole(): Promise<void>;
  removeChosenMember(): Promise<void>;
}

// ---------------------------------------------------------------------------------------------------
// Rules read by the view.

function isManaged(dialog: Pick<Dialog, 'kind'> | null): boolean {
  return !!dialog && (dialog.kind === 'group' || dialog.kind === 'channel');
}

/** The information of the open dialog, or null when what is stored belongs to another dialog. */
export function visibleInfo(state: Pick<InfoState, 'dialog' | 'info' | 'infoKey'>): DialogInfo | null {
  if (!state.dialog || !isManaged(state.dialog) || state.info === null) return null;
  return state.infoKey === dialogKey(state.dialog) ? state.info : null;
}

export interface Permissions {
  manageMembers: boolean;
  manageLinks: boolean;
}

export function permissionsOf(info: DialogInfo | null, me: string): Permissions {
  if (!info) return { manageMembers: false, manageLinks: false };
  return { manageMembers: canManageMembers(info.members, me), manageLinks: canManageInviteLinks(info.members, me) };
}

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

function memberCount(info: DialogInfo | null): number {
  return info?.members.length ?? 0;
}

/** The status line under the title. */
export function statusLine(dialog: Dialog, info: DialogInfo | null, activity = ''): string {
  switch (dialog.kind) {
    case 'group':
      return `Группа • ${memberCount(info)} участников`;
    case 'channel': {
      const total = info?.channel_stats?.subscribers?.total;
      return `Канал • ${typeof total === 'number' ? total : memberCount(info)} подписчиков`;
    }
    case 'secret':
      return 'Секретный диалог';
    default:
      return activity || 'был(а) недавно';
  }
}

const KIND_NAMES: Record<Dialog['kind'], string> = {
  group: 'Группа',
  channel: 'Канал',
  secret: 'Секретный чат',
  direct: 'Диалог',
};

/** The facts block: label and value pairs. */
export function infoFacts(dialog: Pick<Dialog, 'kind'>, info: DialogInfo | null): [string, string][] {
  const facts: [string, string][] = [
    ['Тип', KIND_NAMES[dialog.kind]],
    ['Доступ', info?.is_public ? 'Публичный' : 'Приватный'],
    ['Копирование', info?.disable_copy ? 'Запрещено' : 'Разрешено'],
    ['Скриншоты', info?.disable_screenshots ? 'Запрещены' : 'Разрешены'],
  ];
  if (dialog.kind === 'channel') {
    facts.push(['Комментарии', info?.comments_moderation_enabled ? 'С модерацией' : 'Без модерации']);
  }
  return facts;
}

/** The line under a member's name: the role (else "member"), then " • " and the public number. */
export function memberLine(member: Pick<DialogMember, 'role' | 'id_new'>): string {
  const role = member.role || 'member';
  return member.id_new ? `${role} • ${member.id_new}` : role;
}

/** The role the role dialog starts at: the member's own when it is one of those offered, else viewer. */
export function initialRole(role: string | null | undefined): MemberRole {
  return (ROLES as readonly string[]).includes(role ?? '') ? (role as MemberRole) : 'viewer';
}

export function inviteTypeName(type: string): string {
  switch (type) {
    case 'approval':
      return 'С заявкой';
    case 'one_time':
      return 'Одноразовая';
    case 'limited':
      return 'С лимитом';
    default:
      return 'Постоянная';
  }
}

/** "2/5" with a limit, "1 использ." without; " • заявка" when the link needs approval. */
export function inviteUsage(link: Pick<InviteLink, 'uses_count' | 'usage_limit' | 'requires_approval'>): string {
  const usage =
    link.usage_limit !== null && link.usage_limit !== undefined ? `${link.uses_count}/${link.usage_limit}` : `${link.uses_count} использ.`;
  return link.requires_approval ? `${usage} • заявка` : usage;
}

export function formFromInfo(info: DialogInfo, dialog: Dialog): SettingsForm {
  return {
    title: info.title || dialog.title,
    description: info.description ?? '',
    intro_text: info.intro_text ?? '',
    is_public: !!info.is_public,
    comments_moderation_enabled: !!info.comments_moderation_enabled,
    disable_copy: !!info.disable_copy,
    disable_screenshots: !!info.disable_screenshots,
  };
}

/** Whether "Сохранить" of the settings dialog may be pressed. */
export function canSaveSettings(state: InfoState): boolean {
  return !state.saving && !!state.dialog && state.formKey === dialogKey(state.dialog) && state.form.title.trim() !== '';
}

// ---------------------------------------------------------------------------------------------------
// The model.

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
} satisfies Partial<InfoState>;

export function createInfoModel(services: InfoServices): InfoModel {
  const store = createStore<InfoState>({
    dialog: null,
    info: null,
    infoKey: null,
    loading: false,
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
    store.update({ loading: true });
    try {
      const info = await services.loadDialogInfo(dialog);
      if (disposed || generation !== loadGeneration) return;
      const current = s().dialog ?? dialog;
      store.update({ info, infoKey: key, form: formFromInfo(info, current), formKey: key });
    } catch (error) {
      if (disposed || generation !== loadGeneration) return;
      fail(error, 'Не удалось загрузить информацию о чате.');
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
      store.update({ dialog, form: EMPTY_FORM, formKey: null, loading: false, ...CLOSED_DIALOGS });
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
    block() {
      const dialog = s().dialog;
      if (dialog) services.setMuted(dialog, true);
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
      try {
        await services.ensureSecretSession(secretPeerId(dialog, services.me));
        await services.reloadThread();
        if (!disposed) services.setNotice('Secret-сессия обновлена');
      } catch (error) {
        fail(error, 'Не удалось обновить secret-сессию.');
      }
    },

    async deleteSecretDialog() {
      const dialog = s().dialog;
      if (!dialog || dialog.kind !== 'secret') return;
      if (!services.confirm('Удалить secret-чат у обоих пользователей?')) return;
      try {
        await services.deleteDialog(dialog);
      } catch (error) {
        fail(error, 'Не удалось удалить secret-чат.');
        return;
      }
      services.removeDialog(dialogKey(dialog));
      void services.reloadList();
      services.setNotice('Secret-чат удалён');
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
      try {
        const link = await services.createInviteLink(dialog.id, type);
        if (stillOpen(key)) store.update({ links: [link, ...s().links.filter((l) => l.id !== link.id)] });
        void services.copyWithLabel(link.url, 'Invite link');
      } catch (error) {
        if (stillOpen(key)) fail(error, 'Не удалось создать invite link.');
      }
    },
    async deleteLink(link) {
      const dialog = managedDialog();
      if (!dialog) return;
      const key = dialogKey(dialog);
      try {
        await services.deleteInviteLink(dialog.id, link.id);
        if (stillOpen(key)) store.update({ links: s().links.filter((l) => l.id !== link.id) });
      } catch (error) {
        if (stillOpen(key)) fail(error, 'Не удалось удалить invite link.');
      }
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
      try {
        await services.answerJoinRequest(dialog.id, request.id, action);
        if (stillOpen(key)) store.update({ requests: s().requests.filter((r) => r.id !== request.id) });
      } catch (error) {
        if (stillOpen(key)) fail(error, 'Не удалось обработать заявку.');
      }
    },

    openMember(member) {
      const info = visibleInfo(s());
      if (!info || member.id === String(services.me)) return;
      if (!permissionsOf(info, services.me).manageMembers) return;
      store.update({ roleMember: { ...member, role: initialRole(member.role) }, memberBusy: false });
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

    async removeChosenMember() {
      const dialog = managedDialog();
      const member = s().roleMember;
      if (!dialog || !member || s().memberBusy) return;
      if (!services.confirm(`Удалить ${member.name} из чата?`)) return;
      const key = dialogKey(dialog);
      store.update({ memberBusy: true });
      try {
        await services.removeMember(dialog.id, member.id);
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
