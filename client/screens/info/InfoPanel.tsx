// The dialog info panel: a card over the conversation with the dialog's head, quick actions, the
// "Ещё" menu and the details; it opens the management dialogs of groups and channels.
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import {
  Bell,
  BellOff,
  Download,
  ExternalLink,
  KeyRound,
  Link2,
  Megaphone,
  MessageCircle,
  MoreHorizontal,
  Phone,
  Settings,
  ShieldCheck,
  Trash2,
  Ban,
  UserPlus,
  Users,
  Share2,
  X,
} from 'lucide-react';
import { dialogKey, type Dialog } from '../../messaging/dialogs';
import { secretPeerId } from '../../messaging/records';
import type { ChatMessage } from '../../messaging/messages';
import { Avatar } from '../components/Avatar';
import { ContextMenu, MenuItem } from '../components/ContextMenu';
import { IconButton } from '../components/IconButton';
import type { ConfirmFn } from '../components/confirm';
import { useFocusTrap } from '../components/useFocusTrap';
import { useLayer } from '../components/useLayer';
import { useSnapshot, useViewModel } from '../viewModel';
import type { WorkspacePaneContext } from '../workspace/paneContext';
import { COMMENTS_LABEL, KIND_NAMES, LOADING_INFO_TEXT, infoFacts, membersHeading, statusLine } from './infoLabels';
import { BUSY, createInfoModel } from './infoModel';
import type { InfoModel } from './infoTypes';
import { mediaCounters, type MediaCounters } from './mediaCounters';
import { canOpenMember, memberLine, permissionsOf } from './memberRules';
import { visibleInfo } from './panelState';
import { infoServicesFrom } from './infoServices';
import { InviteLinksDialog, JoinRequestsDialog, MemberRoleDialog, SettingsDialog } from './ManageDialogs';
import { EncryptionKeySection } from './EncryptionKeySection';
import './info.css';
import { MEMBERS as MEMBER_FORMS, SUBSCRIBERS as SUBSCRIBER_FORMS, countText } from '../plural';

export interface InfoPanelProps {
  dialog: Dialog;
  context: WorkspacePaneContext;
  /** The visible messages of the open thread (after the conversation's search filter). */
  messages: readonly ChatMessage[];
  /** The peer's activity ("печатает...") for a direct dialog; empty when none. */
  activity?: string;
  /** For tests: the confirmation box. */
  confirm?: ConfirmFn;
}

const COUNTER_LABELS: [keyof MediaCounters, string][] = [
  ['photos', 'Фотографии'],
  ['videos', 'Видео'],
  ['files', 'Файлы'],
  ['voices', 'Голосовые'],
  ['links', 'Ссылки'],
  ['gifs', 'GIF'],
];

const CLOSE_INFO = 'Закрыть инфо';
const MANAGE = 'Управление';
const MEMBERS = 'Участники';
const MORE = 'Ещё';
const EXPORT_HISTORY = 'Экспорт истории чата';
const RECOMMENDED_GROUPS = 'Рекомендуемые группы';
const RECOMMENDED_CHANNELS = 'Рекомендуемые каналы';

const MEMBERS_SHOWN = 12;
const RECOMMENDATIONS_SHOWN = 3;

function openInNewWindow(url: string) {
  window.open(url, '_blank', 'noopener,noreferrer');
}

interface TileProps {
  icon: ReactNode;
  label: string;
  onClick(event: MouseEvent<HTMLButtonElement>): void;
  active?: boolean;
}

function Tile({ icon, label, onClick, active }: TileProps) {
  return (
    <button
      type="button"
      className={['info-tile', active && 'is-active'].filter(Boolean).join(' ')}
      onClick={onClick}
      aria-pressed={active}
    >
      <span className="info-tile__icon">{icon}</span>
      <span className="info-tile__label">{label}</span>
    </button>
  );
}

