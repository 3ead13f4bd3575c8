import { describe, expect, it } from 'vitest';
import { fetchIceServers } from './ice';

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
