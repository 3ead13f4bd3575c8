// History pages at a cursor on every history route, and read marks announced to the reader's own room.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  collect,
  openSocket,
  seedChat,
  seedTextMessage,
  seedUsers,
  settle,
  useHarness,
  type ApiAnswer,
  type TestUser,
  type WireJson,
  type WireRecord,
} from '../testing/harness';
import { openSecret, publicKeyText, secretHistory, sendSecret } from '../testing/secretFixtures';
import { messageStore } from '../store/messages';

const h = useHarness();
let ann: TestUser;
let ben: TestUser;
let cat: TestUser;

beforeAll(() => {
  [ann, ben, cat] = seedUsers(h, 'ann', 'ben', 'cat');
});

/** A history route seeded with seven messages (m0..m6), and one message of another dialog between m3 and m4. */
interface HistoryRoute {
  name: string;
  /** Seeds the dialog: the ids of m0..m6, the other dialog's message id, and a reader of pages by query. */
  prepare(): Promise<{ ids: number[]; elsewhere: number; page(query: string): Promise<ApiAnswer> }>;
}

/** Ids of a page, oldest first. */
function idsOf(answer: ApiAnswer): number[] {
  const list = (answer.body.messages ?? answer.body.items) as WireRecord[];
  return list.map((m) => Number(m.id));
}

function chatRoute(kind: 'direct' | 'group' | 'channel'): HistoryRoute {
  return {
    name: kind,
    prepare() {
      const [a, b] = seedUsers(h, `${kind}-a`, `${kind}-b`);
      const chat = seedChat(h, kind, [a, b]);
      const other = seedChat(h, 'group', [a, b]);
      const ids: number[] = [];
      let elsewhere = 0;
      for (let i = 0; i < 7; i++) {
        if (i === 4) elsewhere = seedTextMessage(h, other, a, 'в другом чате').id;
        ids.push(seedTextMessage(h, chat, i % 2 ? b : a, `m${i}`).id);
      }
      const path = kind === 'direct' ? `/api/messages?user1=${a.id}&user2=${b.id}` : `/api/chats/${chat}/messages?user_id=${a.id}`;
      return Promise.resolve({ ids, elsewhere, page: (query: string) => api(h, 'GET', `${path}&${query}`, { token: a.token }) });
    },
  };
}

const secretRoute: HistoryRoute = {
  name: 'secret',
  async prepare() {
    const [a, b, c] = seedUsers(h, 'secret-a', 'secret-b', 'secret-c');
    await openSecret(h, b, a, 'b-dev', await publicKeyText());
    const session = (await openSecret(h, a, b, 'a-dev', await publicKeyText())).body.session_id;
    const otherSession = (await openSecret(h, a, c, 'a-dev', await publicKeyText())).body.session_id;
    const ids: number[] = [];
    let elsewhere = 0;
    for (let i = 0; i < 7; i++) {
      if (i === 4) elsewhere = (await sendSecret(h, a, c, otherSession)).body.id;
      ids.push((await sendSecret(h, i % 2 ? b : a, i % 2 ? a : b, session)).body.id);
    }
    return { ids, elsewhere, page: (query: string) => secretHistory(h, a, b, query) };
  },
};

const routes: HistoryRoute[] = [chatRoute('direct'), chatRoute('group'), chatRoute('channel'), secretRoute];

