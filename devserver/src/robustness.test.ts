// Malformed requests across every route, from a seeded generator: none may be answered 5xx, none may
// go unanswered, and the server keeps serving afterwards. A failure names the seed and the request,
// so it replays exactly.
import { beforeAll, describe, expect, it } from 'vitest';
import { api, openSocket, seedChat, seedTextMessage, seedUsers, useHarness, type TestUser } from './testing/harness';

const SEED = Number(process.env.QIR_ROBUSTNESS_SEED ?? 20261215);
const REQUESTS = Number(process.env.QIR_ROBUSTNESS_REQUESTS ?? 3000);
const PARALLEL = 8;
const REALTIME_REQUESTS = Number(process.env.QIR_ROBUSTNESS_EVENTS ?? 600);

/** mulberry32: small, fast and the same on every machine. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const FIELDS = [
  'action',
  'user_id',
  'me',
  'creator_id',
  'owner_id',
  'chat_id',
  'id',
  'peer_id',
  'member_ids',
  'kind',
  'text',
  'name',
  'title',
  'description',
  'login',
  'key',
  'token',
  'device_id',
  'device_fingerprint',
  'accepted_eula_version',
  'actions',
  'file_url',
  'preview_url',
  'avatar_url',
  'media_url',
  'mime',
  'is_public',
  'role',
  'mute_until_ms',
  'pinned',
  'limit',
  'before',
  'after',
  'q',
  'category_id',
  'session_id',
  'session_version',
  'ciphertext',
  'nonce',
  'public_key',
  'message_ids',
  'reply_to',
  'expires_at',
  'caption',
  'bio',
  'username',
  'status',
  'enc_media',
  'approve',
  'max_uses',
  'forward_from_message_id',
  'forward_from_id',
  'ban_from_links',
  'scope',
  'pin',
  'media',
  'anim_url',
  'tmpId',
  'chanel',
  'call_id',
  'meta',
];
const ACTIONS = [
  'register_create',
  'login_check',
  'login',
  'login_with_key',
  'session_verify',
  'session_logout',
  'sessions_list',
  'sessions_end_others',
  'account_delete',
  'device_status',
  'toString',
  '__proto__',
];
/** Percent-encodes a text; lone surrogates (which cannot be encoded) become U+FFFD. */
const enc = (s: string) => encodeURIComponent(s.replace(/[\ud800-\udfff]/g, '\ufffd'));
const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS', 'PROPFIND', 'QIR'];

interface Case {
  n: number;
  method: string;
  path: string;
  token?: string;
  headers: Record<string, string>;
  body?: string | Uint8Array;
  describe: string;
}

