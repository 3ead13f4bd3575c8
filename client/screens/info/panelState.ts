// Rules over the panel's state: which information may be shown for the open dialog, and the settings
// form (its empty values, its filling from the information, whether it may be saved).
import type { DialogInfo } from '../../messaging/dialogInfo';
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import type { InfoState, SettingsForm } from './infoTypes';

export const EMPTY_FORM: SettingsForm = {
  title: '',
  description: '',
  intro_text: '',
  is_public: false,
  comments_moderation_enabled: false,
  disable_copy: false,
  disable_screenshots: false,
};

/** Groups and channels have information loaded from the server and management dialogs. */
export function isManaged(dialog: Pick<Dialog, 'kind'> | null): boolean {
  return !!dialog && (dialog.kind === 'group' || dialog.kind === 'channel');
}

/** The information of the open dialog, or null when what is stored belongs to another dialog. */
export function visibleInfo(state: Pick<InfoState, 'dialog' | 'info' | 'infoKey'>): DialogInfo | null {
  if (!state.dialog || !isManaged(state.dialog) || state.info === null) return null;
  return state.infoKey === dialogKey(state.dialog) ? state.info : null;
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

/** Whether the settings dialog's save button may be pressed. */
export function canSaveSettings(state: InfoState): boolean {
  return !state.saving && !!state.dialog && state.formKey === dialogKey(state.dialog) && state.form.title.trim() !== '';
}
