// The fault switch: absent unless asked for, refused to the application page, and per class the
// answers it promises (500 page, 200 page, no answer until cleared, acknowledgement with an error).
import { beforeAll, describe, expect, it } from 'vitest';
import { APP_ORIGIN, api, collect, openSocket, seedUsers, sendMessage, settle, tmpId, useHarness, type TestUser } from '../testing/harness';
import { FAULT_CONTROL_PATH, faultClassOfRequest } from './faults';

const plain = useHarness();
const h = useHarness({ faultControl: true });
let ann: TestUser;
let ben: TestUser;

beforeAll(() => {
  [ann, ben] = seedUsers(h, 'ann', 'ben');
});

function setFault(faultClass: string, mode: string | null) {
  return api(h, 'POST', FAULT_CONTROL_PATH, { json: { class: faultClass, mode } });
}

/** A request whose answer has not come when the server has answered a later one. */
async function pending<T>(request: Promise<T>): Promise<boolean> {
  const marker = Symbol('pending');
  const first = await Promise.race([request, api(h, 'GET', '/api/public-config').then(() => marker)]);
  return first === marker;
}

describe('without the flag', () => {
  it.each(['GET', 'POST', 'DELETE'])('%s on the control path is an unknown path', async (method) => {
    const answer = await api(plain, method, FAULT_CONTROL_PATH, method === 'POST' ? { json: { class: 'list', mode: '500' } } : {});
    expect(answer.status).toBe(404);
    expect(answer.body).toEqual({ error: 'not_found' });
  });
});

describe('the control route', () => {
  it('refuses a caller that names a page origin, the application included', async () => {
    const answer = await api(h, 'POST', FAULT_CONTROL_PATH, { json: { class: 'list', mode: '500' }, headers: { Origin: APP_ORIGIN } });
    expect(answer.status).toBe(403);
    expect((await api(h, 'GET', FAULT_CONTROL_PATH)).body).toEqual({ faults: {} });
  });

  it.each([
    ['an unknown class', { class: 'stories', mode: '500' }, 'unknown_class'],
    ['an unknown mode', { class: 'list', mode: 'slow' }, 'unknown_mode'],
    ['a page for a send acknowledgement', { class: 'send', mode: 'non-json' }, 'unsupported_mode'],
  ])('refuses %s', async (_name, json, error) => {
    const answer = await api(h, 'POST', FAULT_CONTROL_PATH, { json });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toBe(error);
    expect((await api(h, 'GET', FAULT_CONTROL_PATH)).body).toEqual({ faults: {} });
  });

  it('sets and clears per class, and DELETE clears them all', async () => {
    await setFault('list', '500');
    await setFault('profile', 'non-json');
    expect((await api(h, 'GET', FAULT_CONTROL_PATH)).body).toEqual({ faults: { list: '500', profile: 'non-json' } });
    expect((await setFault('list', 'off')).body).toEqual({ faults: { profile: 'non-json' } });
    expect((await api(h, 'DELETE', FAULT_CONTROL_PATH)).body).toEqual({ faults: {} });
  });
});

describe('route classes', () => {
  it.each([
    ['POST', '/api', 'account'],
    ['GET', '/api/public-config', null],
    ['GET', '/api/dialogs/all', 'list'],
    ['GET', '/api/secret/dialogs', null],
    ['GET', '/api/messages', 'history'],
    ['GET', '/api/chats/12/messages', 'history'],
    ['PUT', '/api/messages/12', null],
    ['POST', '/api/upload', 'upload'],
    ['GET', '/api/profile', 'profile'],
    ['POST', '/api/profile/update', 'profile'],
    ['POST', '/api/profile/upload_avatar', 'profile'],
    ['GET', '/api/users/12', null],
  ])('%s %s belongs to %s', (method, path, faultClass) => {
    expect(faultClassOfRequest(method, path)).toBe(faultClass);
  });
});

