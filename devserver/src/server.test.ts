// HTTP edge: malformed bodies, CORS for the application origin only, size limits, unknown paths.
import { beforeAll, describe, expect, it } from 'vitest';
import { APP_ORIGIN, api, openSocket, registerUser, startHarness, useHarness, type TestUser } from './testing/harness';

const h = useHarness({ bodyLimit: 4096 });
let ann: TestUser;

beforeAll(async () => {
  ann = await registerUser(h, 'ann');
});

describe('malformed input', () => {
  const bodies: Array<[string, string, string]> = [
    ['account action', '/api', '{"action":"login_check",'],
    ['group creation', '/api/groups/create', '{creator_id: 1}'],
    ['bulk pin', '/api/dialogs/bulk', 'not json'],
  ];

  it.each(bodies)('%s with broken JSON is answered 400 bad_json', async (_name, path, raw) => {
    const answer = await api(h, 'POST', path, { token: ann.token, rawBody: raw });
    expect(answer).toEqual({ status: 400, body: { error: 'bad_json' } });
  });

  const shapes: Array<[string, string, string, unknown, string]> = [
    ['an array as body', 'POST', '/api', [1, 2], 'bad_body'],
    ['an unknown action', 'POST', '/api', { action: 'drop_tables' }, 'unknown_action'],
    ['an action inherited from Object', 'POST', '/api', { action: 'constructor' }, 'unknown_action'],
    ['a login with capitals inside rules', 'POST', '/api', { action: 'login_check', login: 'a b' }, 'bad_login'],
    ['bulk actions that are not a list', 'POST', '/api/dialogs/bulk', { user_id: 'ANN', actions: 'all' }, 'actions_required'],
    [
      'a bulk entry for a secret chat',
      'POST',
      '/api/dialogs/mute_bulk',
      { user_id: 'ANN', actions: [{ id: '5', kind: 'secret', mute_until_ms: null }] },
      'bad_kind',
    ],
    ['a user id that is not a number', 'POST', '/api/dialogs/bulk', { user_id: 'me', actions: [] }, 'user_id_required'],
    ['a group without name', 'POST', '/api/groups/create', { creator_id: 'ANN', name: '  ' }, 'name_required'],
    [
      'a group member list with a non-id',
      'POST',
      '/api/groups/create',
      { creator_id: 'ANN', name: 'g', member_ids: ['x;drop'] },
      'bad_member_ids',
    ],
    ['an edit of a message that does not exist', 'PUT', '/api/messages/999999', { user_id: 'ANN', text: 'x' }, 'message_not_found'],
  ];

  it.each(shapes)('%s is answered with a 4xx JSON error', async (_name, method, path, json, error) => {
    const body = JSON.parse(JSON.stringify(json).replace('"ANN"', String(ann.id)));
    const answer = await api(h, method, path, { token: ann.token, json: body });
    expect(answer.status).toBeGreaterThanOrEqual(400);
    expect(answer.status).toBeLessThan(500);
    expect(answer.body.error).toBe(error);
  });

  it('a body over the limit is answered 413 and the server keeps serving', async () => {
    const big = JSON.stringify({ action: 'login_check', login: 'x'.repeat(10000) });
    const answer = await api(h, 'POST', '/api', { rawBody: big });
    expect(answer.status).toBe(413);
    expect((await api(h, 'GET', '/api/public-config')).status).toBe(200);
  });

  it('a form sent without a token is held to the JSON body limit', async () => {
    const form = `--b\r\nContent-Disposition: form-data; name="action"\r\n\r\n${'x'.repeat(10000)}\r\n--b--\r\n`;
    const headers = { 'Content-Type': 'multipart/form-data; boundary=b' };
    expect((await api(h, 'POST', '/api', { rawBody: form, headers })).status).toBe(413);
  });

  it('a form whose boundary has capitals, as browsers make them, is read', async () => {
    const boundary = '----WebKitFormBoundaryAbCdEf';
    const form = `--${boundary}\r\nContent-Disposition: form-data; name="other"\r\n\r\nx\r\n--${boundary}--\r\n`;
    const headers = { 'Content-Type': `multipart/form-data; boundary=${boundary}` };
    const answer = await api(h, 'POST', `/api/upload?user_id=${ann.id}`, { token: ann.token, rawBody: form, headers });
    expect(answer).toEqual({ status: 400, body: { error: 'file_required' } });
  });

  it('a GET naming a form body type is answered as a GET', async () => {
    const headers = { 'Content-Type': 'multipart/form-data; boundary=b' };
    expect((await api(h, 'GET', '/api/public-config', { headers })).status).toBe(200);
    const profile = await api(h, 'GET', `/api/profile?id_user=${ann.id}`, { token: ann.token, headers });
    expect(profile.status).toBe(200);
  });

  it('unknown paths and methods get JSON errors, encoded slashes are refused', async () => {
    expect(await api(h, 'GET', '/api/nothing-here', { token: ann.token })).toEqual({ status: 404, body: { error: 'not_found' } });
    expect(await api(h, 'PATCH', '/api/public-config')).toEqual({ status: 405, body: { error: 'method_not_allowed' } });
    expect((await api(h, 'GET', '/api/chats/%E0%A4%A', { token: ann.token })).status).toBe(400);
  });
});

describe('CORS', () => {
  async function preflight(origin: string) {
    return fetch(`${h.origin}/api/dialogs/all?user_id=1`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
  }

  it("answers the application origin's preflight", async () => {
    const res = await preflight(APP_ORIGIN);
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe(APP_ORIGIN);
    expect(res.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('authorization');
    expect(res.headers.get('access-control-allow-methods')).toContain('PATCH');
  });

  it.each(['https://evil.example', 'null', 'qir://app.evil', 'https://localhost:3010'])('refuses origin %s', async (origin) => {
    const res = await preflight(origin);
    expect(res.status).toBe(403);
    expect(res.headers.get('access-control-allow-origin')).toBeNull();
    const get = await api(h, 'GET', '/api/public-config', { headers: { Origin: origin } });
    expect(get.status).toBe(403);
  });

  it('names the origin on ordinary answers to the application', async () => {
    const res = await fetch(`${h.origin}/api/public-config`, { headers: { Origin: APP_ORIGIN } });
    expect(res.headers.get('access-control-allow-origin')).toBe(APP_ORIGIN);
  });

  it('checks the Origin of the realtime handshake', async () => {
    await expect(openSocket(h, ann.token, { Origin: 'https://evil.example' })).rejects.toThrow();
    const ok = await openSocket(h, ann.token, { Origin: APP_ORIGIN });
    expect(ok.connected).toBe(true);
  });
});

describe('configured origin', () => {
  it('a server started for another application origin allows that one only', async () => {
    const other = await startHarness({ allowOrigin: 'qir://other' });
    try {
      const res = await fetch(`${other.origin}/api/public-config`, { headers: { Origin: 'qir://other' } });
      expect(res.headers.get('access-control-allow-origin')).toBe('qir://other');
      expect((await api(other, 'GET', '/api/public-config', { headers: { Origin: APP_ORIGIN } })).status).toBe(403);
    } finally {
      await other.close();
    }
  });
});
