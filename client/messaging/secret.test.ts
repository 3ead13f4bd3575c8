import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../core/rest', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/rest')>();
  return { ...actual, browserJson: vi.fn() };
});

import { configureServerOrigin } from '../core/config';
import { ApiError } from '../core/apiError';
import { browserJson } from '../core/rest';
import { secretAad, secretSaltText } from '../shared/cryptoScheme';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { KEY_STORE_UNREADABLE_TEXT } from './secretKeys';
import {
  SECRET_ATTACHMENT_TEXT,
  SECRET_FOREIGN_BLOB_TEXT,
  SECRET_UPLOAD_UNANSWERED_TEXT,
  UNDECRYPTABLE_TEXT,
  deleteSecretChat,
  ensureSecretSession,
  listSecretDialogs,
  loadDeviceKeyPair,
  loadSecretHistory,
  markSecretRead,
  normaliseSecretDialog,
  openSecret,
  openSecretMedia,
  sealSecret,
  sendSecret,
  type SecretKeyMaterial,
} from './secret';

type Json = Record<string, unknown>;

/** A small in-memory secret-chat server: registration, one session per pair, messages, blobs. */
class FakeSecretServer {
  keys = new Map<string, string>();
  messages: Json[] = [];
  blobs = new Map<string, Uint8Array<ArrayBuffer>>();
  calls: { path: string; body: Json | null; query: URLSearchParams }[] = [];
  sessionId: string | number = 17;
  sessionVersion = 1;
  failRead = false;

