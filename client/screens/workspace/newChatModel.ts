// The new-chat dialog: user search (260 ms after the last change, late answers dropped), opening a
// direct or secret chat, creating a group (members, picture) or a channel.
import type { UserSearchResult } from '../../messaging/profile';
import { failureText } from '../failureText';
import { createStore, type Observable } from '../store';
import { CREATE_CHANNEL_TEXT, CREATE_GROUP_TEXT } from './listTexts';
import type { WorkspaceServices } from './services';

export type NewChatKind = 'direct' | 'group' | 'channel';

export const SEARCH_DELAY_MS = 260;

export interface NewChatState {
  kind: NewChatKind | null;
  name: string;
  description: string;
  pictureName: string;
  /** Local preview address of the chosen picture. */
  pictureUrl: string | null;
  query: string;
  results: UserSearchResult[];
  memberIds: string[];
  creating: boolean;
  /** A direct or secret chat is being opened. */
  opening: boolean;
}

export interface NewChatOptions {
  me: string;
  services: Pick<
    WorkspaceServices,
    'searchUsers' | 'createGroup' | 'createChannel' | 'uploadDialogAvatar' | 'createObjectUrl' | 'revokeObjectUrl'
  >;
  openDirect(userId: string): Promise<void>;
  openSecret(userId: string): Promise<void>;
  setErrorLine(text: string): void;
  /** A dialog was created: select it and reload the list. */
  created(id: string, kind: 'group' | 'channel'): Promise<void>;
}

export interface NewChatModel extends Observable<NewChatState> {
  open(kind: NewChatKind): void;
  /** Closes the dialog; `reset` (the default) clears every field and releases the preview. */
  close(reset?: boolean): void;
  setName(text: string): void;
  setDescription(text: string): void;
  setQuery(text: string): void;
  choosePicture(file: File | null): void;
  toggleMember(userId: string): void;
  openDirect(userId: string): Promise<void>;
  openSecret(userId: string): Promise<void>;
  create(): Promise<void>;
  canCreate(): boolean;
  dispose(): void;
}

const blank = (): NewChatState => ({
  kind: null,
  name: '',
  description: '',
  pictureName: '',
  pictureUrl: null,
  query: '',
  results: [],
  memberIds: [],
  creating: false,
  opening: false,
});

/** "обычный чат уже есть · секретный чат уже есть", one of them, or "Новый пользователь". */
export function resultStatus(result: UserSearchResult): string {
  const parts: string[] = [];
  if (result.has_private_chat) parts.push('обычный чат уже есть');
  if (result.has_secret_session) parts.push('секретный чат уже есть');
  return parts.length ? parts.join(' · ') : 'Новый пользователь';
}

export const GROUP_PICTURE_NOT_SAVED_TEXT = 'Группа создана, но картинка не сохранилась. Её можно задать в настройках группы.';
export const CHANNEL_PICTURE_NOT_SAVED_TEXT = 'Канал создан, но картинка не сохранилась. Её можно задать в настройках канала.';

export function createButtonText(state: Pick<NewChatState, 'kind' | 'creating' | 'memberIds'>): string {
  if (state.creating) return 'Создаём...';
  if (state.kind === 'channel') return CREATE_CHANNEL_TEXT;
  return state.memberIds.length > 0 ? `${CREATE_GROUP_TEXT} • ${state.memberIds.length}` : CREATE_GROUP_TEXT;
}

export function createNewChatModel(options: NewChatOptions): NewChatModel {
  const { services } = options;
  const store = createStore<NewChatState>(blank());
  const get = store.getSnapshot;
  let picture: File | null = null;
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  let searchGeneration = 0;
  let disposed = false;

  function cancelSearch() {
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = null;
    searchGeneration += 1;
  }

  function releasePicture() {
    const url = get().pictureUrl;
    if (url) services.revokeObjectUrl(url);
    picture = null;
  }

  function reset() {
    cancelSearch();
    releasePicture();
    store.update(blank());
  }

  const model: NewChatModel = {
    getSnapshot: get,
    subscribe: store.subscribe,

    open(kind) {
      if (get().kind !== kind) reset();
      store.update({ kind });
    },

    close(clear = true) {
      if (clear) reset();
      else {
        cancelSearch();
        store.update({ kind: null, opening: false });
      }
    },

    setName: (name) => store.update({ name }),
    setDescription: (description) => store.update({ description }),

    setQuery(query) {
      cancelSearch();
      store.update({ query });
      const trimmed = query.trim();
      if (trimmed.length < 2) {
        store.update({ results: [] });
        return;
      }
      const generation = searchGeneration;
      const search = async () => {
        searchTimer = null;
        let results: UserSearchResult[];
        try {
          results = await services.searchUsers(options.me, trimmed);
        } catch {
          results = [];
        }
        if (generation !== searchGeneration || disposed) return;
        store.update({ results });
      };
      searchTimer = setTimeout(() => void search(), SEARCH_DELAY_MS);
    },

    choosePicture(file) {
      if (!file) return;
      releasePicture();
      picture = file;
      store.update({ pictureName: file.name, pictureUrl: services.createObjectUrl(file) });
    },

    toggleMember(userId) {
      const ids = get().memberIds;
      store.update({ memberIds: ids.includes(userId) ? ids.filter((id) => id !== userId) : [...ids, userId] });
    },

    async openDirect(userId) {
      if (get().opening) return;
      store.update({ opening: true });
      try {
        await options.openDirect(userId);
      } catch (failure) {
        options.setErrorLine(failureText(failure, 'Не удалось открыть чат.'));
      } finally {
        if (!disposed) store.update({ opening: false });
      }
    },

    async openSecret(userId) {
      if (get().opening) return;
      store.update({ opening: true });
      try {
        await options.openSecret(userId);
      } catch (failure) {
        options.setErrorLine(failureText(failure, 'Не удалось открыть секретный чат.'));
      } finally {
        if (!disposed) store.update({ opening: false });
      }
    },

    canCreate: () => !get().creating && get().name.trim() !== '',

    async create() {
      const s = get();
      if (s.creating || (s.kind !== 'group' && s.kind !== 'channel')) return;
      const kind = s.kind;
      if (s.name.trim() === '') {
        options.setErrorLine(kind === 'group' ? 'Введите название группы.' : 'Введите название канала.');
        return;
      }
      store.update({ creating: true });
      let made: { id: string };
      try {
        made =
          kind === 'group'
            ? await services.createGroup(options.me, s.name, s.description, s.memberIds)
            : await services.createChannel(options.me, s.name, s.description);
      } catch (failure) {
        options.setErrorLine(failureText(failure, 'Не удалось создать чат.'));
        if (!disposed) store.update({ creating: false });
        return;
      }
      // The chat exists from here on: whatever fails next, the dialog closes on it and nothing is
      // created again. A picture that did not go is set later from the chat's settings.
      let pictureSaved = true;
      if (picture) {
        try {
          await services.uploadDialogAvatar(options.me, made.id, picture);
        } catch {
          pictureSaved = false;
        }
      }
      if (disposed) return;
      try {
        await options.created(made.id, kind);
      } catch {
        // The list shows the new chat once it loads again.
      }
      reset();
      if (!pictureSaved) options.setErrorLine(kind === 'group' ? GROUP_PICTURE_NOT_SAVED_TEXT : CHANNEL_PICTURE_NOT_SAVED_TEXT);
    },

    dispose() {
      disposed = true;
      cancelSearch();
      releasePicture();
    },
  };
  return model;
}
