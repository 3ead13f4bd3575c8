// The demo world: seeded once, and every new account lands in it with a welcome.
import { describe, expect, it } from 'vitest';
import { registerUser, api, useHarness, type WireRecord } from './testing/harness';

const h = useHarness({ demo: true });

describe('demo world', () => {
  it('welcomes a new account into the demo group and channel, and is seeded only once', async () => {
    let firstIds: string[];
    {
      const user = await registerUser(h, 'newcomer');
      const list = await api(h, 'GET', `/api/dialogs/all?user_id=${user.id}&limit=300`, { token: user.token });
      const kinds = list.body.dialogs.map((d: WireRecord) => d.kind).sort();
      expect(kinds).toEqual(['channel', 'direct', 'group']);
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
});