describe.each(routes)('history pages: $name', (route) => {
  let ids: number[];
  let elsewhere: number;
  let page: (query: string) => Promise<ApiAnswer>;

  beforeAll(async () => {
    ({ ids, elsewhere, page } = await route.prepare());
  });

  it('answers the page each cursor names, oldest first', async () => {
    const m = (...indices: number[]) => indices.map((i) => ids[i]);
    const cases: Array<[string, () => string, number[]]> = [
      ['the newest page, as without cursors', () => 'limit=3', m(4, 5, 6)],
      ['older than m3, the limit exactly reached at the oldest', () => `before_id=${ids[3]}&limit=3`, m(0, 1, 2)],
      ['older than m2, fewer than the limit', () => `before_id=${ids[2]}&limit=3`, m(0, 1)],
      ['older than the oldest: empty', () => `before_id=${ids[0]}&limit=3`, []],
      ['older than an id past the newest', () => `before_id=999999999999&limit=3`, m(4, 5, 6)],
      ['newer than m3', () => `after_id=${ids[3]}&limit=3`, m(4, 5, 6)],
      ['newer than m1, the limit cutting the page', () => `after_id=${ids[1]}&limit=2`, m(2, 3)],
      ['newer than the newest: empty', () => `after_id=${ids[6]}&limit=3`, []],
      ['around m3, odd limit', () => `around_id=${ids[3]}&limit=3`, m(2, 3, 4)],
      ['around m3, even limit', () => `around_id=${ids[3]}&limit=4`, m(1, 2, 3, 4)],
      ['around the oldest', () => `around_id=${ids[0]}&limit=4`, m(0, 1)],
      ['around the newest', () => `around_id=${ids[6]}&limit=5`, m(4, 5, 6)],
      ['the default limit', () => `before_id=${ids[6]}`, m(0, 1, 2, 3, 4, 5)],
    ];
    for (const [name, query, expected] of cases) {
      const answer = await page(query());
      expect(answer.status, name).toBe(200);
      expect(idsOf(answer), name).toEqual(expected);
    }
  });

  it("an id of another dialog's message answers the page of its position and shows nothing of it", async () => {
    const before = await page(`before_id=${elsewhere}&limit=3`);
    expect(idsOf(before)).toEqual(idsOf(await page(`before_id=${ids[4]}&limit=3`)));
    const around = await page(`around_id=${elsewhere}&limit=2`);
    expect(idsOf(around)).toEqual([ids[3], ids[4]]);
    expect(JSON.stringify(around.body)).not.toContain('в другом чате');
  });

  it.each([
    ['a word', 'before_id=abc'],
    ['zero', 'after_id=0'],
    ['a negative id', 'around_id=-3'],
    ['a fraction', 'before_id=1.5'],
    ['two cursors', 'before_id=5&after_id=2'],
  ])('refuses %s as a cursor with 400 bad_cursor', async (_name, query) => {
    expect(await page(`${query}&limit=3`)).toEqual({ status: 400, body: { error: 'bad_cursor' } });
  });
});

describe('history pages with deleted and cleared messages', () => {
  it('a deleted message keeps its place in a page, without its text, as in the newest page', async () => {
    const chat = seedChat(h, 'group', [ann, ben]);
    const ids = ['a', 'b', 'c', 'd'].map((t) => seedTextMessage(h, chat, ann, t).id);
    messageStore(h.server.ctx.db).markMessageDeleted(ids[1], new Date().toISOString());
    const page = await api(h, 'GET', `/api/chats/${chat}/messages?user_id=${ben.id}&before_id=${ids[3]}&limit=3`, { token: ben.token });
    expect(page.body.messages.map((m: WireRecord) => [Number(m.id), m.text, m.deleted_at != null])).toEqual([
      [ids[0], 'a', false],
      [ids[1], null, true],
      [ids[2], 'c', false],
    ]);
    const newest = await api(h, 'GET', `/api/chats/${chat}/messages?user_id=${ben.id}&limit=4`, { token: ben.token });
    expect(newest.body.messages.slice(0, 3)).toEqual(page.body.messages);
  });

  it('no cursor reaches back past a cleared history', async () => {
    const chat = seedChat(h, 'direct', [ann, cat]);
    const ids = ['a', 'b', 'c', 'd'].map((t) => seedTextMessage(h, chat, ann, t).id);
    h.server.ctx.db.prepare('UPDATE chat_members SET cleared_before_id = ? WHERE chat_id = ? AND user_id = ?').run(ids[1], chat, cat.id);
    const read = (query: string) => api(h, 'GET', `/api/messages?user1=${cat.id}&user2=${ann.id}&${query}`, { token: cat.token });
    expect(idsOf(await read(`before_id=${ids[3]}&limit=10`))).toEqual([ids[2]]);
    expect(idsOf(await read(`around_id=${ids[0]}&limit=4`))).toEqual([ids[2], ids[3]]);
    expect(idsOf(await read(`after_id=${ids[0]}&limit=10`))).toEqual([ids[2], ids[3]]);
  });
});

