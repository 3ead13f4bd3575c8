// Microphone and camera for calls: capture settings, the camera ranking by label, acquisition with
// fallback, the probe before a call and the Russian texts of media failures.

export type CallKind = 'audio' | 'video';

/** The part of `navigator.mediaDevices` calls use. */
export interface MediaDevicesLike {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices?(): Promise<MediaDeviceInfo[]>;
}

export const AUDIO_CAPTURE: MediaTrackConstraints = {
  echoCancellation: true,
  noiseSuppression: true,
  autoGainControl: false,
  channelCount: 1,
  sampleRate: 48000,
  sampleSize: 16,
};

/** Video capture settings; `deviceId` names an exact camera when one is chosen. */
export function videoCapture(deviceId?: string): MediaTrackConstraints {
  const settings: MediaTrackConstraints = {
    width: { ideal: 960, max: 1280 },
    height: { ideal: 540, max: 720 },
    frameRate: { ideal: 20, max: 24 },
  };
  if (deviceId) settings.deviceId = { exact: deviceId };
  return settings;
}

interface LabelPattern {
  words: readonly string[];
  score: number;
}

const INFRARED: LabelPattern = {
  words: ['infrared', 'ir camera', 'ir cam', 'windows hello', 'depth', 'tof'],
  score: -100,
};
const VIRTUAL: LabelPattern = { words: ['virtual', 'obs', 'ndi', 'snap camera'], score: -20 };
const LABEL_PATTERNS: readonly LabelPattern[] = [
  INFRARED,
  VIRTUAL,
  { words: ['integrated', 'hd webcam', 'webcam', 'camera', 'cam'], score: 20 },
  { words: ['usb', 'logitech', 'brio', 'c920', 'c922', 'streamcam'], score: 30 },
  { words: ['rgb', 'color', 'full hd', 'fhd'], score: 15 },
];

function matches(label: string, pattern: LabelPattern): boolean {
  const lower = label.toLowerCase();
  return pattern.words.some((word) => lower.includes(word));
}

export function isInfraredLabel(label: string): boolean {
  return matches(label, INFRARED);
}

export function isVirtualLabel(label: string): boolean {
  return matches(label, VIRTUAL);
}

/** The sum of the scores of the label patterns a camera label matches. */
export function cameraScore(label: string): number {
  return LABEL_PATTERNS.reduce((sum, pattern) => (matches(label, pattern) ? sum + pattern.score : sum), 0);
}

/**
 * The cameras in the order to try them, or null when the device list cannot be read or has no
 * camera. Without labels (before the first permission) the system order stands; otherwise infrared
 * and depth cameras are dropped unless nothing else is left, and the rest go highest score first.
 */
export async function rankCameras(devices: MediaDevicesLike): Promise<MediaDeviceInfo[] | null> {
  let list: MediaDeviceInfo[];
  try {
    if (!devices.enumerateDevices) return null;
    list = await devices.enumerateDevices();
  } catch {
    return null;
  }
  const cameras = (list ?? []).filter((device) => device.kind === 'videoinput');
  if (cameras.length === 0) return null;
  if (!cameras.some((camera) => camera.label)) return cameras;
  const ordinary = cameras.filter((camera) => !isInfraredLabel(camera.label));
  const candidates = ordinary.length > 0 ? ordinary : cameras;
  // Array.prototype.sort is stable: equal scores keep the system order.
  return [...candidates].sort((a, b) => cameraScore(b.label) - cameraScore(a.label));
}

export function stopStream(stream: MediaStream | null | undefined): void {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // a track that cannot be stopped is already gone
    }
  }
}

/** The devices chosen for a call's capture; an absent id means the system's default. */
export interface CaptureChoice {
  microphone?: string;
  camera?: string;
}

/** Audio capture settings, from an exact microphone when one is chosen. */
export function audioCapture(deviceId?: string): MediaTrackConstraints {
  return deviceId ? { ...AUDIO_CAPTURE, deviceId: { exact: deviceId } } : AUDIO_CAPTURE;
}

/** The devices the view lists now, or null when the list cannot be read. */
async function listDevices(devices: MediaDevicesLike): Promise<MediaDeviceInfo[] | null> {
  try {
    return devices.enumerateDevices ? ((await devices.enumerateDevices()) ?? []) : null;
  } catch {
    return null;
  }
}

