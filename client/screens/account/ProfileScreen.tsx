// The profile screen: sign-in data with copy buttons, personal fields and their edit dialog, the
// picture, own stories, channels and groups, and account deletion.
import { useRef, type ReactNode } from 'react';
import { AtSign, Copy, Fingerprint, KeyRound, Pencil, Play, Trash2, X } from 'lucide-react';
import type { ProfileChatEntry, ProfileField } from '../../messaging/profile';
import type { StoryFeedEntry } from '../../messaging/stories';
import { resolveMediaUrl } from '../../core/urls';
import { Avatar } from '../components/Avatar';
import { IconButton } from '../components/IconButton';
import { ModalFrame } from '../components/ModalFrame';
import { CHANGE_TEXT, SAVE_TEXT, SAVING_TEXT } from '../texts';
import type { ConfirmFn } from '../components/confirm';
import { useSnapshot, useViewModel } from '../viewModel';
import type { WorkspacePaneContext } from '../workspace/paneContext';
import { profileServicesFrom } from './accountServices';
import {
  chatEntryLine,
  chatEntryName,
  createProfileModel,
  FIELD_TITLES,
  fieldValueText,
  profileIdText,
  profileKeyText,
  profileLetter,
  profileLoginText,
  profileTitle,
  storiesLine,
  type OwnStoryEntry,
} from './profileModel';
import './account.css';
import { PictureInput } from '../components/PictureInput';

export interface ProfileScreenProps {
  context: WorkspacePaneContext;
  /** For tests: the confirmation box. */
  confirm?: ConfirmFn;
}

const LOGIN_TITLE = 'Ваш логин';
const ID_TITLE = 'Ваш ID';
const KEY_TITLE = 'Ваш ключ';
const UPLOAD_PICTURE = 'Загрузить аватар профиля';

const FIELDS: ProfileField[] = ['first_name', 'middle_name', 'last_name', 'about', 'birthday'];

/** The user's own entry of the story feed. */
function ownStoryEntry(feed: readonly StoryFeedEntry[] | undefined, me: string): OwnStoryEntry | null {
  return feed?.find((entry) => entry.is_self || String(entry.user_id) === String(me)) ?? null;
}

function LoginRow({ icon, title, value, onCopy }: { icon: ReactNode; title: string; value: string; onCopy(): void }) {
  const shown = value || '—';
  return (
    <li className="account-row">
      <span className="account-row__icon" aria-hidden="true">
        {icon}
      </span>
      <span className="account-row__text">
        <span className="account-row__title">{title}</span>
        <span className="account-row__value account-row__value--mono">{shown}</span>
      </span>
      {shown !== '—' && <IconButton title={`Скопировать: ${title}`} icon={<Copy size={16} />} onClick={onCopy} />}
    </li>
  );
}