describe('reads announced to the reader', () => {
  /** The "dialog:read" events `reader`'s and `other`'s own connections received while `action` ran. */
  async function announced(reader: TestUser, other: TestUser, action: () => Promise<ApiAnswer>): Promise<[WireJson[], WireJson[]]> {
    const mine = await openSocket(h, reader.token);
    const theirs = await openSocket(h, other.token);
    try {
      const [seenMine, seenTheirs] = [collect(mine, 'dialog:read'), collect(theirs, 'dialog:read')];
      expect((await action()).status).toBe(200);
      await settle(mine);
      await settle(theirs);
      return [seenMine, seenTheirs];
    } finally {
      mine.disconnect();
      theirs.disconnect();
    }
  }

  const markRead = (reader: TestUser, chat: number) =>
    api(h, 'POST', `/api/chats/${chat}/read`, { token: reader.token, json: { user_id: reader.id } });

  it.each(['group', 'channel', 'direct'] as const)('a %s marked read: the reader is told the position, nobody else', async (kind) => {
    const chat = seedChat(h, kind, [ann, ben]);
    const last = seedTextMessage(h, chat, ann, 'прочти').id;
    const [mine, theirs] = await announced(ben, ann, () => markRead(ben, chat));
    expect(mine).toEqual([
      {
        kind,
        id: String(chat),
        chat_id: String(chat),
        peer_id: kind === 'direct' ? String(ann.id) : null,
        last_read_message_id: String(last),
      },
    ]);
    expect(theirs).toEqual([]);
  });

  it('opening the newest page of a direct chat reads it and tells the reader once; an older page reads nothing', async () => {
    const chat = seedChat(h, 'direct', [cat, ben]);
    seedTextMessage(h, chat, cat, 'раз');
    const last = seedTextMessage(h, chat, cat, 'два').id;
    const open = (query: string) => () => api(h, 'GET', `/api/messages?user1=${ben.id}&user2=${cat.id}&${query}`, { token: ben.token });

    const [older] = await announced(ben, cat, open(`before_id=${last}&limit=10`));
    expect(older).toEqual([]);
    const [newest, peer] = await announced(ben, cat, open('limit=10'));
    expect(newest).toMatchObject([{ kind: 'direct', id: String(chat), peer_id: String(cat.id), last_read_message_id: String(last) }]);
    expect(peer).toEqual([]);
    const [again] = await announced(ben, cat, open('limit=10'));
    expect(again).toEqual([]);
  });

  it('a secret chat marked read: the reader is told the peer and the index', async () => {
    const [a, b] = seedUsers(h, 'read-a', 'read-b');
    await openSecret(h, b, a, 'b-dev', await publicKeyText());
    const session = (await openSecret(h, a, b, 'a-dev', await publicKeyText())).body.session_id;
    const sent = await sendSecret(h, a, b, session);
    const [mine, theirs] = await announced(b, a, () =>
      api(h, 'POST', '/api/secret/messages/read', {
        token: b.token,
        json: { user_id: String(b.id), peer_id: String(a.id), device_id: 'b-dev', session_id: session, up_to_index: sent.body.msg_index },
      }),
    );
    expect(mine).toEqual([{ kind: 'secret', id: String(a.id), peer_id: String(a.id), up_to_index: sent.body.msg_index }]);
    expect(theirs).toEqual([]);
  });
});
