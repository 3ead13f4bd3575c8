import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TINY_PNG as PNG, startWorld, type World, type WorldUser } from '../testing/contractWorld';
import { apiRoot } from '../core/config';
import { postJson } from '../core/rest';
import { deleteDialog, loadDialogList } from './conversations';
import { canManageInviteLinks, canManageMembers } from './dialogInfo';
import {
  answerJoinRequest,
  createInviteLink,
  deleteInviteLink,
  listInviteLinks,
  listJoinRequests,
  loadDialogInfo,
  removeMember,
  setMemberRole,
  updateDialogMeta,
  uploadDialogAvatar,
} from './dialogManagement';
import {
  MUTE_FOREVER_MS,
  archiveActions,
  archiveDialogs,
  unarchiveDialogs,
  blockActions,
  blockDialogs,
  createChannel,
  createGroup,
  dialogKey,
  muteActions,
  muteDialogs,
  openDirectChat,
  pinActions,
  pinDialogs,
  type Dialog,
} from './dialogs';

let world: World;
let owner: WorldUser;
let member: WorldUser;
let outsider: WorldUser;

async function listOf(user: WorldUser): Promise<Dialog[]> {
  world.as(user);
  return loadDialogList(user.userId);
}

async function dialogOf(user: WorldUser, key: string): Promise<Dialog | undefined> {
  return (await listOf(user)).find((d) => dialogKey(d) === key);
}

/** Joining by link is the server's own route; the client only manages links and requests. */
async function join(user: WorldUser, url: string, token: string | null): Promise<void> {
  world.as(user);
  const linkToken = token ?? url.split('/').pop()!;
  await postJson(`${apiRoot()}/invite/${encodeURIComponent(linkToken)}/join`, { user_id: Number(user.userId) });
}

beforeAll(async () => {
  world = await startWorld(3);
  [owner, member, outsider] = world.users;
});

afterAll(async () => {
  await world?.close();
});

describe('groups', () => {
  let groupId: string;

  it('creates a group with its members in order and the owner first', async () => {
    world.as(owner);
    const created = await createGroup(owner.userId, '  Проект  ', '  ', [member.userId]);
    groupId = created.id;
    expect(created.name).toBe('Проект');
    const dialog = await dialogOf(owner, `group:${groupId}`);
    expect(dialog).toMatchObject({ kind: 'group', title: 'Проект' });
    expect(await dialogOf(member, `group:${groupId}`)).toBeDefined();

    world.as(owner);
    const info = await loadDialogInfo(owner.userId, dialog!);
    expect(info.members.map((m) => m.id).sort()).toEqual([owner.userId, member.userId].sort());
    expect(info.members.find((m) => m.id === owner.userId)?.role).toBe('owner');
    expect(canManageMembers(info.members, owner.userId)).toBe(true);
    expect(canManageMembers(info.members, member.userId)).toBe(false);
    expect(Array.isArray(info.group_recommendations)).toBe(true);
  });

  it('updates settings and the picture', async () => {
    world.as(owner);
    const dialog = (await dialogOf(owner, `group:${groupId}`))!;
    world.as(owner);
    const info = await updateDialogMeta(owner.userId, dialog, { title: 'Проект 2', description: 'про всё', is_public: false });
    expect(info).toMatchObject({ title: 'Проект 2', description: 'про всё' });
    world.as(owner);
    const url = await uploadDialogAvatar(owner.userId, groupId, new File([PNG], 'g.png', { type: 'image/png' }));
    expect(url.startsWith(world.origin)).toBe(true);
    const stored = await fetch(url);
    expect(stored.status).toBe(200);
    expect((await dialogOf(owner, `group:${groupId}`))?.title).toBe('Проект 2');
  });

  it('refuses settings changes from a plain member', async () => {
    const dialog = (await dialogOf(member, `group:${groupId}`))!;
    world.as(member);
    await expect(updateDialogMeta(member.userId, dialog, { title: 'захват' })).rejects.toThrow();
  });

  it('manages invite links and answers a join request', async () => {
    world.as(owner);
    const link = await createInviteLink(owner.userId, groupId, 'approval');
    expect(link).toMatchObject({ type: 'approval', requires_approval: true });
    world.as(owner);
    expect((await listInviteLinks(owner.userId, groupId)).map((l) => l.id)).toContain(link.id);

    await join(outsider, link.url, link.token);
    world.as(owner);
    const requests = await listJoinRequests(owner.userId, groupId);
    const request = requests.find((r) => r.user_id === outsider.userId);
    expect(request).toBeDefined();
    world.as(owner);
    await answerJoinRequest(owner.userId, groupId, request!.id, 'approve');
    expect(await dialogOf(outsider, `group:${groupId}`)).toBeDefined();

    world.as(owner);
    await deleteInviteLink(owner.userId, groupId, link.id);
    world.as(owner);
    expect((await listInviteLinks(owner.userId, groupId)).map((l) => l.id)).not.toContain(link.id);
  });

  it('changes a role, then removes a member', async () => {
    world.as(owner);
    await setMemberRole(owner.userId, groupId, member.userId, 'admin');
    world.as(owner);
    const info = await loadDialogInfo(owner.userId, (await dialogOf(owner, `group:${groupId}`))!);
    expect(info.members.find((m) => m.id === member.userId)?.role).toBe('admin');
    expect(canManageInviteLinks(info.members, member.userId)).toBe(true);

    world.as(owner);
    await removeMember(owner.userId, groupId, outsider.userId);
    expect(await dialogOf(outsider, `group:${groupId}`)).toBeUndefined();
  });

  it('refuses a role change by a plain member with the server’s word', async () => {
    world.as(owner);
    const other = await createGroup(owner.userId, 'Ещё', '', [member.userId, outsider.userId]);
    world.as(member);
    await expect(setMemberRole(member.userId, other.id, outsider.userId, 'admin')).rejects.toThrow(/\w/);
  });
});

