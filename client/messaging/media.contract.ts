import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWorld, type World, type WorldUser } from '../testing/contractWorld';
import { resolveServerUrl } from '../core/urls';
import { apiRequest, BODY_PART_BYTES } from '../core/httpBridge';
import { clearServerKeyCache } from './cloudCrypto';
import { uploadFile } from './media';

let world: World;
let me: WorldUser;

beforeAll(async () => {
  world = await startWorld(1);
  [me] = world.users;
  clearServerKeyCache();
});

afterAll(async () => {
  await world?.close();
});

describe('uploadFile against the server', () => {
  // Long enough to be sent in several parts; every byte value, in a pattern that shifts, so a part
  // lost, doubled or out of place shows.
  it('stores a file sent in parts byte for byte, and the server opens its encryption', async () => {
    const length = 2 * BODY_PART_BYTES + 12345;
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 7 + (i >> 10)) % 256;
    world.as(me);
    const answer = await uploadFile(me.userId, bytes, 'данные.bin', 'doc');
    const url = resolveServerUrl(answer.file_url);
    expect(url).toBeTruthy();
    const stored = await apiRequest(url!, {}, 30000);
    expect(stored.status).toBe(200);
    const body = await stored.bytes();
    expect(body.length).toBe(length);
    expect(Buffer.from(body).equals(Buffer.from(bytes))).toBe(true);
  });
});
