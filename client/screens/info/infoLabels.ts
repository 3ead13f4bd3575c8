// The texts the info panel builds from a dialog and its information: the status line under the title,
// the facts block, invite link kinds and their usage.
import type { DialogInfo, InviteLink, InviteLinkType } from '../../messaging/dialogInfo';
import type { Dialog } from '../../messaging/dialogs';
import { CHANNEL_TEXT, GROUP_TEXT, SECRET_CHAT_TEXT } from '../texts';
import { MEMBERS, SUBSCRIBERS, countText } from '../plural';

/** Shown while a group's or channel's information loads (the panel and its settings dialog). */
export const LOADING_INFO_TEXT = 'Загружаем информацию...';

export const KIND_NAMES: Readonly<Record<Dialog['kind'], string>> = {
  group: GROUP_TEXT,
  channel: CHANNEL_TEXT,
  secret: SECRET_CHAT_TEXT,
  direct: 'Диалог',
};

function memberCount(info: DialogInfo | null): number {
  return info?.members.length ?? 0;
}

/** The subscribers a channel's status line counts: the statistics' total, else the members listed. */
function subscriberCount(info: DialogInfo | null): number {
  const total = info?.channel_stats?.subscribers?.total;
  return typeof total === 'number' && Number.isFinite(total) ? total : memberCount(info);
}

/**
 * The heading of the member list. It counts what the status line counts; when the server lists
 * fewer subscribers of a channel than it has, it says how many are listed.
 */
export function membersHeading(dialog: Pick<Dialog, 'kind'>, info: DialogInfo | null): string {
  if (dialog.kind !== 'channel') return countText(memberCount(info), MEMBERS);
  const total = subscriberCount(info);
  const listed = memberCount(info);
  return listed === total ? countText(total, SUBSCRIBERS) : `${countText(total, SUBSCRIBERS)} • в списке ${listed}`;
}

/** The status line under the title. */
export function statusLine(dialog: Dialog, info: DialogInfo | null, activity = ''): string {
  switch (dialog.kind) {
    case 'group':
      return `${KIND_NAMES.group} • ${countText(memberCount(info), MEMBERS)}`;
    case 'channel':
      return `${KIND_NAMES.channel} • ${countText(subscriberCount(info), SUBSCRIBERS)}`;
    case 'secret':
      return 'Секретный диалог';
    default:
      return activity || 'был(а) недавно';
  }
}

/** The label of a channel's comments, in the facts block and the statistics. */
export const COMMENTS_LABEL = 'Комментарии';

/** The facts block: label and value pairs. */
export function infoFacts(dialog: Pick<Dialog, 'kind'>, info: DialogInfo | null): [string, string][] {
  const facts: [string, string][] = [
    ['Тип', KIND_NAMES[dialog.kind]],
    ['Доступ', info?.is_public ? 'Публичный' : 'Приватный'],
    ['Копирование', info?.disable_copy ? 'Запрещено' : 'Разрешено'],
    ['Скриншоты', info?.disable_screenshots ? 'Запрещены' : 'Разрешены'],
  ];
  if (dialog.kind === 'channel') {
    facts.push([COMMENTS_LABEL, info?.comments_moderation_enabled ? 'С модерацией' : 'Без модерации']);
  }
  return facts;
}

/** The kinds of invite link in the order the links dialog offers them, each with its name. */
export const LINK_TYPES: readonly (readonly [InviteLinkType, string])[] = [
  ['permanent', 'Постоянная'],
  ['one_time', 'Одноразовая'],
  ['limited', 'С лимитом'],
  ['approval', 'С заявкой'],
];

/** The name of a link's kind; an unknown kind reads as a permanent link. */
export function inviteTypeName(type: string): string {
  return (LINK_TYPES.find(([kind]) => kind === type) ?? LINK_TYPES[0])[1];
}

/** "2/5" with a limit, "1 использ." without; " • заявка" when the link needs approval. */
export function inviteUsage(link: Pick<InviteLink, 'uses_count' | 'usage_limit' | 'requires_approval'>): string {
  const usage =
    link.usage_limit !== null && link.usage_limit !== undefined ? `${link.uses_count}/${link.usage_limit}` : `${link.uses_count} использ.`;
  return link.requires_approval ? `${usage} • заявка` : usage;
}