export function InfoPanel({ dialog, context, messages, activity = '', confirm }: InfoPanelProps) {
  const model = useViewModel(() => createInfoModel(infoServicesFrom(context, confirm)));
  useEffect(() => model.setDialog(dialog), [model, dialog]);
  const state = useSnapshot(model);
  const pane = useSnapshot(context);
  const me = context.session.userId;
  const close = () => context.setTab('chat');
  useLayer(true, close);
  const card = useRef<HTMLElement>(null);
  const onCardKeyDown = useFocusTrap(true, card);

  const managed = dialog.kind === 'group' || dialog.kind === 'channel';
  // Read against the dialog given now, so nothing stored for another dialog shows even before the model follows.
  const info = visibleInfo({ ...state, dialog });
  const following = state.dialog !== null && dialogKey(state.dialog) === dialogKey(dialog);
  const loading = managed && info === null && (state.loading || !following);
  const permissions = permissionsOf(info, me);
  const muted = context.isMuted(dialog);
  const calls = pane.calls;
  const title = info?.title || dialog.title;
  const counters = mediaCounters(messages);

  const moreButton = useRef<HTMLButtonElement>(null);
  const [menuAt, setMenuAt] = useState({ x: 0, y: 0 });
  const toggleMenu = () => {
    const rect = moreButton.current?.getBoundingClientRect();
    if (rect) setMenuAt({ x: rect.left, y: rect.bottom + 6 });
    model.toggleMenu();
  };
  const choose = (run: () => void) => () => {
    model.closeMenu();
    run();
  };

  const channel = dialog.kind === 'channel';

  return (
    <>
      {/* A click outside closes the card; the keyboard has the close button and Esc. */}
      <div className="info-backdrop" aria-hidden="true" onMouseDown={close} />
      <section
        ref={card}
        className="info-card"
        role="dialog"
        aria-modal="true"
        aria-label={`Информация: ${title}`}
        tabIndex={-1}
        onKeyDown={onCardKeyDown}
        data-testid="info-panel"
      >
        <div className="info-card__close">
          <IconButton title={CLOSE_INFO} icon={<X size={18} />} onClick={close} />
        </div>
        <header className="info-head">
          <Avatar url={info?.avatar_url || dialog.avatarUrl} name={title} size={78} />
          <h2 className="info-head__title" data-testid="info-title">
            {title}
          </h2>
          <p className="info-head__status">{statusLine(dialog, info, activity)}</p>
        </header>

        <div className="info-actions">
          {!managed && <Tile icon={<MessageCircle size={20} />} label="Чат" onClick={close} />}
          <Tile icon={muted ? <BellOff size={20} /> : <Bell size={20} />} label="Звук" active={muted} onClick={() => model.toggleMute()} />
          {dialog.kind === 'direct' && calls?.canCall(dialog) && (
            <Tile icon={<Phone size={20} />} label="Звонок" onClick={() => calls.startCall(dialog, false)} />
          )}
          {dialog.kind === 'secret' && <Tile icon={<ShieldCheck size={20} />} label="E2EE" onClick={() => model.copyE2ee()} />}
          {managed && <Tile icon={<Settings size={20} />} label={MANAGE} onClick={() => model.openSettings()} />}
          {managed && (
            <Tile
              icon={channel ? <Megaphone size={20} /> : <Users size={20} />}
              label={channel ? KIND_NAMES.channel : MEMBERS}
              onClick={close}
            />
          )}
          <button
            ref={moreButton}
            type="button"
            className="info-tile"
            aria-haspopup="menu"
            aria-expanded={state.menuOpen}
            onClick={toggleMenu}
          >
            <span className="info-tile__icon">
              <MoreHorizontal size={20} />
            </span>
            <span className="info-tile__label">{MORE}</span>
          </button>
        </div>

        {state.menuOpen && (
          <ContextMenu at={menuAt} onClose={() => model.closeMenu()} label={MORE} minWidth={198} reserve={{ width: 220, height: 260 }}>
            {managed ? (
              <>
                <MenuItem icon={<Settings size={16} />} onSelect={choose(() => model.openSettings())}>
                  {MANAGE}
                </MenuItem>
                {permissions.manageLinks && (
                  <>
                    <MenuItem icon={<Link2 size={16} />} onSelect={choose(() => void model.openLinks())}>
                      Invite links
                    </MenuItem>
                    <MenuItem icon={<UserPlus size={16} />} onSelect={choose(() => void model.openRequests())}>
                      Заявки
                    </MenuItem>
                  </>
                )}
                <MenuItem icon={<Download size={16} />} onSelect={choose(() => model.exportHistory(messages as ChatMessage[]))}>
                  {EXPORT_HISTORY}
                </MenuItem>
              </>
            ) : (
              <>
                <MenuItem icon={<Share2 size={16} />} onSelect={choose(() => model.shareContact())}>
                  Поделиться контактом
                </MenuItem>
                {dialog.kind === 'secret' && (
                  <>
                    <MenuItem
                      icon={<KeyRound size={16} />}
                      disabled={state.pending.includes(BUSY.secret)}
                      onSelect={choose(() => void model.refreshSecretSession())}
                    >
                      Обновить secret-сессию
                    </MenuItem>
                    <MenuItem
                      icon={<Trash2 size={16} />}
                      danger
                      disabled={state.pending.includes(BUSY.secret)}
                      onSelect={choose(() => void model.deleteSecretDialog())}
                    >
                      Удалить secret-чат
                    </MenuItem>
                  </>
                )}
                <MenuItem icon={<Download size={16} />} onSelect={choose(() => model.exportHistory(messages as ChatMessage[]))}>
                  {EXPORT_HISTORY}
                </MenuItem>
                <MenuItem
                  icon={<Ban size={16} />}
                  danger={!context.isBlocked(dialog)}
                  disabled={state.pending.includes(BUSY.block)}
                  onSelect={choose(() => void model.toggleBlock())}
                >
                  {context.isBlocked(dialog) ? 'Разблокировать' : 'Заблокировать'}
                </MenuItem>
              </>
            )}
          </ContextMenu>
        )}

        {loading ? (
          <p className="info-loading">{LOADING_INFO_TEXT}</p>
        ) : (
          <InfoBody model={model} dialog={dialog} context={context} counters={counters} manageMembers={permissions.manageMembers} />
        )}
      </section>

      {state.settingsOpen && managed && <SettingsDialog model={model} state={state} dialog={dialog} info={info} />}
      {state.linksOpen && managed && <InviteLinksDialog model={model} state={state} />}
      {state.requestsOpen && managed && <JoinRequestsDialog model={model} state={state} />}
      {state.roleMember && managed && <MemberRoleDialog model={model} state={state} channel={dialog.kind === 'channel'} />}
    </>
  );
}

