// The requests that show and manage a group or channel: its details, settings and picture, invite
// links, join requests, member roles and removal. The records and their normalisers are ./dialogInfo's.
import { ApiError } from '../core/apiError';
import { postJson, answerMessageError, answerErrorWordError, readJsonLenient } from '../core/rest';
import { resolveMediaUrl } from '../core/urls';
import {
  infoFromAnswer,
  localDialogInfo,
  memberEntries,
  completeMetaFields,
  normaliseChannelRecommendation,
  normaliseDialogMember,
  normaliseGroupRecommendation,
  normaliseInviteLink,
  normaliseJoinRequest,
  type ChannelStats,
  type DialogInfo,
  type DialogMetaFields,
  type InviteLink,
  type InviteLinkType,
  type JoinRequest,
  type MemberRole,
} from './dialogInfo';
import { normaliseAll } from './dialogs';
import type { Dialog } from './records';
import { apiUrl, asObject, bodyObject, getJson, idNumber, isObject, namedFile, postForm, seg, sendJson } from './wire';

/** An optional request: its parsed body on a 2xx answer, else null (failures included). */
async function optionalBody(url: string): Promise<unknown> {
  try {
    const response = await getJson(url);
    return response.ok ? await readJsonLenient(response) : null;
  } catch {
    return null;
  }
}

export async function loadDialogInfo(me: string, dialog: Dialog): Promise<DialogInfo> {
  if (dialog.kind !== 'group' && dialog.kind !== 'channel') return localDialogInfo(dialog);
  const id = seg(dialog.id);
  const isChannel = dialog.kind === 'channel';
  const mainUrl = isChannel ? apiUrl(`/channels/${id}`, { user_id: me }) : apiUrl(`/chats/${id}`);
  const [main, members, stats, recommendations] = await Promise.all([
    getJson(mainUrl),
    getJson(apiUrl(`/chats/${id}/members_full`)),
    isChannel ? optionalBody(apiUrl(`/channels/${id}/stats`, { user_id: me })) : Promise.resolve(null),
    optionalBody(apiUrl(isChannel ? `/channels/${id}/recommendations` : `/groups/${id}/recommendations`, { user_id: me })),
  ]);
  if (!main.ok) {
    throw new ApiError(`Не удалось загрузить информацию о чате (${main.status})`, { status: main.status });
  }
  const info = infoFromAnswer(dialog, await bodyObject(main), dialog.title);
  info.members = members.ok ? normaliseAll(memberEntries(await readJsonLenient(members)), normaliseDialogMember) : [];
  const recommended = asObject(recommendations).items;
  if (isChannel) {
    const statsObject = asObject(stats).stats;
    info.channel_stats = isObject(statsObject) ? (statsObject as ChannelStats) : null;
    info.channel_recommendations = normaliseAll(recommended, normaliseChannelRecommendation);
  } else {
    info.group_recommendations = normaliseAll(recommended, normaliseGroupRecommendation);
  }
  return info;
}

// ---------------------------------------------------------------------------------------------------
// Settings and picture.

export async function updateDialogMeta(me: string, dialog: Dialog, fields: DialogMetaFields): Promise<DialogInfo> {
  if (dialog.kind !== 'group' && dialog.kind !== 'channel') {
    throw new ApiError('Редактирование доступно только для групп и каналов.');
  }
  const settings = completeMetaFields(fields);
  const answer = await postJson<unknown>(apiUrl(`/chats/${seg(dialog.id)}/meta`), { user_id: idNumber(me), ...settings });
  const body = asObject(answer);
  return { ...infoFromAnswer(dialog, body, settings.title), avatar_url: resolveMediaUrl(body.avatar_url) };
}

/** Uploads a new picture for a group or channel; returns its absolute address. */
export async function uploadDialogAvatar(me: string, dialogId: string, file: Blob): Promise<string> {
  const form = new FormData();
  form.append('user_id', String(me));
  form.append('file', namedFile(file, `chat_avatar_${Date.now()}.jpg`));
  const response = await postForm(apiUrl(`/chats/${seg(dialogId)}/avatar`), form);
  if (!response.ok) throw await answerErrorWordError(response, 'dialog_avatar_http');
  const url = resolveMediaUrl((await bodyObject(response)).avatar_url);
  if (url === null) throw await answerErrorWordError(response, 'dialog_avatar_http');
  return url;
}

// ---------------------------------------------------------------------------------------------------
// Invite links and join requests.

export async function listInviteLinks(me: string, dialogId: string): Promise<InviteLink[]> {
  const response = await getJson(apiUrl(`/chats/${seg(dialogId)}/invite-links`, { user_id: me }));
  if (!response.ok) throw new ApiError(`Не удалось загрузить invite links (${response.status})`, { status: response.status });
  return normaliseAll((await bodyObject(response)).items, (raw) => normaliseInviteLink(raw));
}

export async function createInviteLink(me: string, dialogId: string, type: InviteLinkType): Promise<InviteLink> {
  const answer = await postJson<unknown>(apiUrl(`/chats/${seg(dialogId)}/invite-links`), {
    user_id: idNumber(me),
    type,
    discussion_ttl_sec: type === 'approval' ? 3600 : null,
  });
  const link = normaliseInviteLink(asObject(answer).item, type);
  // An answer without a usable link would leave the screen with an empty entry.
  if (link === null) throw new ApiError('invite_link_invalid');
  return link;
}

export async function deleteInviteLink(me: string, dialogId: string, linkId: string): Promise<void> {
  const url = apiUrl(`/chats/${seg(dialogId)}/invite-links/${seg(linkId)}`, { user_id: me });
  const response = await sendJson('DELETE', url);
  if (!response.ok) throw await answerMessageError(response);
}

export async function listJoinRequests(me: string, dialogId: string): Promise<JoinRequest[]> {
  const response = await getJson(apiUrl(`/chats/${seg(dialogId)}/join-requests`, { user_id: me }));
  if (!response.ok) throw new ApiError(`Не удалось загрузить заявки (${response.status})`, { status: response.status });
  return normaliseAll((await bodyObject(response)).items, normaliseJoinRequest);
}

export async function answerJoinRequest(me: string, dialogId: string, requestId: string, action: 'approve' | 'reject'): Promise<void> {
  await postJson(apiUrl(`/chats/${seg(dialogId)}/join-requests/${seg(requestId)}`), { user_id: idNumber(me), action });
}

// ---------------------------------------------------------------------------------------------------
// Members.

export async function setMemberRole(me: string, dialogId: string, memberId: string, role: MemberRole): Promise<void> {
  const url = apiUrl(`/chats/${seg(dialogId)}/members/${seg(memberId)}`);
  const response = await sendJson('PATCH', url, { actor_id: idNumber(me), role, permissions: {} });
  if (!response.ok) throw await answerMessageError(response);
}

/** Removes a member; unless `banFromLinks` is false, the member cannot come back through the chat's links. */
export async function removeMember(me: string, dialogId: string, memberId: string, banFromLinks = true): Promise<void> {
  await postJson(apiUrl(`/chats/${seg(dialogId)}/leave`), {
    user_id: idNumber(memberId),
    actor_id: idNumber(me),
    ban_from_links: banFromLinks,
  });
}
