// Rules over the panel's state: which information may be shown for the open dialog, and the settings
// form (its empty values, its filling from the information, whether it may be saved).
import { completeMetaFields, type DialogInfo } from '../../messaging/dialogInfo';
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import type { InfoState, SettingsForm } from './infoTypes';

export const EMPTY_FORM: SettingsForm = completeMetaFields({});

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
  return { ...completeMetaFields(info), title: info.title || dialog.title };
}

/** Whether the settings dialog's save button may be pressed. */
export function canSaveSettings(state: InfoState): boolean {
  return !state.saving && !!state.dialog && state.formKey === dialogKey(state.dialog) && state.form.title.trim() !== '';
}
