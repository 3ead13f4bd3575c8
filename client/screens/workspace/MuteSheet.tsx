// The mute choice sheet of the bulk bar.
import { Bell, BellOff, CalendarClock, Clock } from 'lucide-react';
import type { ReactNode } from 'react';
import { ModalFrame } from '../components/ModalFrame';
import type { MuteChoice } from './listActions';
import { UNMUTE_TEXT } from './listTexts';
import type { WorkspaceModel } from './workspaceModel';
import type { WorkspaceState } from './workspaceState';
import './muteSheet.css';

const ENTRIES: [MuteChoice, string, string, ReactNode][] = [
  ['hour', 'Отключить на 1 час', 'Быстро заглушить уведомления', <Clock size={20} key="h" />],
  ['days', 'Отключить на 2 дня', 'Подойдёт на выходные или поездку', <CalendarClock size={20} key="d" />],
  ['forever', 'Отключить навсегда', 'Пока не включите обратно', <BellOff size={20} key="f" />],
];

export function MuteSheet({ model, state }: { model: WorkspaceModel; state: WorkspaceState }) {
  if (!state.muteSheetOpen) return null;
  const allMuted = model.actions.summary().allMuted;
  const entries: typeof ENTRIES = allMuted
    ? [['unmute', UNMUTE_TEXT, 'Снять mute с выбранных чатов', <Bell size={20} key="u" />], ...ENTRIES]
    : ENTRIES;
  return (
    <ModalFrame title="Уведомления" onClose={model.actions.closeMuteSheet} width={460} testId="mute-sheet">
      <div className="ws-sheet">
        {entries.map(([choice, title, line, icon]) => (
          <button
            key={choice}
            type="button"
            className="ws-sheet__entry"
            disabled={state.actionBusy}
            onClick={() => void model.actions.bulkMute(choice)}
          >
            <span className="ws-sheet__icon" aria-hidden="true">
              {icon}
            </span>
            <span className="ws-sheet__text">
              <span className="ws-sheet__title">{title}</span>
              <span className="ws-sheet__line">{line}</span>
            </span>
          </button>
        ))}
      </div>
    </ModalFrame>
  );
}
