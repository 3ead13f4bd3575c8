// The choice of microphone, camera and speaker: the lists the call window offers, the choice kept for
// the engine's life (the workspace's), the switch of a running call to a chosen device, and what
// happens when a device is plugged in or removed.
import type { CallContext } from './callContext';
import type { DeviceLists, DeviceOption, DeviceRole } from './callTypes';
import type { InputKind, MediaSession } from './mediaSession';

/** Names of devices the view lists without a label (before the first permission), by number. */
const UNNAMED: Record<DeviceRole, string> = { microphone: 'Микрофон', camera: 'Камера', speaker: 'Динамик' };

const KIND_OF_ROLE: Record<DeviceRole, MediaDeviceKind> = {
  microphone: 'audioinput',
  camera: 'videoinput',
  speaker: 'audiooutput',
};

/**
 * The devices of each role, in the system's order. The system's "default" and "communications"
 * entries stand for another entry of the list and are left out: the default is the empty choice.
 */
export function deviceLists(list: readonly MediaDeviceInfo[]): DeviceLists {
  const of = (role: DeviceRole): DeviceOption[] => {
    const options: DeviceOption[] = [];
    for (const device of list) {
      if (device.kind !== KIND_OF_ROLE[role] || !device.deviceId) continue;
      if (device.deviceId === 'default' || device.deviceId === 'communications') continue;
      if (options.some((option) => option.id === device.deviceId)) continue;
      options.push({ id: device.deviceId, label: device.label.trim() || `${UNNAMED[role]} ${options.length + 1}` });
    }
    return options;
  };
  return { microphones: of('microphone'), cameras: of('camera'), speakers: of('speaker') };
}

const INPUT_OF_ROLE: Partial<Record<DeviceRole, InputKind>> = { microphone: 'audio', camera: 'video' };

export interface DeviceChoiceControl {
  /** Reads the lists again; a running call moves off a device that went, and back to a chosen one that returned. */
  refresh(): Promise<void>;
  choose(role: DeviceRole, id: string): Promise<void>;
}

export function createDeviceChoice(context: CallContext, session: MediaSession): DeviceChoiceControl {
  const { services, store } = context;
  let reading = 0;

  const listNow = async (): Promise<MediaDeviceInfo[] | null> => {
    const devices = services.mediaDevices();
    if (!devices?.enumerateDevices) return null;
    try {
      return (await devices.enumerateDevices()) ?? [];
    } catch {
      return null;
    }
  };

  /** The device a running call should capture `role` from now: the chosen one while plugged in, else the default. */
  const wanted = (role: DeviceRole, lists: DeviceLists): string => {
    const id = store.state().chosen[role];
    const options = role === 'microphone' ? lists.microphones : lists.cameras;
    return id && options.some((option) => option.id === id) ? id : '';
  };

  /** Moves the running call's input of `role` where it belongs after the lists changed. */
  const follow = async (role: DeviceRole, lists: DeviceLists) => {
    const kind = INPUT_OF_ROLE[role];
    if (!kind || !session.connection()) return;
    const options = role === 'microphone' ? lists.microphones : lists.cameras;
    const current = session.inputDevice(kind);
    const target = wanted(role, lists);
    const currentGone = current !== null && current !== '' && !options.some((option) => option.id === current);
    const chosenBack = target !== '' && current !== target;
    // A video call without a camera here takes up a camera that is plugged in.
    const cameraArrived = kind === 'video' && current === null && options.length > 0 && store.state().active?.kind === 'video';
    if (currentGone || chosenBack || cameraArrived) await session.switchInput(kind, target);
  };

  const refresh = async () => {
    const ticket = (reading += 1);
    const list = await listNow();
    // A later reading has the newer lists.
    if (list === null || ticket !== reading) return;
    const lists = deviceLists(list);
    store.update({ devices: lists });
    await follow('microphone', lists);
    await follow('camera', lists);
  };

  return {
    refresh,
    async choose(role, id) {
      store.update({ chosen: { ...store.state().chosen, [role]: id } });
      const kind = INPUT_OF_ROLE[role];
      // The speaker is the window's: it plays the remote sound on the chosen output.
      if (kind && session.connection()) await session.switchInput(kind, id);
    },
  };
}
