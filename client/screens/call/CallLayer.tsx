// The workspace's call slot: creates the call engine for the signed-in user when the workspace comes
// up, offers "can call" and "start a call" to the panes through the context's calls slot, renders the
// call window, and ends the engine (and any ringing or running call) when the workspace goes.
import { useEffect } from 'react';
import { createCallEngine, type CallEngine, type CallServices } from '../../calls/callEngine';
import { browserCallServices } from '../../calls/platform';
import type { Dialog } from '../../messaging/records';
import { failureText } from '../failureText';
import { useSnapshot, useViewModel } from '../viewModel';
import type { CallsSlot, WorkspacePaneContext } from '../workspace/paneContext';
import { CALL_FAILED_TEXT, CallWindow } from './CallWindow';

export interface CallLayerProps {
  context: WorkspacePaneContext;
  /** Platform services (tests); the window's own by default. */
  services?: CallServices;
}

/** The calls slot over an engine: only direct chats, only while no call rings or runs. */
export function callsSlot(engine: CallEngine, context: Pick<WorkspacePaneContext, 'setErrorLine'>): CallsSlot {
  return {
    canCall: (dialog: Dialog) => dialog.kind === 'direct' && engine.canCall(),
    startCall(dialog: Dialog, video: boolean) {
      engine.startDirectCall(dialog, video ? 'video' : 'audio').then(
        () => {
          // A refused device leaves no call window open: the error line tells why nothing happened.
          const state = engine.getSnapshot();
          if (!state.incoming && !state.active && state.error) context.setErrorLine(failureText(state.error, CALL_FAILED_TEXT));
        },
        (failure) => context.setErrorLine(failureText(failure, CALL_FAILED_TEXT)),
      );
    },
  };
}

export function CallLayer({ context, services }: CallLayerProps) {
  const engine = useViewModel(() =>
    createCallEngine({
      userId: context.session.userId,
      dialogs: () => context.getSnapshot().dialogs,
      services: services ?? browserCallServices(),
    }),
  );
  const state = useSnapshot(engine);
  const busy = state.incoming !== null || state.active !== null;

  // A new slot object whenever the engine becomes busy or free, so the panes' buttons re-render.
  useEffect(() => context.plugCalls(callsSlot(engine, context)), [engine, context, busy]);

  return <CallWindow engine={engine} />;
}
