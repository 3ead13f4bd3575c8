// The new-chat dialog: find a user and open a direct or secret chat, or create a group or channel.
import { useRef } from 'react';
import { Avatar, avatarLetter } from '../components/Avatar';
import { ModalFrame } from '../components/ModalFrame';
import { CHANNEL_TITLE_TEXT, DESCRIPTION_TEXT, GROUP_TITLE_TEXT, SECRET_CHAT_TEXT } from '../texts';
import { useSnapshot } from '../viewModel';
import { NEW_CHAT_TEXT, OPEN_CHAT_TEXT } from './listTexts';
import { createButtonText, resultStatus, type NewChatModel } from './newChatModel';
import './newChat.css';
import { PictureInput } from '../components/PictureInput';
import { SearchField } from '../components/SearchField';

const TITLES = { direct: NEW_CHAT_TEXT, group: 'Новая группа', channel: 'Новый канал' } as const;
const USER_SEARCH_TEXT = 'Поиск пользователей';

export function NewChatDialog({ model }: { model: NewChatModel }) {
  const state = useSnapshot(model);
  const fileInput = useRef<HTMLInputElement>(null);
  if (!state.kind) return null;
  const kind = state.kind;
  const group = kind === 'group';
  const makes = kind !== 'direct';
  const searches = kind !== 'channel';
  const fallbackLetter = group ? 'Г' : 'К';
  const letter = avatarLetter(state.name, fallbackLetter);
  const pictureTitle = group ? 'Аватар группы' : 'Аватар канала';

  return (
    <ModalFrame title={TITLES[kind]} onClose={() => model.close()} width={520} testId="new-chat">
      <div className="ws-new">
        {makes && (
          <>
            <div className="ws-new__picture">
              <button
                type="button"
                className="ws-new__avatar"
                title={pictureTitle}
                aria-label={group ? 'Выбрать аватар группы' : 'Выбрать аватар канала'}
                onClick={() => fileInput.current?.click()}
              >
                {state.pictureUrl ? <img src={state.pictureUrl} alt="" /> : <span>{state.name.trim() ? letter : fallbackLetter}</span>}
              </button>
              <div className="ws-new__picture-text">
                <div className="ws-new__picture-title">{pictureTitle}</div>
                <div className="ws-new__hint">Нажмите, чтобы выбрать изображение ещё до создания чата.</div>
                {state.pictureName && <div className="ws-new__file">{state.pictureName}</div>}
              </div>
              <PictureInput ref={fileInput} testId="new-chat-picture" onPicture={(file) => model.choosePicture(file)} />
            </div>
            <input
              className="ws-field"
              placeholder={group ? GROUP_TITLE_TEXT : CHANNEL_TITLE_TEXT}
              aria-label={group ? GROUP_TITLE_TEXT : CHANNEL_TITLE_TEXT}
              value={state.name}
              onChange={(event) => model.setName(event.target.value)}
            />
            <textarea
              className="ws-field ws-field--area"
              placeholder={DESCRIPTION_TEXT}
              aria-label={DESCRIPTION_TEXT}
              value={state.description}
              onChange={(event) => model.setDescription(event.target.value)}
            />
          </>
        )}
        {searches && (
          <>
            <SearchField className="ws-field" label={USER_SEARCH_TEXT} value={state.query} onText={(text) => model.setQuery(text)} />
            <ul className="ws-new__results" aria-label="Найденные пользователи">
              {state.results.map((user) => {
                const title = user.id_new ? `${user.login} • ${user.id_new}` : user.login;
                if (group) {
                  const added = state.memberIds.includes(user.id);
                  return (
                    <li key={user.id}>
                      <button
                        type="button"
                        className={added ? 'ws-new__user is-added' : 'ws-new__user'}
                        aria-pressed={added}
                        onClick={() => model.toggleMember(user.id)}
                      >
                        <Avatar url={user.avatar_url} name={user.login} size={34} />
                        <span className="ws-new__user-name">{title}</span>
                        <span className="ws-new__toggle">{added ? 'Добавлен' : 'Добавить'}</span>
                      </button>
                    </li>
                  );
                }
                return (
                  <li key={user.id} className="ws-new__user">
                    <Avatar url={user.avatar_url} name={user.login} size={34} />
                    <span className="ws-new__user-text">
                      <span className="ws-new__user-name">{title}</span>
                      <span className="ws-new__status">{resultStatus(user)}</span>
                    </span>
                    <span className="ws-new__buttons">
                      <button type="button" className="ws-button" disabled={state.opening} onClick={() => void model.openDirect(user.id)}>
                        {user.has_private_chat ? OPEN_CHAT_TEXT : 'Создать чат'}
                      </button>
                      <button type="button" className="ws-button" disabled={state.opening} onClick={() => void model.openSecret(user.id)}>
                        {user.has_secret_session ? 'Открыть secret' : SECRET_CHAT_TEXT}
                      </button>
                    </span>
                  </li>
                );
              })}
            </ul>
          </>
        )}
        {makes && (
          <button
            type="button"
            className="ws-button ws-button--primary ws-new__create"
            disabled={!model.canCreate()}
            onClick={() => void model.create()}
          >
            {createButtonText(state)}
          </button>
        )}
      </div>
    </ModalFrame>
  );
}
