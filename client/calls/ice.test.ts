import { describe, expect, it } from 'vitest';
import { fetchIceServers, usableIceServers } from './ice';

const STUN = 'stun:stun.fallback.test:3478';
const FALLBACK = [{ urls: ['stun:stun.fallback.test:3478'] }];

function answering(body: string) {
  const urls: string[] = [];
  const request = async (url: string) => {
    urls.push(url);
    return { text: async () => body };
  };
  return { request, urls };
}

describe('fetchIceServers', () => {
  it('takes the server list without its empty entries from /ice of the server origin', async () => {
    const turn = { urls: 'turn:turn.test:3478', username: 'u', credential: 'p' };
    const { request, urls } = answering(JSON.stringify({ iceServers: [null, turn] }));
    expect(await fetchIceServers(request, STUN)).toEqual([turn]);
    expect(urls).toEqual(['https://localhost:3010/ice']);
  });

  it.each([
    ['an empty list', '{"iceServers":[]}'],
    ['null entries only', '{"iceServers":[null,null]}'],
    ['no list', '{"servers":[{"urls":"stun:x"}]}'],
    ['a list that is not a list', '{"iceServers":{"urls":"stun:x"}}'],
    ['a body that is not JSON', '<html>502</html>'],
    ['a JSON null', 'null'],
  ])('falls back to the public STUN server for %s', async (_name, body) => {
    expect(await fetchIceServers(answering(body).request, STUN)).toEqual(FALLBACK);
  });

  it('falls back when the request fails', async () => {
    const request = async () => {
      throw new Error('request_timeout');
    };
    expect(await fetchIceServers(request, STUN)).toEqual(FALLBACK);
  });
});

describe('usableIceServers', () => {
  const fallback = () => FALLBACK;
  const turn = { username: 'u', credential: 'p' };
  it.each<[string, RTCIceServer[], RTCIceServer[]]>([
    [
      'keeps STUN and TURN entries the connection accepts',
      [{ urls: 'stun:a.test' }, { urls: ['turn:b.test:3478?transport=tcp'], ...turn }],
      [{ urls: 'stun:a.test' }, { urls: ['turn:b.test:3478?transport=tcp'], ...turn }],
    ],
    [
      'drops TURN without a user name and a credential',
      [{ urls: 'turn:b.test' }, { urls: 'turns:b.test', username: 'u' }, { urls: 'stun:a.test' }],
      [{ urls: 'stun:a.test' }],
    ],
    ['drops TURN with an empty credential', [{ urls: ['turn:b.test'], username: 'u', credential: '' }], FALLBACK],
    [
      'keeps the good URLs of an entry with bad ones',
      [{ urls: ['http://a.test', 'stun:a.test:3478', 'stun:'], ...turn }],
      [{ urls: ['stun:a.test:3478'], ...turn }],
    ],
    ['drops malformed URLs', [{ urls: 'stun a.test' }, { urls: 'stun:a.test:port' }, { urls: '' }], FALLBACK],
    ['accepts an IPv6 address', [{ urls: 'stun:[2001:db8::1]:3478' }], [{ urls: 'stun:[2001:db8::1]:3478' }]],
    ['falls back when nothing is left', [{ urls: 'turn:b.test' }], FALLBACK],
  ])('%s', (_name, list, expected) => {
    expect(usableIceServers(list, fallback)).toEqual(expected);
  });

  it('filters the server list it fetched', async () => {
    const { request } = answering(JSON.stringify({ iceServers: [{ urls: 'turn:turn.test:3478' }] }));
    expect(await fetchIceServers(request, STUN)).toEqual(FALLBACK);
  });
});