export function ProfileScreen({ context, confirm }: ProfileScreenProps) {
  const model = useViewModel(() => createProfileModel(profileServicesFrom(context, confirm)));
  const state = useSnapshot(model);
  const pane = useSnapshot(context);
  const session = context.session;
  const profile = pane.profile;
  const fileInput = useRef<HTMLInputElement>(null);

  const idText = profileIdText(profile, session);
  const keyText = profileKeyText(profile, session);
  const loginText = profileLoginText(profile, session);
  const busy = state.busy !== '';

  const chatList = (entries: ProfileChatEntry[], kind: 'channel' | 'group') =>
    entries.length === 0 ? (
      <p className="qir-muted">{kind === 'channel' ? 'Каналы не найдены.' : 'Группы не найдены.'}</p>
    ) : (
      <ul className="account-chats">
        {entries.map((entry) => {
          const name = chatEntryName(entry, kind);
          return (
            <li key={String(entry.id)}>
              <button type="button" className="account-chat" onClick={() => context.openDialogByKind(kind, String(entry.id))}>
                <Avatar url={resolveMediaUrl(entry.avatar_url)} name={name} size={40} />
                <span className="account-row__text">
                  <span className="account-row__title">{name}</span>
                  <span className="account-row__value">{chatEntryLine(entry, kind)}</span>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    );

  return (
    <section className="account-screen" data-testid="profile-screen" aria-label="Мой профиль">
      <header className="account-head">
        <button
          type="button"
          className="account-head__avatar"
          title={UPLOAD_PICTURE}
          aria-label={UPLOAD_PICTURE}
          disabled={busy}
          onClick={() => fileInput.current?.click()}
        >
          <Avatar url={profile?.avatar_url || null} name={profileLetter(profile, session)} size={72} />
        </button>
        <PictureInput
          ref={fileInput}
          testId="profile-avatar-input"
          onPicture={(file) => {
            if (file) void model.uploadAvatar(file);
          }}
        />
        <div>
          <h1 className="account-head__title" data-testid="profile-title">
            {profileTitle(profile, session)}
          </h1>
          <p className="account-head__line">Профиль, ключ QIR, личные данные, каналы и группы, связанные с аккаунтом.</p>
        </div>
      </header>

      {pane.profileLoading ? (
        <p className="qir-muted account-loading">Загружаем профиль...</p>
      ) : (
        <>
          <section className="account-section" aria-labelledby="profile-login-heading">
            <h2 id="profile-login-heading">Данные входа</h2>
            <div className="account-buttons">
              <button type="button" className="qir-button" disabled={!idText} onClick={() => void context.copyWithLabel(idText, ID_TITLE)}>
                Скопировать ID
              </button>
              <button
                type="button"
                className="qir-button"
                disabled={!keyText}
                onClick={() => void context.copyWithLabel(keyText, KEY_TITLE)}
              >
                Скопировать ключ
              </button>
            </div>
            <ul className="account-rows">
              <LoginRow
                icon={<AtSign size={18} />}
                title={LOGIN_TITLE}
                value={loginText}
                onCopy={() => void context.copyWithLabel(loginText, LOGIN_TITLE)}
              />
              <LoginRow
                icon={<Fingerprint size={18} />}
                title={ID_TITLE}
                value={idText}
                onCopy={() => void context.copyWithLabel(idText, ID_TITLE)}
              />
              <LoginRow
                icon={<KeyRound size={18} />}
                title={KEY_TITLE}
                value={keyText}
                onCopy={() => void context.copyWithLabel(keyText, KEY_TITLE)}
              />
            </ul>
          </section>

          <section className="account-section" aria-labelledby="profile-main-heading">
            <h2 id="profile-main-heading">Основное</h2>
            <ul className="account-rows">
              {FIELDS.map((field) => (
                <li key={field} className="account-row">
                  <span className="account-row__text">
                    <span className="account-row__title">{FIELD_TITLES[field]}</span>
                    <span className="account-row__value" data-testid={`profile-${field}`}>
                      {fieldValueText(profile, field)}
                    </span>
                  </span>
                  {field === 'birthday' && (profile?.birthday ?? '') !== '' && (
                    <IconButton
                      title="Очистить дату рождения"
                      icon={<X size={16} />}
                      disabled={busy}
                      onClick={() => void model.clearBirthday()}
                    />
                  )}
                  <IconButton
                    title={`${CHANGE_TEXT}: ${FIELD_TITLES[field]}`}
                    icon={<Pencil size={16} />}
                    onClick={() => model.openEdit(field)}
                  />
                </li>
              ))}
            </ul>
          </section>

          <section className="account-section" aria-labelledby="profile-stories-heading">
            <h2 id="profile-stories-heading">Истории</h2>
            <div className="account-stories">
              <button
                type="button"
                className="qir-button"
                disabled={!pane.viewers}
                onClick={() => pane.viewers?.openStories(session.userId, 0)}
              >
                <Play size={16} aria-hidden="true" /> Моя история
              </button>
              <p className="qir-muted">{storiesLine(ownStoryEntry(pane.storyFeed, session.userId))}</p>
            </div>
          </section>

          <section className="account-section" aria-labelledby="profile-channels-heading">
            <h2 id="profile-channels-heading">Каналы</h2>
            {chatList(profile?.channels ?? [], 'channel')}
          </section>

          <section className="account-section" aria-labelledby="profile-groups-heading">
            <h2 id="profile-groups-heading">Группы</h2>
            {chatList(profile?.groups ?? [], 'group')}
          </section>

          <section className="account-section" aria-labelledby="profile-account-heading">
            <h2 id="profile-account-heading">Аккаунт</h2>
            <button
              type="button"
              className="qir-button account-danger"
              disabled={state.busy === 'delete'}
              onClick={() => void model.deleteAccount()}
            >
              <Trash2 size={16} aria-hidden="true" /> {state.busy === 'delete' ? 'Удаляем аккаунт...' : 'Удалить аккаунт'}
            </button>
          </section>
        </>
      )}

      {(pane.errorLine || pane.notice) && (
        <footer className="account-foot" aria-live="polite">
          {pane.errorLine && <p className="account-error">{pane.errorLine}</p>}
          {pane.notice && <p className="account-notice">{pane.notice}</p>}
        </footer>
      )}

      {state.editing && (
        <ModalFrame title="Редактирование профиля" onClose={() => model.closeEdit()} width={520} testId="profile-edit">
          <form
            className="account-edit"
            onSubmit={(event) => {
              event.preventDefault();
              void model.save();
            }}
          >
            <label className="account-edit__label">
              <span>{FIELD_TITLES[state.editing]}</span>
              <input
                className="qir-input"
                value={state.editValue}
                placeholder={state.editing === 'birthday' ? 'YYYY-MM-DD' : 'Введите значение'}
                onChange={(event) => model.setEditValue(event.target.value)}
              />
            </label>
            <button type="submit" className="qir-button qir-button--primary" disabled={busy}>
              {busy ? SAVING_TEXT : SAVE_TEXT}
            </button>
          </form>
        </ModalFrame>
      )}
    </section>
  );
}
