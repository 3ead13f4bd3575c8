// Every send route stores and delivers a message once per client id: a repeat, also after a restart
// of the server, is answered with the first acknowledgement and reaches nobody again.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  collect,
  openSocket,
  seedChat,
  seedUsers,
  sendMessage,
  settle,
  tmpId,
  useHarness,
  type TestUser,
  type WireJson,
} from '../testing/harness';
import { openSecret, publicKeyText, secretClientId, sendSecret } from '../testing/secretFixtures';

const h = useHarness();
let ann: TestUser;
let ben: TestUser;

beforeAll(() => {
  [ann, ben] = seedUsers(h, 'ann', 'ben');
});

/** One send route: how to send under a client id, the event the receiver gets, and how many rows it stored. */
interface SendRoute {
  name: string;
  event: string;
  /** Sets up the dialog; answers how ann sends into it under `clientId` (the answer is what she was told). */
  prepare(): Promise<(clientId: string, extra?: Record<string, unknown>) => Promise<WireJson>>;
  stored(clientId: string): number;
  newClientId(): string;
}

function realtime(name: string, event: string, chanelOf: () => string): SendRoute {
  return {
    name,
    event,
    newClientId: tmpId,
    prepare() {
      const chanel = chanelOf();
      return Promise.resolve(async (clientId, extra = {}) => {
        const socket = await openSocket(h, ann.token);
        try {
          const payload = { tmpId: clientId, from: String(ann.id), kind: 'text', text: 'один раз', chanel, ...extra };
          return await sendMessage(socket, event, payload);
        } finally {
          socket.disconnect();
        }
      });
    },
    stored: (clientId) => (h.server.ctx.db.prepare('SELECT COUNT(*) AS n FROM messages WHERE tmp_id = ?').get(clientId) as { n: number }).n,
  };
}

const routes: SendRoute[] = [
  realtime('direct', 'new message', () => `user:${ben.id}`),
  realtime('group', 'group:message', () => `chat:${seedChat(h, 'group', [ann, ben])}`),
  realtime('channel', 'channel:message', () => `channel:${seedChat(h, 'channel', [ann, ben])}`),
  {
    name: 'secret',
    event: 'secret:message',
    newClientId: secretClientId,
    async prepare() {
      await openSecret(h, ben, ann, 'ben-dev', await publicKeyText());
      const session = (await openSecret(h, ann, ben, 'ann-dev', await publicKeyText())).body.session_id as number;
      return async (clientId, extra = {}) => {
        const answer = await sendSecret(h, ann, ben, session, { client_msg_id: clientId, ...extra });
        return { status: answer.status, body: answer.body };
      };
    },
    stored: (clientId) =>
      (h.server.ctx.db.prepare('SELECT COUNT(*) AS n FROM secret_messages WHERE client_msg_id = ?').get(clientId) as { n: number }).n,
  },
];

/** What `action` answered, and how many `event`s ben's own connection received meanwhile. */
async function received(event: string, action: () => Promise<WireJson>): Promise<{ answer: WireJson; deliveries: number }> {
  const socket = await openSocket(h, ben.token);
  try {
    const seen = collect(socket, event);
    const answer = await action();
    await settle(socket);
    return { answer, deliveries: seen.length };
  } finally {
    socket.disconnect();
  }
}

/** A refusal as the route tells it: the ack's `error`, or the REST answer's status and `error`. */
function refusal(answer: WireJson): string | undefined {
  return answer.error ?? (answer.status >= 400 ? answer.body?.error : undefined);
}

describe.each(routes)('sending once: $name', (route) => {
  it('a repeat, also after a restart, gets the first acknowledgement and is neither stored nor delivered again', async () => {
    const send = await route.prepare();
    const clientId = route.newClientId();
    const first = await received(route.event, () => send(clientId));
    expect(refusal(first.answer)).toBeUndefined();
    expect(first.deliveries).toBe(1);

    const repeat = await received(route.event, () => send(clientId));
    expect(repeat.answer).toEqual(first.answer);
    expect(repeat.deliveries).toBe(0);

    await h.restart();
    const afterRestart = await received(route.event, () => send(clientId));
    expect(afterRestart.answer).toEqual(first.answer);
    expect(afterRestart.deliveries).toBe(0);
    expect(route.stored(clientId)).toBe(1);

    // Another client id is another message.
    const other = await received(route.event, () => send(route.newClientId()));
    expect(other.deliveries).toBe(1);
  });

  it('a repeat of a refused send is a new attempt', async () => {
    const send = await route.prepare();
    const clientId = route.newClientId();
    const broken = route.name === 'secret' ? { nonce: 'AAAA' } : { text: '' };
    const refused = await received(route.event, () => send(clientId, broken));
    expect(refusal(refused.answer)).toMatch(/^(bad_nonce|empty_message)$/);
    expect(refused.deliveries).toBe(0);

    const retried = await received(route.event, () => send(clientId));
    expect(refusal(retried.answer)).toBeUndefined();
    expect(retried.deliveries).toBe(1);
    expect(route.stored(clientId)).toBe(1);
  });
});

describe('client ids of realtime sends', () => {
  it('one reused for another dialog is refused there, and the first dialog keeps its one message', async () => {
    const group = seedChat(h, 'group', [ann, ben]);
    const clientId = tmpId();
    const socket = await openSocket(h, ann.token);
    try {
      const base = { tmpId: clientId, from: String(ann.id), kind: 'text', text: 'привет' };
      const first = await sendMessage(socket, 'group:message', { ...base, chanel: `chat:${group}` });
      expect(first.id).toBeDefined();
      const elsewhere = await sendMessage(socket, 'new message', { ...base, chanel: `user:${ben.id}` });
      expect(elsewhere).toEqual({ tmpId: clientId, error: 'client_id_reused' });
    } finally {
      socket.disconnect();
    }
    expect(routes[0].stored(clientId)).toBe(1);
  });

  it('two senders may use the same client id', async () => {
    const group = seedChat(h, 'group', [ann, ben]);
    const clientId = tmpId();
    const ids: Array<string | undefined> = [];
    for (const user of [ann, ben]) {
      const socket = await openSocket(h, user.token);
      try {
        const ack = await sendMessage(socket, 'group:message', {
          tmpId: clientId,
          from: String(user.id),
          kind: 'text',
          text: 'общий',
          chanel: `chat:${group}`,
        });
        ids.push(ack.id);
      } finally {
        socket.disconnect();
      }
    }
    expect(ids[0]).toBeDefined();
    expect(ids[1]).toBeDefined();
    expect(ids[0]).not.toBe(ids[1]);
  });
});
