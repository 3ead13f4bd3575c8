// The profile screen's services over the workspace pane context and the profile operations.
import { updateProfileField, uploadProfileAvatar, type Profile } from '../../messaging/profile';
import { systemConfirm, type ConfirmFn } from '../components/confirm';
import type { WorkspacePaneContext } from '../workspace/paneContext';
import type { ProfileServices } from './profileModel';

const EMPTY_PROFILE: Profile = { avatar_url: '', channels: [], groups: [] };

export function profileServicesFrom(context: WorkspacePaneContext, confirm: ConfirmFn = systemConfirm): ProfileServices {
  const me = context.session.userId;
  return {
    session: context.session,
    profile: () => context.getSnapshot().profile,
    patchProfile: (patch) => context.setProfile({ ...(context.getSnapshot().profile ?? EMPTY_PROFILE), ...patch }),
    updateProfileField: (field, value) => updateProfileField(me, field, value),
    uploadProfileAvatar: (file) => uploadProfileAvatar(me, file),
    deleteAccount: (key) => context.deleteAccount(key),
    setNotice: (text) => context.setNotice(text),
    setErrorLine: (text) => context.setErrorLine(text),
    confirm,
  };
}
