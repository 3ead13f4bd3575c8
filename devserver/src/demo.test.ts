// The demo world: seeded once, and every new account lands in it with a welcome.
import { describe, expect, it } from 'vitest';
import { registerUser, api, openSocket, sendMessage, tmpId, useHarness, type WireRecord } from './testing/harness';

const h = useHarness({ demo: true });

describe('demo world', () => {
  it('welcomes a new account into the demo group and channel, and is seeded only once', async () => {
    let firstIds: string[];
    {
      const user = await registerUser(h, 'newcomer');
      const list = await api(h, 'GET', `/api/dialogs/all?user_id=${user.id}&limit=300`, { token: user.token });
      const kinds = list.body.dialogs.map((d: WireRecord) => d.kind).sort();
      expect(kinds).toEqual(['channel', 'direct', 'direct', 'direct', 'group']);
      const group = list.body.dialogs.find((d: WireRecord) => d.kind === 'group');
      // What was said before the join is not unread; the welcome is.
      expect(group.unread_count).toBe(1);
      const history = await api(h, 'GET', `/api/chats/${group.chat_id}/messages?user_id=${user.id}&limit=100`, { token: user.token });
      expect(history.body.messages.at(-1).text).toContain('newcomer');
      firstIds = list.body.dialogs.map((d: WireRecord) => d.chat_id).sort();
    }
    // A restart on the same data seeds nothing again.
    await h.restart();
    {
      const count = h.server.ctx.db.prepare("SELECT COUNT(*) AS n FROM chats WHERE kind = 'group'").get() as { n: number };
      expect(count.n).toBe(1);
      const user = await registerUser(h, 'second');
      const list = await api(h, 'GET', `/api/dialogs/all?user_id=${user.id}&limit=300`, { token: user.token });
      const shared = list.body.dialogs.filter((d: WireRecord) => d.kind !== 'direct').map((d: WireRecord) => d.chat_id);
      for (const id of shared) expect(firstIds).toContain(id);
    }
  });

  it("a newcomer sees a demo user's stories once they have answered that user's greeting", async () => {
    const user = await registerUser(h, 'answerer');
    const authors = async () =>
      (await api(h, 'GET', `/api/stories/feed?user_id=${user.id}`, { token: user.token })).body.items
        .filter((e: WireRecord) => !e.is_self)
        .map((e: WireRecord) => e.login);
    expect(await authors()).toEqual([]);
    const boris = h.server.ctx.accounts.userByLogin('boris')!;
    const socket = await openSocket(h, user.token);
    const ack = await sendMessage(socket, 'new message', {
      tmpId: tmpId(),
      from: String(user.id),
      kind: 'text',
      text: 'Привет, Борис!',
      chanel: `user:${boris.id}`,
      to: String(boris.id),
    });
    expect(ack.error).toBeUndefined();
    expect(await authors()).toEqual(['boris']);
  });
});
