// For the info panel's tests only: member, information and invite link records with plain defaults,
// changed by what a test needs.
import { localDialogInfo, type DialogInfo, type DialogMember, type InviteLink, type JoinRequest } from '../../../messaging/dialogInfo';
import type { Dialog } from '../../../messaging/dialogs';

/** A member named "user<id>" without role, public number, picture or rights. */
export function makeMember(id: string, partial: Partial<DialogMember> = {}): DialogMember {
  return { id, name: `user${id}`, id_new: null, role: null, avatar_url: null, permissions: null, ...partial };
}

/** The information of a dialog as built without a request, with these fields changed. */
export function makeInfo(dialog: Dialog, partial: Partial<DialogInfo> = {}): DialogInfo {
  return { ...localDialogInfo(dialog), ...partial };
}

/** A permanent link at https://q/<id>, never used. */
export function makeLink(id: string, partial: Partial<InviteLink> = {}): InviteLink {
  return {
    id,
    url: `https://q/${id}`,
    token: null,
    type: 'permanent',
    uses_count: 0,
    usage_limit: null,
    requires_approval: false,
    discussion_ttl_sec: null,
    created_at: null,
    ...partial,
  };
}

/** A join request of user 9 ("B") without public number, token or kind. */
export function makeJoinRequest(id: string, partial: Partial<JoinRequest> = {}): JoinRequest {
  return {
    id,
    user_id: '9',
    user_name: 'B',
    avatar_url: null,
    id_new: null,
    token: null,
    type: null,
    created_at: null,
    discussion_ttl_sec: null,
    ...partial,
  };
}
