// The management dialogs of a group or channel: settings, invite links, join requests, member role.
import { useRef } from 'react';
import { Copy, Trash2 } from 'lucide-react';
import type { DialogInfo, MemberRole } from '../../messaging/dialogInfo';
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import { Avatar } from '../components/Avatar';
import { IconButton } from '../components/IconButton';
import { ModalFrame } from '../components/ModalFrame';
import { CHANNEL_TITLE_TEXT, DESCRIPTION_TEXT, GROUP_TITLE_TEXT, RETRY_TEXT, SAVE_TEXT, SAVING_TEXT, roleName } from '../texts';
import { LINK_TYPES, LOADING_INFO_TEXT, inviteTypeName, inviteUsage } from './infoLabels';
import { BUSY, LOAD_FAILED_TEXT } from './infoModel';
import type { InfoModel, InfoState } from './infoTypes';
import { ROLES } from './memberRules';
import { canSaveSettings } from './panelState';
import { PictureInput } from '../components/PictureInput';

const INTRO_TEXT = 'Вводный текст';

interface DialogProps {
  model: InfoModel;
  state: InfoState;
}

export function SettingsDialog({ model, state, dialog, info }: DialogProps & { dialog: Dialog; info: DialogInfo | null }) {
  const fileInput = useRef<HTMLInputElement>(null);
  const channel = dialog.kind === 'channel';
  const form = state.form;
  const filled = state.formKey === dialogKey(dialog);
  const letterSource = form.title.trim() || dialog.title;
  const titleText = channel ? CHANNEL_TITLE_TEXT : GROUP_TITLE_TEXT;

  return (
    <ModalFrame
      title={channel ? 'Редактирование канала' : 'Редактирование группы'}
      onClose={() => model.closeSettings()}
      width={560}
      testId="info-settings"
    >
      <form
        className="info-form"
        onSubmit={(event) => {
          event.preventDefault();
          void model.saveSettings();
        }}
      >
        <button type="button" className="info-form__avatar" disabled={state.saving} onClick={() => fileInput.current?.click()}>
          <Avatar url={info?.avatar_url || dialog.avatarUrl} name={letterSource} size={64} />
          <span>
            <strong>Аватар чата</strong>
            <span className="qir-muted">Нажмите, чтобы загрузить изображение</span>
          </span>
        </button>
        <PictureInput
          ref={fileInput}
          testId="info-avatar-input"
          onPicture={(file) => {
            if (file) void model.uploadAvatar(file);
          }}
        />
        {!filled &&
          (state.loadFailed && !state.loading ? (
            <div className="info-form__failed" role="alert">
              <span>{LOAD_FAILED_TEXT}</span>
              <button type="button" className="qir-button" onClick={() => void model.load()}>
                {RETRY_TEXT}
              </button>
            </div>
          ) : (
            <p className="qir-muted">{LOADING_INFO_TEXT}</p>
          ))}
        <input
          className="qir-input"
          value={form.title}
          disabled={!filled}
          placeholder={titleText}
          aria-label={titleText}
          onChange={(event) => model.editForm({ title: event.target.value })}
        />
        <textarea
          className="qir-input info-form__area"
          value={form.description}
          disabled={!filled}
          placeholder={DESCRIPTION_TEXT}
          aria-label={DESCRIPTION_TEXT}
          onChange={(event) => model.editForm({ description: event.target.value })}
        />
        <textarea
          className="qir-input info-form__area"
          value={form.intro_text}
          disabled={!filled}
          placeholder={INTRO_TEXT}
          aria-label={INTRO_TEXT}
          onChange={(event) => model.editForm({ intro_text: event.target.value })}
        />
        <div className="info-form__flags">
          {(
            [
              ['is_public', 'Публичный доступ'],
              ['disable_copy', 'Запретить копирование'],
              ['disable_screenshots', 'Запретить скриншоты'],
              ...(channel ? [['comments_moderation_enabled', 'Модерация комментариев'] as const] : []),
            ] as const
          ).map(([name, label]) => (
            <label key={name} className="info-check">
              <input
                type="checkbox"
                checked={form[name]}
                disabled={!filled}
                onChange={(event) => model.editForm({ [name]: event.target.checked })}
              />
              <span>{label}</span>
            </label>
          ))}
        </div>
        <div className="info-form__buttons">
          <button type="button" className="qir-button" onClick={() => model.closeSettings()}>
            Отмена
          </button>
          <button type="submit" className="qir-button qir-button--primary" disabled={!canSaveSettings(state)}>
            {state.saving ? SAVING_TEXT : SAVE_TEXT}
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}

export function InviteLinksDialog({ model, state }: DialogProps) {
  return (
    <ModalFrame title="Invite links и заявки" onClose={() => model.closeLinks()} width={640} testId="info-links">
      <div className="info-link-types">
        {LINK_TYPES.map(([type, label]) => (
          <button
            key={type}
            type="button"
            className="qir-button"
            disabled={state.pending.includes(BUSY.createLink)}
            onClick={() => void model.createLink(type)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="info-list">
        {state.linksLoading ? (
          <p className="qir-muted">Загружаем invite links...</p>
        ) : state.links.length === 0 ? (
          <p className="qir-muted">Invite links пока нет.</p>
        ) : (
          <ul>
            {state.links.map((link) => (
              <li key={link.id} className="info-list__row" data-testid="invite-link">
                <span className="info-list__text">
                  <strong>{inviteTypeName(link.type)}</strong>
                  <span className="qir-muted">{inviteUsage(link)}</span>
                  <span className="info-list__url">{link.url}</span>
                </span>
                <IconButton title="Скопировать ссылку" icon={<Copy size={16} />} onClick={() => model.copyLink(link)} />
                <IconButton
                  title="Удалить ссылку"
                  danger
                  icon={<Trash2 size={16} />}
                  disabled={state.pending.includes(BUSY.deleteLink(link.id))}
                  onClick={() => void model.deleteLink(link)}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </ModalFrame>
  );
}

export function JoinRequestsDialog({ model, state }: DialogProps) {
  return (
    <ModalFrame title="Заявки на вступление" onClose={() => model.closeRequests()} width={640} testId="info-requests">
      <div className="info-list">
        {state.requestsLoading ? (
          <p className="qir-muted">Загружаем заявки...</p>
        ) : state.requests.length === 0 ? (
          <p className="qir-muted">Заявок пока нет.</p>
        ) : (
          <ul>
            {state.requests.map((request) => {
              const answering = state.pending.includes(BUSY.request(request.id));
              return (
                <li key={request.id} className="info-list__row" data-testid="join-request">
                  <span className="info-list__text">
                    <strong>{request.user_name}</strong>
                    <span className="qir-muted">
                      {request.id_new || `ID ${request.user_id}`}
                      {request.type ? ` • ${request.type}` : ''}
                    </span>
                  </span>
                  <button
                    type="button"
                    className="qir-button"
                    disabled={answering}
                    onClick={() => void model.answerRequest(request, 'approve')}
                  >
                    Одобрить
                  </button>
                  <button
                    type="button"
                    className="qir-button info-danger"
                    disabled={answering}
                    onClick={() => void model.answerRequest(request, 'reject')}
                  >
                    Отклонить
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </ModalFrame>
  );
}

export function MemberRoleDialog({ model, state, channel }: DialogProps & { channel: boolean }) {
  const member = state.roleMember;
  if (!member) return null;
  return (
    <ModalFrame title="Роль и права участника" onClose={() => model.closeMember()} width={560} testId="info-role">
      <div className="info-role">
        <div className="info-role__who">
          <strong>{member.name}</strong>
          <span className="qir-muted">{member.id_new || `ID ${member.id}`}</span>
        </div>
        <label className="info-role__select">
          <span>Роль</span>
          <select
            className="qir-input"
            value={member.role ?? 'viewer'}
            disabled={state.memberBusy}
            onChange={(event) => model.chooseRole(event.target.value as MemberRole)}
          >
            {ROLES.map((role) => (
              <option key={role} value={role}>
                {roleName(role, channel)}
              </option>
            ))}
          </select>
        </label>
        <label className="info-role__ban">
          <input
            type="checkbox"
            checked={state.banFromLinks}
            disabled={state.memberBusy}
            onChange={(event) => model.setBanFromLinks(event.target.checked)}
          />
          <span>Запретить вход по ссылке</span>
        </label>
        <div className="info-form__buttons">
          <button
            type="button"
            className="qir-button info-danger"
            disabled={state.memberBusy}
            onClick={() => void model.removeChosenMember()}
          >
            Удалить из чата
          </button>
          <button
            type="button"
            className="qir-button qir-button--primary"
            disabled={state.memberBusy}
            onClick={() => void model.saveRole()}
          >
            {state.memberBusy ? SAVING_TEXT : 'Сохранить роль'}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
