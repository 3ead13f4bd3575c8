// The choice of microphone, camera and speaker in a running call: three lists the engine fills and
// keeps for the workspace's life, and the binding of the remote sound to the chosen speaker.
import { useEffect, useId } from 'react';
import type { CallState, DeviceOption, DeviceRole } from '../../calls/callTypes';

/** The system's own choice, first in every list. */
export const DEFAULT_DEVICE_TEXT = 'Как в системе';

const ROLE_LABELS: Record<DeviceRole, string> = {
  microphone: 'Микрофон',
  camera: 'Камера',
  speaker: 'Динамик',
};

/** The title and accessible name of the button that opens the lists. */
export const DEVICES_BUTTON_TEXT = 'Выбрать устройства';

interface DevicePanelProps {
  state: Pick<CallState, 'devices' | 'chosen' | 'active'>;
  choose(role: DeviceRole, id: string): void;
}

function DeviceSelect({
  role,
  options,
  value,
  choose,
}: {
  role: DeviceRole;
  options: readonly DeviceOption[];
  value: string;
  choose(role: DeviceRole, id: string): void;
}) {
  const id = useId();
  // A chosen device that is unplugged now is shown as the system's choice, which is what is used.
  const shown = options.some((option) => option.id === value) ? value : '';
  return (
    <div className="qir-call__device">
      <label htmlFor={id}>{ROLE_LABELS[role]}</label>
      <select id={id} value={shown} onChange={(event) => choose(role, event.target.value)} data-testid={`call-device-${role}`}>
        <option value="">{DEFAULT_DEVICE_TEXT}</option>
        {options.map((option) => (
          <option key={option.id} value={option.id}>
            {option.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function DevicePanel({ state, choose }: DevicePanelProps) {
  const { devices, chosen } = state;
  const video = state.active?.kind === 'video';
  return (
    <div className="qir-call__devices" role="group" aria-label="Устройства звонка" data-testid="call-devices">
      <DeviceSelect role="microphone" options={devices.microphones} value={chosen.microphone} choose={choose} />
      {video && <DeviceSelect role="camera" options={devices.cameras} value={chosen.camera} choose={choose} />}
      {devices.speakers.length > 0 && <DeviceSelect role="speaker" options={devices.speakers} value={chosen.speaker} choose={choose} />}
    </div>
  );
}

type SinkElement = HTMLMediaElement & { setSinkId?(id: string): Promise<void> };

/**
 * Plays a media element on the chosen speaker (the default when none is chosen or the chosen one is
 * unplugged). An engine without output choice, or a refused output, leaves the sound where it is.
 */
export function useSpeaker(ref: { current: HTMLMediaElement | null }, speaker: string, speakers: readonly DeviceOption[]) {
  const sink = speakers.some((option) => option.id === speaker) ? speaker : '';
  useEffect(() => {
    const element = ref.current as SinkElement | null;
    if (!element || typeof element.setSinkId !== 'function') return;
    if ((element as { sinkId?: string }).sinkId === sink) return;
    try {
      element.setSinkId(sink).catch(() => undefined);
    } catch {
      // an output that cannot be used leaves the sound where it was
    }
  });
}