function generator(
  seed: number,
  routes: Array<{ method: string; pattern: string }>,
  users: TestUser[],
  ids: number[],
  messageIds: string[],
) {
  const rnd = seededRandom(seed);
  const int = (n: number) => Math.floor(rnd() * n);
  const pick = <T>(list: readonly T[]): T => list[int(list.length)];
  const chance = (p: number) => rnd() < p;

  const idLike = (): string =>
    pick([
      () => String(pick(ids)),
      () => String(pick(users).id),
      () => pick(['0', '-1', '1.5', '1e3', '007', '9007199254740993', '99999999999999999999', 'NaN', 'null', ' 1 ']),
      () => pick(['abc', 'я', '%00', '%2e%2e', '%2F', '%5C', '..', '%', '%E0%A4%A', '1;drop', "1' or '1'='1"]),
      () => 'x'.repeat(1 + int(3000)),
    ])();

  const text = (): string =>
    pick([
      () => '',
      () => ' ',
      () => 'привет',
      () => '\u0000\u0001\uffff',
      () => '\ud800',
      () => '<script>alert(1)</script>',
      () => '../../etc/passwd',
      () => 'https://elsewhere.example/x.png',
      () => '/uploads/../devserver.sqlite',
      () => 'x'.repeat(int(200000)),
      () => pick(ACTIONS),
      () => idLike(),
    ])();

  function deep(depth: number): unknown {
    let v: unknown = chance(0.5) ? 1 : 'x';
    for (let i = 0; i < depth; i++) v = chance(0.5) ? [v] : { a: v };
    return v;
  }

  function value(depth = 0): unknown {
    const roll = int(depth > 2 ? 7 : 10);
    switch (roll) {
      case 0:
        return null;
      case 1:
        return chance(0.5);
      case 2:
        return pick([0, -1, 1, 1.5, 1e308, -1e308, 2 ** 53 + 2, Number.MIN_VALUE, pick(ids)]);
      case 3:
      case 4:
        return text();
      case 5:
        return idLike();
      case 6:
        return pick(users).id;
      case 7:
        return Array.from({ length: int(5) }, () => value(depth + 1));
      case 8:
        return objectValue(depth + 1);
      default:
        return deep(1 + int(3000));
    }
  }

  function objectValue(depth = 0): Record<string, unknown> {
    const o: Record<string, unknown> = {};
    const n = int(8);
    for (let i = 0; i < n; i++) o[pick(FIELDS)] = value(depth);
    if (chance(0.3)) o.action = pick(ACTIONS);
    if (chance(0.4)) o.user_id = pick([pick(users).id, String(pick(users).id)]);
    return o;
  }

  function jsonText(): string {
    const raw = JSON.stringify(chance(0.8) ? objectValue() : value());
    if (chance(0.1)) return raw.replace(/^\{/, '{"__proto__":{"polluted":1},"constructor":{"prototype":{"x":1}},');
    return raw ?? 'null';
  }

  function brokenJson(): string {
    const good = jsonText();
    return pick([
      () => good.slice(0, Math.max(1, int(good.length))),
      () => good + '}',
      () => "{'a':1}",
      () => '{"a":01}',
      () => 'NaN',
      () => '\u00ef\u00bb\u00bf{}',
      () => '['.repeat(1 + int(20000)),
      () => String.fromCharCode(...Array.from({ length: 64 }, () => int(256))),
    ])();
  }

  function multipart(): { type: string; body: string } {
    const boundary = pick(['b', 'XyZ', '----WebKitFormBoundary7MA4YWxkTrZu0gW']);
    const parts: string[] = [];
    const n = int(5);
    for (let i = 0; i < n; i++) {
      const name = pick([...FIELDS, 'file', 'avatar', 'media']);
      if (chance(0.4)) {
        const filename = pick(['a.png', '../../x.png', '', 'с пробелом.jpg', '\u0000.gif', 'x'.repeat(300)]);
        const ctype = pick(['image/png', 'application/octet-stream', 'text/html', '']);
        parts.push(
          `--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="${filename}"\r\nContent-Type: ${ctype}\r\n\r\n${text().slice(0, 5000)}\r\n`,
        );
      } else {
        parts.push(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${String(value(2)).slice(0, 5000)}\r\n`);
      }
    }
    let body = parts.join('') + `--${boundary}--\r\n`;
    let type = `multipart/form-data; boundary=${boundary}`;
    switch (int(6)) {
      case 0:
        type = 'multipart/form-data';
        break;
      case 1:
        type = 'multipart/form-data; boundary=other';
        break;
      case 2:
        body = body.slice(0, int(body.length));
        break;
      case 3:
        body = body.replace(/\r\n\r\n/, '\r\n');
        break;
      default:
        break;
    }
    return { type, body };
  }

  function pathFor(pattern: string): string {
    const segs = pattern
      .split('/')
      .filter(Boolean)
      .map((s) => (s.startsWith(':') ? idLike() : s === '*' ? pick(['a.png', '%2e%2e', 'x/..%2f..', 'missing.gif', '%00']) : s));
    if (chance(0.05)) segs.push(pick(['extra', '', '..', '%2e']));
    if (chance(0.03)) return '/' + pick(['api/nothing', 'api//dialogs/all', 'API/profile', '%zz', 'api/chats/', '.well-known/x']);
    return '/' + segs.join('/');
  }

  function query(): string {
    const pairs: string[] = [];
    const n = int(5);
    for (let i = 0; i < n; i++) {
      const key = pick(FIELDS);
      const v = chance(0.5) ? String(pick(users).id) : String(value(3)).slice(0, 3000);
      pairs.push(`${enc(key)}=${enc(v)}`);
      if (chance(0.1)) pairs.push(`${enc(key)}=${enc(idLike())}`);
    }
    if (chance(0.05)) pairs.push(pick(['%', 'a=%zz', '=1', '&&', 'user_id']));
    return pairs.length ? '?' + pairs.join('&') : '';
  }

  /** A realtime event with a payload aimed at real rooms, messages and stickers more often than not. */
  const rooms = () => [...users.map((u) => `user:${u.id}`), ...ids.map((id) => `chat:${id}`), ...ids.map((id) => `channel:${id}`)];
  function realtimeEvent(n: number): { event: string; payload: unknown; describe: string } {
    const event = pick(REALTIME_EVENTS);
    const payload = chance(0.9) ? objectValue() : value();
    if (payload && typeof payload === 'object' && !Array.isArray(payload)) {
      const p = payload as Record<string, unknown>;
      p.tmpId = `fuzz_${n}`;
      if (chance(0.8)) p.chanel = pick(rooms());
      if (chance(0.7)) p.from = String(users[0].id);
      if (chance(0.3)) p.forward_from_message_id = pick([...messageIds, ...ids.map(String), idLike()]);
      if (chance(0.2)) p.kind = pick(['sticker', 'album', 'image', 'text', 'STICKER']);
      if (chance(0.15)) p.media = Array.from({ length: int(25) }, () => ({ kind: pick(['sticker', 'image']), file_url: text() }));
      if (chance(0.2)) p.call_id = `${users[0].id}-${pick(users).id}-${n}`;
    }
    return { event, payload, describe: `#${n} ${event} ${JSON.stringify(payload)?.slice(0, 200)}` };
  }

  const next = (n: number): Case => {
    const route = pick(routes);
    const method = chance(0.75) ? route.method : pick(METHODS);
    const path = pathFor(route.pattern) + query();
    const tokenRoll = int(10);
    const token = tokenRoll < 6 ? pick(users).token : tokenRoll < 7 ? 'not-a-real-token-0123456789' : undefined;
    const headers: Record<string, string> = {};
    let body: string | undefined;
    let kind = 'none';
    if (method !== 'GET' && method !== 'HEAD') {
      const roll = int(10);
      if (roll < 4) {
        body = jsonText();
        kind = 'json';
      } else if (roll < 6) {
        body = brokenJson();
        kind = 'broken-json';
      } else if (roll < 8) {
        const form = multipart();
        headers['Content-Type'] = form.type;
        body = form.body;
        kind = 'multipart';
      } else if (roll < 9) {
        body = jsonText();
        headers['Content-Type'] = pick(['text/plain', 'application/x-www-form-urlencoded', 'application/json; charset=latin1', '']);
        kind = 'odd-type';
      }
    }
    if (chance(0.02)) headers['Content-Encoding'] = 'gzip';
    return {
      n,
      method,
      path,
      token,
      headers,
      body,
      describe: `#${n} ${method} ${path.slice(0, 160)} token=${token ? 'yes' : 'no'} body=${kind}:${(body ?? '').slice(0, 120)}`,
    };
  };
  return { next, realtimeEvent };
}

const SEND_EVENTS = ['new message', 'group:message', 'channel:message'];
const REALTIME_EVENTS = [
  ...SEND_EVENTS,
  'typing',
  'stop typing',
  'call:invite',
  'call:accept',
  'call:end',
  'webrtc:offer',
  'join',
  'leave',
];
let messageIds: string[] = [];

const h = useHarness({ rateLimits: false, chatsPerHour: 100000, deviceAccountLimit: 100000 });
let users: TestUser[];
let ids: number[];

beforeAll(() => {
  users = seedUsers(h, 'fuzz_ann', 'fuzz_bob', 'fuzz_cid');
  ids = [seedChat(h, 'direct', [users[0], users[1]]), seedChat(h, 'group', users), seedChat(h, 'channel', [users[1], users[0]])];
  messageIds = ids.map((id, i) => String(seedTextMessage(h, id, users[i % 2], 'пересылаемое').id));
});

describe('malformed requests', () => {
  it('a seeded run across every route gets no 5xx and leaves the server serving', { timeout: 180000 }, async () => {
    const routes = h.server.ctx.routes.map((r) => ({ method: r.method, pattern: r.compiled.pattern }));
    const { next } = generator(SEED, routes, users, ids, messageIds);
    const failures: string[] = [];
    let issued = 0;

    async function worker() {
      while (issued < REQUESTS) {
        const c = next(issued++);
        try {
          const answer = await api(h, c.method, c.path, {
            token: c.token,
            headers: c.headers,
            ...(c.body !== undefined ? { rawBody: c.body } : {}),
          });
          if (answer.status >= 500) failures.push(`${answer.status} ${JSON.stringify(answer.body)} ← ${c.describe}`);
        } catch (err) {
          failures.push(`no answer (${(err as Error).message}) ← ${c.describe}`);
        }
      }
    }
    await Promise.all(Array.from({ length: PARALLEL }, worker));

    expect(failures.slice(0, 10), `seed ${SEED}: ${failures.length} failures`).toEqual([]);
    expect((await api(h, 'GET', '/api/public-config')).status).toBe(200);
    const me = users[0];
    const dialogs = await api(h, 'GET', `/api/dialogs/all?user_id=${me.id}`, { token: me.token });
    expect(dialogs.status).toBe(200);
  });

  it(
    'a seeded run of realtime events (sends, forwards, stickers, calls) answers every send and leaves the server serving',
    { timeout: 120000 },
    async () => {
      const { realtimeEvent } = generator(SEED + 1, [], users, ids, messageIds);
      const socket = await openSocket(h, users[0].token);
      const acks = new Map<string, () => void>();
      socket.on('message:ack', (a: { tmpId?: string }) => acks.get(String(a?.tmpId))?.());
      const failures: string[] = [];
      for (let n = 0; n < REALTIME_REQUESTS; n += 1) {
        const c = realtimeEvent(n);
        const tmp = (c.payload as { tmpId?: string } | null)?.tmpId;
        const answered =
          SEND_EVENTS.includes(c.event) && tmp
            ? new Promise<boolean>((resolve) => {
                const timer = setTimeout(() => resolve(false), 3000);
                acks.set(tmp, () => {
                  clearTimeout(timer);
                  resolve(true);
                });
              })
            : Promise.resolve(true);
        socket.emit(c.event, c.payload);
        if (!(await answered)) failures.push(`no message:ack ← ${c.describe}`);
        if (!socket.connected) {
          failures.push(`connection closed ← ${c.describe}`);
          break;
        }
      }
      expect(failures.slice(0, 10), `seed ${SEED + 1}: ${failures.length} failures`).toEqual([]);
      const me = users[0];
      expect((await api(h, 'GET', `/api/dialogs/all?user_id=${me.id}`, { token: me.token })).status).toBe(200);
    },
  );
});