/**
 * The chosen device's id while it is plugged in; a device that went (or a list that cannot be read)
 * leaves the choice to the system rather than failing the call.
 */
function present(list: MediaDeviceInfo[] | null, kind: MediaDeviceKind, id: string | undefined): string | undefined {
  if (!id || !list) return undefined;
  return list.some((device) => device.kind === kind && device.deviceId === id) ? id : undefined;
}

/**
 * Microphone (and for a video call the camera) with the capture settings. A video call tries the
 * chosen camera first, then the ranked cameras one by one, skipping any whose stream turns out to come
 * from an infrared, depth or virtual camera (a camera the user chose is taken as it is), and finally
 * asks without a camera choice; that last answer or failure stands.
 */
export async function acquireMedia(devices: MediaDevicesLike, kind: CallKind, choice: CaptureChoice = {}): Promise<MediaStream> {
  const list = choice.microphone || choice.camera ? await listDevices(devices) : null;
  const audio = audioCapture(present(list, 'audioinput', choice.microphone));
  if (kind === 'audio') return devices.getUserMedia({ audio, video: false });
  const chosen = present(list, 'videoinput', choice.camera);
  const ranked = (await rankCameras(devices)) ?? [];
  const order = chosen ? [chosen, ...ranked.map((c) => c.deviceId).filter((id) => id !== chosen)] : ranked.map((c) => c.deviceId);
  for (const cameraId of order) {
    let stream: MediaStream;
    try {
      stream = await devices.getUserMedia({ audio, video: videoCapture(cameraId) });
    } catch {
      continue;
    }
    const label = stream.getVideoTracks()[0]?.label || ranked.find((c) => c.deviceId === cameraId)?.label || '';
    if (cameraId !== chosen && (isInfraredLabel(label) || isVirtualLabel(label))) {
      stopStream(stream);
      continue;
    }
    return stream;
  }
  return devices.getUserMedia({ audio, video: videoCapture() });
}

/**
 * The media of a call of `kind`. A video call where no camera can be opened goes on with the
 * microphone alone (a stream without a video track); when the microphone fails too, the video
 * call's own failure stands.
 */
export async function acquireCallMedia(devices: MediaDevicesLike, kind: CallKind, choice: CaptureChoice = {}): Promise<MediaStream> {
  try {
    return await acquireMedia(devices, kind, choice);
  } catch (failure) {
    if (kind !== 'video') throw failure;
    try {
      return await acquireMedia(devices, 'audio', choice);
    } catch {
      throw failure;
    }
  }
}

export const NO_MEDIA_DEVICES_TEXT = 'В этом окружении WebView нет доступа к mediaDevices/getUserMedia.';

interface ErrorRow {
  words: readonly string[];
  video: string;
  audio: string;
}

const ERROR_ROWS: readonly ErrorRow[] = [
  {
    words: ['notallowed', 'permission', 'denied'],
    video: 'Нет доступа к камере или микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
    audio: 'Нет доступа к микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
  },
  {
    words: ['notfound', 'devices not found'],
    video: 'Камера или микрофон не найдены на этом компьютере.',
    audio: 'Микрофон не найден на этом компьютере.',
  },
  {
    words: ['notreadable', 'trackstart'],
    video: 'Камера или микрофон заняты другим приложением.',
    audio: 'Микрофон занят другим приложением.',
  },
];

const OTHER_FAILURE = {
  video: 'Не удалось включить камеру и микрофон для видеозвонка.',
  audio: 'Не удалось включить микрофон для звонка.',
};

function failureWords(failure: unknown): string {
  if (failure && typeof failure === 'object') {
    const { message, name } = failure as { message?: unknown; name?: unknown };
    // A DOMException's message may be empty; its name ("NotAllowedError") still tells what happened.
    const parts = [message, name].filter((part) => typeof part === 'string' && part !== '');
    if (parts.length > 0) return parts.join(' ').toLowerCase();
  }
  return String(failure).toLowerCase();
}

/** The Russian text for a media failure; the rows are tested in order. */
export function mediaErrorText(failure: unknown, kind: CallKind): string {
  const words = failureWords(failure);
  const row = ERROR_ROWS.find((candidate) => candidate.words.some((word) => words.includes(word)));
  return row ? row[kind] : OTHER_FAILURE[kind];
}