  handle = async (url: string, init: RequestInit = {}): Promise<Json> => {
    const parsed = new URL(url);
    const path = parsed.pathname.replace(/^\/api\//, '');
    let body: Json | null = null;
    if (typeof init.body === 'string') body = JSON.parse(init.body) as Json;
    this.calls.push({ path, body, query: parsed.searchParams });
    switch (path) {
      case 'secret/device-key/register':
        this.keys.set(String(body!.user_id), String(body!.public_key));
        return { ok: true };
      case 'secret/sessions/open':
        return {
          session_id: this.sessionId,
          session_version: this.sessionVersion,
          peer_public_key: this.keys.get(String(body!.peer_id)) ?? '',
          last_message_index: this.messages.length,
        };
      case 'secret/messages':
        if (init.method === 'POST') {
          this.messages.push({
            id: this.messages.length + 1,
            session_id: body!.session_id,
            session_version: body!.session_version,
            sender_id: body!.user_id,
            receiver_id: body!.peer_id,
            kind: body!.kind,
            ciphertext: body!.ciphertext,
            nonce: body!.nonce,
            aad: body!.aad,
            created_at: 1_700_000_000_000 + this.messages.length,
            msg_index: this.messages.length + 1,
          });
          return { ok: true };
        }
        return { items: this.messages };
      case 'upload': {
        const file = (init.body as FormData).get('file') as File;
        const address = `https://qir.test:3010/uploads/${file.name}`;
        this.blobs.set(address, new Uint8Array(await file.arrayBuffer()));
        return { file_url: address };
      }
      case 'secret/messages/open-media':
        return { media_opened_at_ms: 1000, media_destroy_at_ms: 6000 };
      case 'secret/messages/read':
        if (this.failRead) throw new ApiError('http_500');
        return { ok: true };
      case 'secret/chats/delete':
        return { ok: true };
      case 'secret/dialogs':
        return { items: [{ chat_id: 2, name: 'Боб' }, { id: '' }] };
      default:
        throw new ApiError('http_404');
    }
  };

  posted(path: string) {
    return this.calls.filter((call) => call.path === path && call.body);
  }
}

let host: FakeHost;
let server: FakeSecretServer;

beforeEach(() => {
  configureServerOrigin('https://qir.test:3010');
  localStorage.clear();
  host = installFakeHost();
  server = new FakeSecretServer();
  vi.mocked(browserJson).mockImplementation(server.handle as typeof browserJson);
  vi.stubGlobal('fetch', async (url: string) => {
    const bytes = server.blobs.get(url);
    return bytes ? new Response(bytes) : new Response('gone', { status: 410 });
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const alice = { me: '1', dialog: { id: '2', members: '' } };
const bob = { me: '2', dialog: { id: '1', members: '2,1' } };

async function register(...users: string[]) {
  for (const user of users) await listSecretDialogs(user);
}

describe('secret AAD and salt', () => {
  it.each([
    [17, 1, '{"v":1,"session_id":17,"session_version":2,"sender_id":"1","receiver_id":"2","kind":"text"}'],
    ['17', undefined, '{"v":1,"session_id":"17","session_version":2,"sender_id":"1","receiver_id":"2","kind":"text"}'],
    [17, 3, '{"v":1,"session_id":17,"session_version":3,"sender_id":"1","receiver_id":"2","kind":"text"}'],
  ])('session %j version %j', (sessionId, sessionVersion, expected) => {
    expect(secretAad({ sessionId, sessionVersion, senderId: 1, receiverId: 2, kind: 'text' })).toBe(expected);
  });

  it.each([
    [17, 1, 'qir-secret:17:v2'],
    [17, null, 'qir-secret:17:v2'],
    ['abc', 3, 'qir-secret:abc:v3'],
  ])('salt of session %j version %j', (sessionId, version, expected) => {
    expect(secretSaltText(sessionId, version)).toBe(expected);
  });
});

describe('device key pair', () => {
  const key = 'kesta_secret_device_key_v2:9';
  const saves = () => host.calls.filter((call) => call.command === 'save_state_entry' && call.args.key === key);

  it('creates one pair under concurrent first use', async () => {
    const pairs = await Promise.all([1, 2, 3, 4, 5].map(() => loadDeviceKeyPair('9')));
    expect(new Set(pairs.map((pair) => pair.publicJwk.x)).size).toBe(1);
    expect(saves()).toHaveLength(1);
    expect(pairs[0].privateJwk.d).toBeTruthy();
    expect(Object.keys(JSON.parse(host.state.get(key)!))).toEqual(['publicJwk', 'privateJwk']);
    expect(localStorage.getItem(key)).toBeNull();
    expect((await loadDeviceKeyPair('9')).publicJwk.x).toBe(pairs[0].publicJwk.x);
    expect(saves()).toHaveLength(1);
  });

  it('fails without making, saving or registering a key when the store cannot be read', async () => {
    const stored = JSON.stringify({ publicJwk: { x: 'kept' }, privateJwk: { d: 'kept' } });
    host.state.set(key, stored);
    host.failLoads = true;
    await expect(loadDeviceKeyPair('9')).rejects.toThrow(KEY_STORE_UNREADABLE_TEXT);
    await expect(ensureSecretSession('9', '2')).rejects.toThrow(KEY_STORE_UNREADABLE_TEXT);
    expect(await listSecretDialogs('9')).toHaveLength(1);
    expect(saves()).toHaveLength(0);
    expect(host.state.get(key)).toBe(stored);
    expect(server.calls.map((call) => call.path)).toEqual(['secret/dialogs']);

    host.failLoads = false;
    expect((await loadDeviceKeyPair('9')).privateJwk.d).toBe('kept');
  });

  it.each([
    ['not JSON', '{oops'],
    ['without private half', '{"publicJwk":{"x":"a"}}'],
  ])('replaces an entry %s', async (_n, raw) => {
    host.state.set(key, raw);
    const pair = await loadDeviceKeyPair('9');
    expect(pair.privateJwk.d).toBeTruthy();
    expect(saves()).toHaveLength(1);
  });
});

describe('keys and envelopes', () => {
  async function materials() {
    const [a, b] = await Promise.all([loadDeviceKeyPair('1'), loadDeviceKeyPair('2')]);
    const forAlice: SecretKeyMaterial = {
      me: '1',
      peer: '2',
      peerPublicKey: JSON.stringify(b.publicJwk),
      sessionId: 17,
      sessionVersion: 1,
    };
    const forBob: SecretKeyMaterial = { me: '2', peer: '1', peerPublicKey: JSON.stringify(a.publicJwk), sessionId: 17, sessionVersion: 2 };
    return { forAlice, forBob };
  }

  it('both sides open what either seals; version 1 derives as version 2', async () => {
    const { forAlice, forBob } = await materials();
    const sealed = await sealSecret(forAlice, 'text', new TextEncoder().encode('тайна'));
    expect(sealed.aad).toBe('{"v":1,"session_id":17,"session_version":2,"sender_id":"1","receiver_id":"2","kind":"text"}');
    for (const material of [forBob, forAlice]) {
      const plain = await openSecret(material, sealed.nonce, sealed.ciphertext, sealed.aad);
      expect(new TextDecoder().decode(plain)).toBe('тайна');
    }
  });

  it('detects tampering with the ciphertext, the AAD, the version or the session', async () => {
    const { forAlice, forBob } = await materials();
    const sealed = await sealSecret(forAlice, 'text', new TextEncoder().encode('тайна'));
    const bytes = Uint8Array.from(atob(sealed.ciphertext), (c) => c.charCodeAt(0));
    bytes[3] ^= 0x40;
    const flipped = btoa(String.fromCharCode(...bytes));
    await expect(openSecret(forBob, sealed.nonce, flipped, sealed.aad)).rejects.toThrow();
    await expect(openSecret(forBob, sealed.nonce, sealed.ciphertext, sealed.aad.replace('"text"', '"doc"'))).rejects.toThrow();
    await expect(openSecret({ ...forBob, sessionVersion: 3 }, sealed.nonce, sealed.ciphertext, sealed.aad)).rejects.toThrow();
    await expect(openSecret({ ...forBob, sessionId: 18 }, sealed.nonce, sealed.ciphertext, sealed.aad)).rejects.toThrow();
  });
});

describe('sessions', () => {
  const cacheKey = 'kesta_secret_session_v1:1:2';

  it('reuses a complete cached session without a request', async () => {
    host.state.set(cacheKey, JSON.stringify({ session_id: 5, peer_public_key: '{"x":"a","y":"b"}' }));
    expect((await ensureSecretSession('1', '2')).session_id).toBe(5);
    expect(server.calls).toHaveLength(0);
  });

  it('opens again over a cached session without a peer key and overwrites it', async () => {
    host.state.set(cacheKey, JSON.stringify({ session_id: 5, peer_public_key: '' }));
    await register('2');
    const session = await ensureSecretSession('1', '2');
    expect(session.session_id).toBe(17);
    expect(server.calls.map((call) => call.path)).toEqual([
      'secret/device-key/register',
      'secret/dialogs',
      'secret/device-key/register',
      'secret/sessions/open',
    ]);
    const open = server.posted('secret/sessions/open')[0].body!;
    expect(open).toMatchObject({ user_id: '1', peer_id: '2', algorithm: 'ECDH-P256' });
    expect(JSON.parse(String(open.public_key))).toMatchObject({ kty: 'EC', crv: 'P-256' });
    expect(JSON.parse(host.state.get(cacheKey)!).session_id).toBe(17);
  });
});

describe('conversation', () => {
  it('exchanges text both ways with a numeric session id', async () => {
    await register('1', '2');
    await sendSecret(alice.me, alice.dialog, 'text', '  Привет, Боб  ', null);
    await sendSecret(bob.me, bob.dialog, 'text', 'Привет, Алиса', null);
    await sendSecret(bob.me, bob.dialog, 'text', '   ', null);
    expect(server.messages).toHaveLength(2);

    const sent = server.posted('secret/messages')[0].body!;
    expect(sent).toMatchObject({ user_id: '1', peer_id: '2', session_id: 17, session_version: 2, kind: 'text' });
    expect(sent.client_msg_id).toMatch(/^kesta_secret_\d+_[0-9a-z]{1,6}$/);
    expect(sent.aad).toContain('"session_id":17,');

    const seenByBob = await loadSecretHistory(bob.me, bob.dialog);
    expect(seenByBob.map((m) => [m.text, m.senderName, m.mine])).toEqual([
      ['Привет, Боб', 'ID 1', false],
      ['Привет, Алиса', 'Вы', true],
    ]);
    expect(seenByBob[0]).toMatchObject({ id: 'secret:1', chanel: 'secret:17', secretSessionId: '17', secretMsgIndex: 1 });
    const seenByAlice = await loadSecretHistory(alice.me, alice.dialog);
    expect(seenByAlice.map((m) => m.text)).toEqual(['Привет, Боб', 'Привет, Алиса']);
    expect(seenByAlice[0].status).toBe('sent');
  });

  it('shows a tampered item as undecryptable and keeps the rest', async () => {
    await register('1', '2');
    await sendSecret(alice.me, alice.dialog, 'text', 'первое', null);
    await sendSecret(alice.me, alice.dialog, 'text', 'второе', null);
    const item = server.messages[0];
    const ciphertext = String(item.ciphertext);
    item.ciphertext = (ciphertext[0] === 'A' ? 'B' : 'A') + ciphertext.slice(1);
    server.messages.push({ ...server.messages[1], id: 99, nonce: '%%%' });
    const history = await loadSecretHistory(bob.me, bob.dialog);
    expect(history.map((m) => m.text)).toEqual([UNDECRYPTABLE_TEXT, 'второе', UNDECRYPTABLE_TEXT]);
  });

  it('sends a picture with text as the picture alone and opens it on the other side', async () => {
    await register('1', '2');
    const content = new Uint8Array(3000).map((_, i) => (i * 7) % 256);
    const file = new File([content], 'кот.png', { type: 'image/png' });
    await sendSecret(alice.me, alice.dialog, 'image', 'подпись', file);

    expect(server.messages).toHaveLength(1);
    const body = server.posted('secret/messages')[0].body!;
    expect(body.kind).toBe('image');
    expect(body.blob_file_url).toMatch(/^https:\/\/qir\.test:3010\/uploads\/image_\d+\.bin$/);
    expect(body.client_msg_id).toMatch(/^kesta_secret_file_\d+_[0-9a-z]{1,6}$/);
    const blob = server.blobs.get(String(body.blob_file_url))!;
    expect(blob).toHaveLength(content.length + 16);
    expect(server.calls.find((call) => call.path === 'upload')!.query.get('user_id')).toBe('1');

    const [received] = await loadSecretHistory(bob.me, bob.dialog);
    expect(received).toMatchObject({
      kind: 'image',
      text: 'кот.png',
      fileName: 'кот.png',
      mime: 'image/png',
      size: 3000,
      secretRemoteFileUrl: body.blob_file_url,
      secretNeedsOpen: true,
      selfDestructSec: null,
    });

    const created: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      created.push(blob as Blob);
      return 'blob:local/1';
    });
    const opened = await openSecretMedia(bob.me, bob.dialog, received);
    expect(opened).toMatchObject({ fileUrl: 'blob:local/1', previewUrl: 'blob:local/1', secretNeedsOpen: false, secretDestroyAtTs: null });
    expect(new Uint8Array(await created[0].arrayBuffer())).toEqual(content);
    expect(created[0].type).toBe('image/png');
    expect(server.calls.some((call) => call.path === 'secret/messages/open-media')).toBe(false);

    const destroying = await openSecretMedia(bob.me, bob.dialog, { ...received, selfDestructSec: 5 });
    expect(server.posted('secret/messages/open-media')[0].body).toEqual({ user_id: '2', peer_id: '1', message_id: 1 });
    expect([destroying.secretOpenedAtTs, destroying.secretDestroyAtTs]).toEqual([1000, 6000]);
  });

  it.each([
    ['image/png', 'image/png'],
    [' Video/MP4 ', 'video/mp4'],
    ['audio/ogg; codecs=opus', 'audio/ogg'],
    ['image/svg+xml', 'application/octet-stream'],
    ['text/html', 'application/octet-stream'],
    ['application/xhtml+xml', 'application/octet-stream'],
    ['image/', 'application/octet-stream'],
    [null, 'application/octet-stream'],
  ])('opens an attachment the peer labels %j under the passive type %s', async (mime, type) => {
    await register('1', '2');
    await sendSecret(alice.me, alice.dialog, 'doc', '', new File(['<svg onload="x()"/>'], 'a.bin'));
    const [received] = await loadSecretHistory(bob.me, bob.dialog);
    const created: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      created.push(blob as Blob);
      return 'blob:local/1';
    });
    await openSecretMedia(bob.me, bob.dialog, { ...received, mime });
    expect(created[0].type).toBe(type);
  });

  it.each([
    ['another host', 'https://evil.test/uploads/a.bin'],
    ['another scheme', 'http://qir.test:3010/uploads/a.bin'],
    ['another port', 'https://qir.test:3011/uploads/a.bin'],
    ['a local address', 'blob:qir://app/1'],
    ['not an address', 'javascript:alert(1)'],
  ])('refuses to fetch an attachment from %s', async (_name, address) => {
    await register('1', '2');
    await sendSecret(alice.me, alice.dialog, 'image', '', new File(['x'], 'a.png', { type: 'image/png' }));
    const [received] = await loadSecretHistory(bob.me, bob.dialog);
    const fetched = vi.fn(fetch);
    vi.stubGlobal('fetch', fetched);
    await expect(openSecretMedia(bob.me, bob.dialog, { ...received, secretRemoteFileUrl: address })).rejects.toThrow(
      SECRET_FOREIGN_BLOB_TEXT,
    );
    expect(fetched).not.toHaveBeenCalled();
  });

  it.each([[{}], [{ file_url: '  ' }]])('sends nothing when the upload answer %j names no file', async (answer) => {
    await register('1', '2');
    const handle = server.handle;
    server.handle = async (url, init) => (url.includes('/api/upload') ? answer : handle(url, init));
    vi.mocked(browserJson).mockImplementation(server.handle as typeof browserJson);
    await expect(sendSecret(alice.me, alice.dialog, 'image', '', new File(['x'], 'a.png'))).rejects.toThrow(SECRET_UPLOAD_UNANSWERED_TEXT);
    expect(server.messages).toHaveLength(0);
  });

  it('sends a picked gif file as a document', async () => {
    await register('1', '2');
    await sendSecret(alice.me, alice.dialog, 'gif', '', new File(['GIF89a'], 'a.gif', { type: 'image/gif' }));
    expect(server.messages[0].kind).toBe('doc');
  });

  it('fails opening media whose blob is gone', async () => {
    const message = {
      id: 'secret:4',
      senderId: '1',
      senderName: 'ID 1',
      avatarUrl: null,
      kind: 'doc',
      text: 'a',
      createdAt: 1,
      time: '',
      mine: false,
      chanel: 'secret:17',
      secretSessionId: '17',
      secretMsgIndex: 4,
      secretRemoteFileUrl: 'https://qir.test:3010/uploads/missing',
      secretBlobNonce: 'AAAA',
    };
    await register('1', '2');
    await expect(openSecretMedia(bob.me, bob.dialog, message)).rejects.toThrow('secret_blob_http_410');
    const unopened = { ...message, secretRemoteFileUrl: null };
    expect(await openSecretMedia(bob.me, bob.dialog, unopened)).toBe(unopened);
  });

  it('leaves out text but keeps attachments when the peer has no key yet', async () => {
    await register('1');
    server.messages.push(
      { id: 1, session_id: 17, kind: 'TEXT', ciphertext: 'AAAA', nonce: 'AAAA', aad: '', sender_id: '2', created_at: 5 },
      { id: 2, session_id: 17, kind: 'image', ciphertext: 'AAAA', nonce: 'AAAA', aad: '', sender_id: '2', created_at: 5 },
      { id: 3, session_id: 17, ciphertext: 'AAAA', nonce: 'AAAA', aad: '', sender_id: '2', created_at: 3 },
    );
    const history = await loadSecretHistory(alice.me, alice.dialog);
    expect(history.map((m) => [m.id, m.kind, m.text, m.secretNeedsOpen])).toEqual([
      ['secret:3', '', SECRET_ATTACHMENT_TEXT, false],
      ['secret:2', 'image', SECRET_ATTACHMENT_TEXT, false],
    ]);
  });
});

describe('read marks and deletion', () => {
  it("marks up to the given index, else the session's last index; a failed POST is ignored", async () => {
    await register('1', '2');
    await markSecretRead(alice.me, alice.dialog, 7);
    server.messages.push({}, {});
    host.state.delete('kesta_secret_session_v1:1:2');
    await markSecretRead(alice.me, alice.dialog, 0);
    server.failRead = true;
    await expect(markSecretRead(alice.me, alice.dialog, 3)).resolves.toBeUndefined();
    const marks = server.posted('secret/messages/read').map((call) => call.body!);
    expect(marks[0]).toMatchObject({ user_id: '1', peer_id: '2', session_id: 17, up_to_index: 7 });
    expect(marks[1].up_to_index).toBe(2);
  });

  it('deletes for both sides and keeps the cached session', async () => {
    await register('1', '2');
    await ensureSecretSession('1', '2');
    const opens = server.posted('secret/sessions/open').length;
    await deleteSecretChat(alice.me, { id: '2', members: '1,2' });
    expect(server.posted('secret/chats/delete')[0].body).toMatchObject({ user_id: '1', peer_id: '2' });
    await ensureSecretSession('1', '2');
    expect(server.posted('secret/sessions/open')).toHaveLength(opens);
  });
});

describe('secret dialog list', () => {
  it('registers, then lists with the device id and drops empty ids', async () => {
    const dialogs = await listSecretDialogs('1');
    expect(dialogs.map((d) => [d.id, d.title, d.kind])).toEqual([['2', 'Боб', 'secret']]);
    const list = server.calls.find((call) => call.path === 'secret/dialogs')!;
    expect(list.query.get('user_id')).toBe('1');
    expect(list.query.get('device_id')).toBe(localStorage.getItem('secret_device_id_v1'));
  });

  it('still lists when the registration fails', async () => {
    vi.mocked(browserJson).mockImplementation((async (url: string, init?: RequestInit) => {
      if (url.includes('register')) throw new ApiError('http_500');
      return server.handle(url, init);
    }) as typeof browserJson);
    expect(await listSecretDialogs('1')).toHaveLength(1);
  });

  it.each([
    [
      'defaults',
      { id: 5 },
      {
        id: '5',
        title: 'Secret chat',
        subtitle: 'Секретный чат',
        subtitleKind: null,
        lastTs: 0,
        time: '',
        unread: 0,
        isPinned: false,
        members: '',
        avatarUrl: null,
      },
    ],
    [
      'chat_id first, lower-cased kind',
      { chat_id: '8', id: '9', title: 'T', last_kind: 'IMAGE', last_preview: 'Фото', unread_count: '3', is_pinned: '1', members: '1,8' },
      { id: '8', title: 'T', subtitleKind: 'image', subtitle: 'Фото', unread: 3, isPinned: true, members: '1,8' },
    ],
    [
      'time members',
      { id: 1, updated_at_ms: 1_700_000_000_000, last_ts: '2020-01-01', avatar_url: 'avatars/a.png' },
      { lastTs: 1_700_000_000_000, avatarUrl: 'https://qir.test:3010/avatars/a.png' },
    ],
    ['date text', { id: 1, last_ts: '2024-03-07T10:00:00Z' }, { lastTs: Date.parse('2024-03-07T10:00:00Z') }],
  ])('%s', (_name, item, expected) => {
    expect(normaliseSecretDialog(item)).toMatchObject({ ...expected, kind: 'secret', online: false, subtitleMediaUrl: null });
  });

  it('drops items without an id', () => {
    expect(normaliseSecretDialog({ chat_id: '', name: 'x' })).toBeNull();
    expect(normaliseSecretDialog(null)).toBeNull();
  });
});
