// The typing signal of direct dialogs: "typing" on every change that leaves some text, "stop typing"
// when the text is emptied, after a second without a change, or when the user leaves mid-typing.
import { dialogPeerId, type Dialog } from '../../../messaging/records';
import type { ComposerServices } from './composerTypes';

export const TYPING_STOP_MS = 1000;

export interface TypingSignal {
  /** The text of the open dialog changed. */
  changed(dialog: Dialog | null, text: string): void;
  /** Leaving the dialog: a peer that still sees "typing" is told it stopped. */
  end(): void;
}

export function createTypingSignal(services: Pick<ComposerServices, 'userId' | 'connection'>): TypingSignal {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let typingPeer: string | null = null;

  function target(dialog: Dialog | null): string | null {
    if (!dialog || dialog.kind !== 'direct' || !services.connection()) return null;
    const peer = dialogPeerId(dialog, services.userId);
    return peer ? peer : null;
  }

  function emit(event: 'typing' | 'stop typing', peer: string) {
    try {
      services.connection()?.emit(event, { chanel: `user:${peer}`, from: services.userId });
    } catch {
      // The typing signal is a courtesy; a failed emit changes nothing.
    }
  }

  return {
    changed(dialog, text) {
      clearTimeout(timer);
      timer = undefined;
      const peer = target(dialog);
      if (!peer) return;
      if (text.trim() === '') {
        typingPeer = null;
        emit('stop typing', peer);
        return;
      }
      typingPeer = peer;
      emit('typing', peer);
      timer = setTimeout(() => {
        timer = undefined;
        typingPeer = null;
        emit('stop typing', peer);
      }, TYPING_STOP_MS);
    },
    end() {
      if (timer !== undefined && typingPeer) emit('stop typing', typingPeer);
      clearTimeout(timer);
      timer = undefined;
      typingPeer = null;
    },
  };
}
