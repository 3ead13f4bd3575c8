import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_ORIGIN as ORIGIN, makeDialog, useFakeServer } from '../testing/testFixtures';

vi.mock('./secret', () => ({
  listSecretDialogs: vi.fn(),
  deleteSecretChat: vi.fn(),
  loadSecretHistory: vi.fn(),
  markSecretRead: vi.fn(),
}));

import { deleteSecretChat, listSecretDialogs, loadSecretHistory, markSecretRead } from './secret';
import { deleteDialog, loadDialogList, loadHistory, markDialogRead } from './conversations';
import { dialogKey, type Dialog } from './records';

const fake = useFakeServer();
let host: ReturnType<typeof fake>;

beforeEach(() => {
  host = fake();
  vi.mocked(listSecretDialogs).mockReset().mockResolvedValue([]);
  vi.mocked(deleteSecretChat).mockReset().mockResolvedValue(undefined);
  vi.mocked(loadSecretHistory).mockReset();
  vi.mocked(markSecretRead).mockReset().mockResolvedValue(undefined);
});

const dialog = (partial: Partial<Dialog>): Dialog => makeDialog({ members: '', ...partial });

function path(index = 0): string {
  return host.requests[index].url.slice(ORIGIN.length);
}

describe('loadDialogList', () => {
  it('accepts a rows answer and merges secret dialogs by key, keeping both kinds of one id', async () => {
    host.answerNext({
      body: {
        rows: [
          { chat_id: 9, kind: 'direct', last_ts_ms: 100 },
          { chat_id: 4, kind: 'group', last_ts_ms: 300 },
        ],
      },
    });
    vi.mocked(listSecretDialogs).mockResolvedValue([dialog({ id: '9', kind: 'secret', lastTs: 200 }) as never]);
    const list = await loadDialogList('7');
    expect(list.map(dialogKey)).toEqual(['group:4', 'secret:9', 'direct:9']);
    expect(host.requests[0].method).toBe('GET');
    expect(path()).toBe('/api/dialogs/all?user_id=7&limit=300');
    expect(host.requests[0].headerMap.accept).toBe('application/json');
  });

  it('a later entry with the same key replaces the earlier one in its place', async () => {
    host.answerNext({
      body: [
        { chat_id: 1, name: 'first', last_ts_ms: 500 },
        { chat_id: 2, last_ts_ms: 400 },
        { chat_id: 1, name: 'second', last_ts_ms: 500 },
      ],
    });
    const list = await loadDialogList('7');
    expect(list.map((d) => d.title)).toEqual(['second', 'Без названия']);
  });

  it('a 2xx answer that is not JSON yields only the secret dialogs', async () => {
    host.answerNext({ body: '<html>oops</html>' });
    vi.mocked(listSecretDialogs).mockResolvedValue([dialog({ id: '3', kind: 'secret' }) as never]);
    expect((await loadDialogList('7')).map(dialogKey)).toEqual(['secret:3']);
  });

  it('a failed secret list counts as empty', async () => {
    host.answerNext({ body: { dialogs: [{ id: 1 }] } });
    vi.mocked(listSecretDialogs).mockRejectedValue(new Error('device'));
    expect((await loadDialogList('7')).map(dialogKey)).toEqual(['direct:1']);
  });
});

describe('deleteDialog', () => {
  it('sends a regular DELETE for a group', async () => {
    host.answerNext({ body: {} });
    await deleteDialog('7', dialog({ id: '4', kind: 'group' }), true);
    expect(path()).toBe('/api/dialogs/4');
    expect(host.requests[0].bodyText).toBe('{"user_id":7,"kind":"group","delete_for_peer":true}');
    expect(deleteSecretChat).not.toHaveBeenCalled();
  });

  it('dispatches secret dialogs to the secret-chat deletion, filling empty members', async () => {
    await deleteDialog('7', dialog({ id: '9', kind: 'secret', members: '' }));
    expect(vi.mocked(deleteSecretChat).mock.calls[0]).toEqual(['7', expect.objectContaining({ id: '9', members: '7,9' })]);
    expect(host.requests).toHaveLength(0);
  });
});

describe('loadHistory', () => {
  it('hands secret dialogs to the secret history', async () => {
    vi.mocked(loadSecretHistory).mockResolvedValue([
      {
        id: 'secret:1',
        senderId: '9',
        senderName: 'ID 9',
        avatarUrl: null,
        kind: 'text',
        text: 'x',
        createdAt: 1,
        time: '',
        mine: false,
        chanel: 'secret:5',
        secretSessionId: '5',
        secretMsgIndex: 3,
      },
    ]);
    const [message] = await loadHistory('7', dialog({ id: '9', kind: 'secret' }));
    expect(message).toMatchObject({ id: 'secret:1', secretMsgIndex: 3, replyToId: null, media: null });
    expect(host.requests).toHaveLength(0);
  });

  it('loads a group history over REST', async () => {
    host.answerNext({ body: { messages: [{ id: 'a', time: 100 }] } });
    expect((await loadHistory('7', dialog({ id: '4', kind: 'group' }))).map((m) => m.id)).toEqual(['a']);
    expect(path()).toBe('/api/chats/4/messages?user_id=7&limit=100');
    expect(loadSecretHistory).not.toHaveBeenCalled();
  });
});

describe('markDialogRead', () => {
  it('marks a secret dialog up to the index and a group over REST', async () => {
    const secret = dialog({ id: '9', kind: 'secret' });
    await markDialogRead('7', secret, 12);
    expect(markSecretRead).toHaveBeenCalledWith('7', secret, 12);
    expect(host.requests).toHaveLength(0);
    host.answerNext({ body: {} });
    await markDialogRead('7', dialog({ id: '4', kind: 'group' }));
    expect(path()).toBe('/api/chats/4/read');
  });
});
