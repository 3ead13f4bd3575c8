// The shapes the info panel's model, its rules and its views share: the panel state, the settings
// form, the services the workspace gives the model, and the model's operations.
import type {
  DialogInfo,
  DialogMember,
  DialogMetaFields,
  InviteLink,
  InviteLinkType,
  JoinRequest,
  MemberRole,
} from '../../messaging/dialogInfo';
import type { Dialog } from '../../messaging/dialogs';
import type { ChatMessage } from '../../messaging/messages';
import type { Observable } from '../store';

export interface SettingsForm {
  title: string;
  description: string;
  intro_text: string;
  is_public: boolean;
  comments_moderation_enabled: boolean;
  disable_copy: boolean;
  disable_screenshots: boolean;
}

export interface InfoState {
  /** The open dialog. */
  dialog: Dialog | null;
  /** The information and the key of the dialog it belongs to. */
  info: DialogInfo | null;
  infoKey: string | null;
  loading: boolean;
  /** The last information load of the open dialog failed (the settings dialog offers to try again). */
  loadFailed: boolean;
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
  /** A removal from the role dialog also bars the member from the chat's links (ticked by default). */
  banFromLinks: boolean;
  /** The requests running now, by the marks of infoModel's BUSY: their buttons are disabled. */
  pending: readonly string[];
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
  removeMember(dialogId: string, memberId: string, banFromLinks: boolean): Promise<void>;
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
  isBlocked(dialog: Dialog): boolean;
  /** The block mark of the dialog, after the server took the block. */
  setBlocked(dialog: Dialog, blocked: boolean): void;
  /** Blocks (or unblocks) the other user of a direct chat on the server: the same request as the list's bulk block. */
  blockDirectChat(chatId: string, block: boolean): Promise<void>;
  /** The id of the direct chat with a user (opened on the server when there is none yet). */
  directChatWith(peerId: string): Promise<string>;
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
  /** "Заблокировать" (asks first) or "Разблокировать" of a direct or secret dialog's other user, on the server. */
  toggleBlock(): Promise<void>;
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
  setBanFromLinks(ban: boolean): void;
}
