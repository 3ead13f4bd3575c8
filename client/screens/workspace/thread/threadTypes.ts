// What panes see of the open thread's live part: its state and the one change they make through it.
// The workspace creates the thread module (./openThread) and hands this view through the pane context.
import type { ChatMessage } from '../../../messaging/records';
import type { Observable } from '../../store';

export interface OpenThreadState {
  /** Key (kind:id) of the open dialog the thread follows; null when none is open. */
  dialogKey: string | null;
  /** The peer of the open direct dialog is typing. */
  peerTyping: boolean;
}

export interface OpenThreadView extends Observable<OpenThreadState> {
  /** Changes one message of the open dialog's thread; nothing happens when no dialog is open. */
  patchMessage(id: string, change: (message: ChatMessage) => ChatMessage): void;
}