describe('faults on requests', () => {
  const requests: Array<[string, () => Promise<{ status: number; body: unknown }>]> = [
    ['account', () => api(h, 'POST', '/api', { json: { action: 'login_check', login: 'ann' } })],
    ['list', () => api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}`, { token: ann.token })],
    ['history', () => api(h, 'GET', `/api/messages?user1=${ann.id}&user2=${ben.id}`, { token: ann.token })],
    ['profile', () => api(h, 'GET', `/api/profile?id_user=${ann.id}`, { token: ann.token })],
    ['upload', () => api(h, 'POST', `/api/upload?user_id=${ann.id}`, { token: ann.token, form: new FormData() })],
  ];

  it.each(requests)('%s: 500 and non-json answer with an HTML page, and clearing restores the route', async (faultClass, request) => {
    const before = await request();
    expect(before.status).not.toBe(500);
    expect(before.body).not.toBeNull();

    await setFault(faultClass, '500');
    expect(await request()).toEqual({ status: 500, body: null });

    await setFault(faultClass, 'non-json');
    const page = await request();
    expect(page).toEqual({ status: 200, body: null });

    await setFault(faultClass, null);
    expect(await request()).toEqual(before);
  });

  it('a fault of one class leaves the others alone', async () => {
    await setFault('history', '500');
    try {
      const list = await api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}`, { token: ann.token });
      expect(list.status).toBe(200);
    } finally {
      await setFault('history', null);
    }
  });

  it('hang holds the request until the class is cleared, then closes it unanswered', async () => {
    await setFault('list', 'hang');
    const held = api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}`, { token: ann.token }).then(
      () => 'answered',
      () => 'closed',
    );
    expect(await pending(held)).toBe(true);
    await setFault('list', null);
    expect(await held).toBe('closed');
    expect((await api(h, 'GET', `/api/dialogs/all?user_id=${ann.id}`, { token: ann.token })).status).toBe(200);
  });
});

describe('faults on sends', () => {
  function message(to: TestUser, text: string) {
    return { tmpId: tmpId(), from: String(ann.id), to: String(to.id), chanel: `user:${to.id}`, kind: 'text', text };
  }

  it('500 acknowledges with an error and delivers nothing', async () => {
    const socket = await openSocket(h, ann.token);
    const benSocket = await openSocket(h, ben.token);
    const delivered = collect(benSocket, 'new message');
    await setFault('send', '500');
    try {
      const payload = message(ben, 'не дойдёт');
      expect(await sendMessage(socket, 'new message', payload)).toEqual({ tmpId: payload.tmpId, error: 'internal_error' });
    } finally {
      await setFault('send', null);
    }
    await settle(benSocket);
    expect(delivered).toEqual([]);
    socket.disconnect();
    benSocket.disconnect();
  });

  it('hang never acknowledges; after clearing, the held send stays dropped and a new one is delivered once', async () => {
    const socket = await openSocket(h, ann.token);
    const benSocket = await openSocket(h, ben.token);
    const acks = collect(socket, 'message:ack');
    const delivered = collect(benSocket, 'new message');
    await setFault('send', 'hang');
    socket.emit('new message', message(ben, 'висит'));
    await settle(socket);
    expect(acks).toEqual([]);
    await setFault('send', null);
    await settle(socket);
    expect(acks).toEqual([]);

    const resent = message(ben, 'повтор');
    const ack = await sendMessage(socket, 'new message', resent);
    expect(ack.error).toBeUndefined();
    await settle(benSocket);
    expect(delivered.map((m) => m.text)).toEqual(['повтор']);
    const history = await api(h, 'GET', `/api/messages?user1=${ann.id}&user2=${ben.id}`, { token: ann.token });
    expect(history.body.messages.map((m: { text: string }) => m.text)).toEqual(['повтор']);
    socket.disconnect();
    benSocket.disconnect();
  });
});
