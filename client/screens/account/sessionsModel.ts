// The account's active sessions in the settings screen: the list (this window's session first) and
// ending every other session. A failed load keeps what was shown; a failed end changes nothing.
import { endOtherSessions, listSessions, type AccountSession } from '../../core/account';
import { currentSessionToken } from '../../core/sessionToken';
import { russianDateFormat } from '../../core/time';
import { failureText } from '../failureText';
import { countText, type NounForms } from '../plural';
import { createStore, type Observable } from '../store';
import { systemConfirm, type ConfirmFn } from '../components/confirm';

export const SESSIONS_TITLE = 'Активные сеансы';
export const END_OTHERS_TEXT = 'Завершить другие сеансы';
export const END_OTHERS_QUESTION = 'Завершить все сеансы, кроме этого?';
export const CURRENT_SESSION_TEXT = 'Этот сеанс';
export const UNKNOWN_DEVICE_TEXT = 'Неизвестное устройство';
export const SESSIONS_LOAD_FAILED = 'Не удалось загрузить сеансы.';
export const END_OTHERS_FAILED = 'Не удалось завершить другие сеансы.';
export const NO_OTHER_SESSIONS_TEXT = 'Других сеансов нет.';
const SESSIONS: NounForms = { one: 'сеанс', few: 'сеанса', many: 'сеансов' };

const lastUse = russianDateFormat({ day: 'numeric', month: 'long', year: 'numeric', hour: '2-digit', minute: '2-digit' });

/** The line under a session's device: when it was last used, or nothing when unknown. */
export function lastUseText(session: Pick<AccountSession, 'lastUsedAt'>): string {
  return session.lastUsedAt === null ? '' : `Последняя активность: ${lastUse().format(new Date(session.lastUsedAt))}`;
}

export function endedText(count: number): string {
  return count === 0 ? NO_OTHER_SESSIONS_TEXT : `Завершено: ${countText(count, SESSIONS)}.`;
}

export interface SessionsState {
  status: 'loading' | 'ready' | 'failed';
  sessions: AccountSession[];
  /** Ending the other sessions is under way. */
  ending: boolean;
  error: string | null;
  notice: string | null;
}

export interface SessionsServices {
  list(): Promise<AccountSession[]>;
  endOthers(): Promise<number>;
  confirm: ConfirmFn;
}

export interface SessionsModel extends Observable<SessionsState> {
  start(): void;
  dispose(): void;
  reload(): void;
  endOthers(): Promise<void>;
}

function tokenOrRefuse(): string {
  const token = currentSessionToken();
  if (!token) throw new Error('invalid_session');
  return token;
}

export const defaultSessionsServices: SessionsServices = {
  list: async () => listSessions(tokenOrRefuse()),
  endOthers: async () => endOtherSessions(tokenOrRefuse()),
  confirm: systemConfirm,
};

export function createSessionsModel(services: SessionsServices = defaultSessionsServices): SessionsModel {
  const store = createStore<SessionsState>({ status: 'loading', sessions: [], ending: false, error: null, notice: null });
  let generation = 0;
  let disposed = false;

  async function load(): Promise<void> {
    generation += 1;
    const current = generation;
    if (store.getSnapshot().status === 'failed') store.update({ status: 'loading', error: null });
    try {
      const sessions = await services.list();
      if (current === generation) store.update({ status: 'ready', sessions, error: null });
    } catch (error) {
      if (current !== generation) return;
      const shown = store.getSnapshot().status === 'ready';
      store.update({ status: shown ? 'ready' : 'failed', error: failureText(error, SESSIONS_LOAD_FAILED) });
    }
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    start: () => void load(),
    dispose() {
      disposed = true;
      generation += 1;
    },
    reload: () => void load(),
    async endOthers() {
      if (store.getSnapshot().ending || !services.confirm(END_OTHERS_QUESTION)) return;
      store.update({ ending: true, error: null, notice: null });
      try {
        const ended = await services.endOthers();
        if (disposed) return;
        store.update({
          ending: false,
          notice: endedText(ended),
          sessions: store.getSnapshot().sessions.filter((session) => session.current),
        });
        // The server's own list replaces the one shown, and a list asked for before the end is dropped.
        void load();
      } catch (error) {
        if (!disposed) store.update({ ending: false, error: failureText(error, END_OTHERS_FAILED) });
      }
    },
  };
}