interface BodyProps {
  model: InfoModel;
  dialog: Dialog;
  context: WorkspacePaneContext;
  counters: MediaCounters;
  manageMembers: boolean;
}

function InfoBody({ model, dialog, context, counters, manageMembers }: BodyProps) {
  const state = useSnapshot(model);
  const info = visibleInfo({ ...state, dialog });
  const me = context.session.userId;
  const channel = dialog.kind === 'channel';
  const members = info?.members ?? [];
  const tiles = COUNTER_LABELS.filter(([name]) => counters[name] > 0);
  const publicUrl = info?.public_url?.trim() ?? '';
  const stats = channel ? info?.channel_stats : null;
  const description = info?.description ?? '';
  const intro = info?.intro_text ?? '';

  return (
    <div className="info-body">
      {publicUrl !== '' && (
        <button type="button" className="info-public" onClick={() => model.openPublicLink(publicUrl, openInNewWindow)}>
          <span className="info-public__caption">
            {channel ? 'ОТКРЫТЬ КАНАЛ' : dialog.kind === 'group' ? 'ОТКРЫТЬ ГРУППУ' : 'СКОПИРОВАТЬ ССЫЛКУ'}
          </span>
          <span className="info-public__url">
            <ExternalLink size={14} aria-hidden="true" /> {publicUrl}
          </span>
        </button>
      )}

      {tiles.length > 0 && (
        <div className="info-counters" data-testid="info-counters">
          {tiles.map(([name, label]) => (
            <div key={name} className="info-counter">
              <strong>{counters[name]}</strong>
              <span>{label}</span>
            </div>
          ))}
        </div>
      )}

      {description.trim() !== '' && <p className="info-text">{description}</p>}
      {intro.trim() !== '' && <p className="info-text">{intro}</p>}

      <dl className="info-facts">
        {infoFacts(dialog, info).map(([label, value]) => (
          <div key={label} className="info-fact">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>

      {dialog.kind === 'secret' && <EncryptionKeySection me={me} peerId={secretPeerId(dialog, me)} />}

      {members.length > 0 && (
        <section className="info-section" aria-label={MEMBERS}>
          <div className="info-section__head">
            <h3>{membersHeading(dialog, info)}</h3>
            {manageMembers && (
              <IconButton title="Управление участниками" icon={<Settings size={16} />} onClick={() => model.openSettings()} />
            )}
          </div>
          <ul className="info-members">
            {members.slice(0, MEMBERS_SHOWN).map((member) => {
              const content = (
                <>
                  <Avatar url={member.avatar_url} name={member.name || member.id} size={52} />
                  <span className="info-member__text">
                    <span className="info-member__name">{member.name}</span>
                    <span className="info-member__role">{memberLine(member, channel)}</span>
                  </span>
                </>
              );
              const pressable = canOpenMember(info, member, me);
              return (
                <li key={member.id}>
                  {pressable ? (
                    <button type="button" className="info-member" onClick={() => model.openMember(member)}>
                      {content}
                    </button>
                  ) : (
                    <div className="info-member">{content}</div>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}

      {info?.discussion_group_id !== null && info?.discussion_group_id !== undefined && (
        <button
          type="button"
          className="info-row-button"
          onClick={() => context.openDialogByKind('group', String(info.discussion_group_id))}
        >
          <strong>Discussion Group</strong>
          <span>{info.discussion_group_title || `${KIND_NAMES.group} ${info.discussion_group_id}`}</span>
        </button>
      )}

      {(info?.group_recommendations.length ?? 0) > 0 && (
        <section className="info-section" aria-label={RECOMMENDED_GROUPS}>
          <h3>{RECOMMENDED_GROUPS}</h3>
          {info!.group_recommendations.slice(0, RECOMMENDATIONS_SHOWN).map((entry) => (
            <button key={entry.id} type="button" className="info-row-button" onClick={() => context.openDialogByKind('group', entry.id)}>
              <strong>{entry.title}</strong>
              <span>{countText(entry.members_count ?? 0, MEMBER_FORMS)}</span>
            </button>
          ))}
        </section>
      )}

      {(info?.channel_recommendations.length ?? 0) > 0 && (
        <section className="info-section" aria-label={RECOMMENDED_CHANNELS}>
          <h3>{RECOMMENDED_CHANNELS}</h3>
          {info!.channel_recommendations.slice(0, RECOMMENDATIONS_SHOWN).map((entry) => (
            <button key={entry.id} type="button" className="info-row-button" onClick={() => context.openDialogByKind('channel', entry.id)}>
              <strong>{entry.title}</strong>
              <span>{countText(entry.members_count ?? entry.common_subscribers ?? 0, SUBSCRIBER_FORMS)}</span>
            </button>
          ))}
        </section>
      )}

      {stats && (
        <div className="info-counters" aria-label="Статистика">
          {(
            [
              ['Подписчики', stats.subscribers?.total],
              ['Посты', stats.posts?.total],
              ['Просмотры', stats.views?.total],
              [COMMENTS_LABEL, stats.comments?.total],
            ] as const
          ).map(([label, total]) => (
            <div key={label} className="info-counter">
              <strong>{total ?? 0}</strong>
              <span>{label}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
