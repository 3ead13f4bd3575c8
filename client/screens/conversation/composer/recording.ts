// Voice notes: the microphone is asked for on the first press, the recorder runs until the next press
// (or until the user leaves the dialog), and what it recorded is uploaded as an audio draft of the
// dialog it was recorded in. The microphone is let go of as soon as the recorder ends.
import type { Dialog } from '../../../messaging/records';
import { failureText } from '../../failureText';
import type { Store } from '../../store';
import type { ComposerServices, ComposerState, MediaFacility, RecorderLike } from './composerTypes';

export const VOICE_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'];

export const NO_MICROPHONE_TEXT = 'Микрофон в этой сборке недоступен.';
export const MICROPHONE_FAILED_TEXT = 'Не удалось получить доступ к микрофону.';
export const RECORDING_FAILED_TEXT = 'Не удалось записать голосовое.';
export const VOICE_BUILD_FAILED_TEXT = 'Не удалось подготовить голосовое.';

export interface VoiceRecording {
  /** Asks for the microphone and starts recording a note for the target dialog. */
  start(target: Dialog | null): Promise<void>;
  /** Ends the running recording; its note is then uploaded. */
  stop(): void;
  /** Ends the recorder and the microphone; nothing recorded is uploaded. */
  dispose(): void;
}

export interface RecordingNeeds {
  services: Pick<ComposerServices, 'media' | 'setErrorLine'>;
  now(): number;
  /** Uploads the recorded note as an attachment of the dialog it was recorded in. */
  upload(file: File, name: string, target: Dialog | null): Promise<void>;
}

/** The first recording format the recorder supports, else null (the recorder's default). */
export function chooseVoiceType(isTypeSupported: (type: string) => boolean): string | null {
  for (const type of VOICE_TYPES) {
    try {
      if (isTypeSupported(type)) return type;
    } catch {
      // A recorder that throws on the question supports nothing we ask for.
    }
  }
  return null;
}

/** Microphone and recorder of the window, or null when the view lacks either. */
export function browserMediaFacility(): MediaFacility | null {
  const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  if (!devices?.getUserMedia || typeof MediaRecorder === 'undefined') return null;
  return {
    getMicrophone: () => devices.getUserMedia({ audio: true, video: false }),
    isTypeSupported: (type) => MediaRecorder.isTypeSupported(type),
    createRecorder: (stream, mimeType) =>
      (mimeType ? new MediaRecorder(stream, { mimeType }) : new MediaRecorder(stream)) as unknown as RecorderLike,
  };
}

export function createVoiceRecording(store: Store<ComposerState>, needs: RecordingNeeds): VoiceRecording {
  const { services } = needs;
  let recorder: RecorderLike | null = null;
  let microphone: MediaStream | null = null;
  let generation = 0;
  let disposed = false;

  function stopMicrophone() {
    for (const track of microphone?.getTracks() ?? []) {
      try {
        track.stop();
      } catch {
        // Already ended.
      }
    }
    microphone = null;
  }

  async function finish(chunks: Blob[], recorderType: string, target: Dialog | null) {
    if (chunks.length === 0 || disposed) {
      store.update({ uploading: false });
      return;
    }
    let file: File;
    try {
      const type = recorderType || 'audio/webm';
      file = new File(chunks, `voice_${needs.now()}.${type.includes('mp4') ? 'm4a' : 'webm'}`, { type });
    } catch (error) {
      services.setErrorLine(failureText(error, VOICE_BUILD_FAILED_TEXT));
      store.update({ uploading: false });
      return;
    }
    await needs.upload(file, file.name, target);
  }

  return {
    async start(target) {
      const media = services.media;
      if (!media) {
        services.setErrorLine(NO_MICROPHONE_TEXT);
        return;
      }
      services.setErrorLine('');
      const token = ++generation;
      store.update({ uploading: true });
      let stream: MediaStream | null = null;
      try {
        stream = await media.getMicrophone();
        if (token !== generation || disposed) {
          for (const track of stream.getTracks()) track.stop();
          return;
        }
        microphone = stream;
        const chunks: Blob[] = [];
        const active = media.createRecorder(
          stream,
          chooseVoiceType((type) => media.isTypeSupported(type)),
        );
        active.ondataavailable = (event) => {
          if (event.data && event.data.size > 0) chunks.push(event.data);
        };
        active.onerror = () => {
          if (recorder !== active) return;
          recorder = null;
          stopMicrophone();
          services.setErrorLine(RECORDING_FAILED_TEXT);
          store.update({ recording: false, uploading: false });
        };
        active.onstop = () => {
          if (recorder !== active) return;
          recorder = null;
          stopMicrophone();
          store.update({ recording: false });
          void finish(chunks, active.mimeType, target);
        };
        recorder = active;
        active.start();
        store.update({ recording: true, uploading: false });
      } catch (error) {
        recorder = null;
        if (stream) for (const track of stream.getTracks()) track.stop();
        microphone = null;
        if (token !== generation) return;
        store.update({ recording: false, uploading: false });
        services.setErrorLine(failureText(error, MICROPHONE_FAILED_TEXT));
      }
    },
    stop() {
      const active = recorder;
      if (!active) return;
      store.update({ uploading: true });
      try {
        active.stop();
      } catch {
        recorder = null;
        stopMicrophone();
        store.update({ recording: false, uploading: false });
        services.setErrorLine(RECORDING_FAILED_TEXT);
      }
    },
    dispose() {
      disposed = true;
      generation += 1;
      const active = recorder;
      recorder = null;
      try {
        active?.stop();
      } catch {
        // Stopping a recorder that already ended.
      }
      stopMicrophone();
    },
  };
}
