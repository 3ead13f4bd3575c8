// The workspace: side menu, dialog list pane and right pane (settings, profile, conversation or the
// hint), the dialog menu, mute sheet and new-chat dialog, the viewer and call layers, notice and
// error line. Keyboard: Esc closes the topmost layer, Ctrl+K focuses the list search, Alt+↑ / Alt+↓
// open the previous / next dialog of the visible list. A narrow window shows one column at a time: the
// list, or the right pane with a back button (Esc goes back too).
import { memo, useEffect, useRef } from 'react';
import { ArrowLeft, X } from 'lucide-react';
import type { SessionRecord } from '../../core/keyStore';
import { ProfileScreen } from '../account/ProfileScreen';
import { SettingsScreen } from '../account/SettingsScreen';
import { CallLayer } from '../call/CallLayer';
import { IconButton } from '../components/IconButton';
import { openLayerCount } from '../components/layers';
import { BACK_TEXT } from '../texts';
import { ConversationPane } from '../conversation/ConversationPane';
import { ViewerLayer } from '../viewers/ViewerLayer';
import { useSnapshot, useViewModel } from '../viewModel';
import { DialogMenu } from './DialogMenu';
import { gridColumns, shownColumns } from './layoutRules';
import { ListPane } from './ListPane';
import { MuteSheet } from './MuteSheet';
import { NewChatDialog } from './NewChatDialog';
import type { ThemeName } from './paneContext';
import type { WorkspaceServices } from './services';
import { SideMenu } from './SideMenu';
import { createWorkspaceModel, type WorkspaceModel } from './workspaceModel';
import type { WorkspaceState } from './workspaceState';
import { workspaceServices } from './workspaceServices';
import './workspace.css';

export interface WorkspaceViewProps {
  session: SessionRecord;
  onSignOut(): void;
  theme: ThemeName;
  onThemeChange(theme: ThemeName): void;
  /** For tests: services instead of the real ones. */
  services?: WorkspaceServices;
}

// Layers with stable props re-render only from their own subscriptions.
const Calls = memo(CallLayer);
const Viewers = memo(ViewerLayer);
const NewChat = memo(NewChatDialog);

interface RightPaneProps {
  model: WorkspaceModel;
  section: WorkspaceState['section'];
  openDialog: WorkspaceState['openDialog'];
  listLoading: boolean;
}

// Memoised on the few slices it depends on, so typing in the list search does not re-render the
// conversation (the panes follow the model themselves).
const RightPane = memo(function RightPane({ model, section, openDialog, listLoading }: RightPaneProps) {
  if (section === 'settings') return <SettingsScreen context={model} />;
  if (section === 'account') return <ProfileScreen context={model} />;
  if (openDialog) return <ConversationPane context={model} dialog={openDialog} />;
  if (listLoading) return null;
  return <p className="ws-hint">Выберите диалог слева.</p>;
});

/**
 * Keeps the keyboard focus in the column on screen when a narrow window switches columns: the back
 * button after the pane came up, the open dialog's row (else the search field) after going back or
 * after the window narrowed to the list, unless the focus is in the list already.
 */
function useColumnFocus(layout: string, selectedKey: string, searchRef: React.RefObject<HTMLInputElement | null>) {
  const previous = useRef(layout);
  useEffect(() => {
    const was = previous.current;
    previous.current = layout;
    if (was === layout) return;
    const active = document.activeElement as HTMLElement | null;
    if (layout === 'pane') {
      // Only rescue a focus the hidden list took with it; the pane may have placed it already.
      if (!active || active === document.body || active.closest('.ws-list')) {
        document.querySelector<HTMLButtonElement>('.ws-back__button')?.focus();
      }
    } else if (layout === 'list') {
      // A focus already in the list (its search field, a row) stays where the user put it.
      if (active && active !== document.body && active.closest('.ws-list')) return;
      const row = selectedKey ? document.querySelector<HTMLElement>(`.ws-list [data-dialog-key="${CSS.escape(selectedKey)}"]`) : null;
      if (row) row.focus();
      else searchRef.current?.focus();
    }
  }, [layout, selectedKey, searchRef]);
}

function useShortcuts(model: WorkspaceModel, searchRef: React.RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const key = event.key;
      if ((event.ctrlKey || event.metaKey) && !event.altKey && (key === 'k' || key === 'K' || key === 'л' || key === 'Л')) {
        event.preventDefault();
        model.setSection('chats');
        searchRef.current?.focus();
        searchRef.current?.select();
        return;
      }
      if (event.altKey && !event.ctrlKey && (key === 'ArrowUp' || key === 'ArrowDown')) {
        event.preventDefault();
        model.openAdjacent(key === 'ArrowUp' ? -1 : 1);
        return;
      }
      // Open menus and dialogs take Esc first (they close on it and mark it handled).
      if (key === 'Escape' && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && openLayerCount() === 0) {
        if (model.backToList()) event.preventDefault();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [model, searchRef]);
}

export function WorkspaceView(props: WorkspaceViewProps) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const model = useViewModel(() =>
    createWorkspaceModel({
      session: props.session,
      currentSession: () => propsRef.current.session,
      services: props.services ?? workspaceServices,
      theme: props.theme,
      onThemeChange: (theme) => propsRef.current.onThemeChange(theme),
      onSignOut: () => propsRef.current.onSignOut(),
    }),
  );
  const state = useSnapshot(model);
  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => model.syncTheme(props.theme), [model, props.theme]);
  useShortcuts(model, searchRef);

  const shown = shownColumns({
    narrow: state.narrow,
    column: state.column,
    section: state.section,
    hasOpenDialog: state.openDialog !== null,
  });
  const layout = !state.narrow ? 'both' : shown.pane ? 'pane' : 'list';
  useColumnFocus(layout, state.selectedKey, searchRef);

  const wallpaper = state.settings.wallpaperEnabled;
  const showError = state.errorLine !== '' && !(state.dialogs.length === 0 && state.section === 'chats');
  return (
    <div
      className="ws"
      data-screen="signed-in"
      data-layout={layout}
      style={{ gridTemplateColumns: gridColumns(state.narrow, state.listWidth) }}
    >
      <ListPane model={model} state={state} searchRef={searchRef} />
      <main className={wallpaper ? 'ws-right has-wallpaper' : 'ws-right'} data-wallpaper={wallpaper ? 'on' : 'off'}>
        {layout === 'pane' && (
          <div className="ws-back">
            <button type="button" className="ws-back__button" title={BACK_TEXT} aria-label={BACK_TEXT} onClick={() => model.backToList()}>
              <ArrowLeft size={18} aria-hidden="true" />
              <span>{BACK_TEXT}</span>
            </button>
          </div>
        )}
        <RightPane model={model} section={state.section} openDialog={state.openDialog} listLoading={state.listLoading} />
      </main>
      <SideMenu model={model} state={state} />
      <DialogMenu model={model} state={state} />
      <MuteSheet model={model} state={state} />
      <NewChat model={model.newChat} />
      <Viewers context={model} onStoryViewed={model.storyViewed} />
      <Calls context={model} />
      <div className="ws-toasts">
        {showError && (
          <div className="ws-toast ws-toast--error" role="alert">
            <span>{state.errorLine}</span>
            <IconButton title="Скрыть ошибку" icon={<X size={16} />} onClick={() => model.setErrorLine('')} />
          </div>
        )}
        {state.notice && (
          <div className="ws-toast" role="status" data-testid="notice">
            {state.notice}
          </div>
        )}
      </div>
    </div>
  );
}