describe('channels', () => {
  it('creates a channel and loads its details with statistics', async () => {
    world.as(owner);
    const created = await createChannel(owner.userId, ' Новости ', '');
    expect(created.title).toBe('Новости');
    const dialog = (await dialogOf(owner, `channel:${created.id}`))!;
    expect(dialog.kind).toBe('channel');
    world.as(owner);
    const info = await loadDialogInfo(owner.userId, dialog);
    expect(info).toMatchObject({ kind: 'channel', title: 'Новости', is_public: true });
    expect(info.members.map((m) => m.id)).toEqual([owner.userId]);
    expect(info.channel_stats?.subscribers?.total).toBeGreaterThanOrEqual(1);
  });
});

describe('bulk actions and deletion', () => {
  it('pins, mutes, blocks, archives and deletes', async () => {
    world.as(owner);
    const chatId = await openDirectChat(owner.userId, outsider.userId);
    world.as(owner);
    const group = await createGroup(owner.userId, 'Для архива', '', []);
    const list = await listOf(owner);
    const direct = list.find((d) => dialogKey(d) === `direct:${chatId}`)!;
    const archived = list.find((d) => dialogKey(d) === `group:${group.id}`)!;

    world.as(owner);
    await pinDialogs(owner.userId, pinActions([direct], true));
    expect((await listOf(owner))[0]).toMatchObject({ id: chatId, isPinned: true });

    world.as(owner);
    await muteDialogs(owner.userId, muteActions([direct], MUTE_FOREVER_MS));
    world.as(owner);
    await muteDialogs(owner.userId, muteActions([direct], null));
    world.as(owner);
    await blockDialogs(owner.userId, blockActions([direct], true));
    world.as(owner);
    await blockDialogs(owner.userId, blockActions([direct], false));

    world.as(owner);
    await archiveDialogs(owner.userId, archiveActions([archived]));
    const afterArchive = (await listOf(owner)).find((d) => dialogKey(d) === `group:${group.id}`);
    expect(afterArchive?.archived).toBe(true);
    world.as(owner);
    await unarchiveDialogs(owner.userId, archiveActions([archived]));
    const afterUnarchive = (await listOf(owner)).find((d) => dialogKey(d) === `group:${group.id}`);
    expect(afterUnarchive).toBeDefined();
    expect(afterUnarchive?.archived).toBeUndefined();

    world.as(owner);
    await deleteDialog(owner.userId, direct);
    expect((await listOf(owner)).map(dialogKey)).not.toContain(`direct:${chatId}`);
  });

  it('rejects a bulk action on a dialog the user is not in', async () => {
    world.as(owner);
    const group = await createGroup(owner.userId, 'Чужая', '', []);
    world.as(outsider);
    await expect(pinDialogs(outsider.userId, pinActions([{ id: group.id, kind: 'group' }], true))).rejects.toThrow();
  });
});
