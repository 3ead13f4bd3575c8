import { describe, expect, it } from 'vitest';
import type { Dialog } from '../../messaging/records';
import { deferred } from '../../testing/deferred';
import { makeMessage } from '../../testing/messageFixtures';
import { SECRET_PREVIEW } from './incoming';
import { anna, dialog, flush, NOW, startWorkspace } from './testing/fakeWorkspace';

const at = NOW - 5000;
/** What the server's list says once Борис has written for the first time. */
const boris = dialog({ id: '77', title: 'Борис', members: '1,77', lastTs: at, unread: 1, subtitle: 'Привет!' });
const first = { id: '901', from: '77', to: '1', text: 'Привет!', created_at: at };

describe('a message of a dialog the list does not hold', () => {
  it('refreshes the list, then shows the new row on top with its unread mark once, and notifies', async () => {
    const { model, connection, services } = await startWorkspace([anna]);
    services.loadDialogList.mockResolvedValue([anna, boris]);
    connection.fire('new message', first);
    await flush();
    const s = model.getSnapshot();
    expect(s.dialogs.map((d) => [d.id, d.unread])).toEqual([
      ['77', 1],
      ['10', 0],
    ]);
    expect(s.listLoading).toBe(false);
    expect(services.showNotification).toHaveBeenCalledWith(expect.objectContaining({ title: 'Борис', body: 'Привет!' }));
    services.loadHistory.mockResolvedValue([makeMessage({ id: '901', text: 'Привет!' })]);
    model.chooseDialog(s.dialogs[0]);
    await flush();
    expect(model.getSnapshot().thread.messages.map((m) => m.text)).toEqual(['Привет!']);
  });

  it('counts a message the refreshed list does not know yet', async () => {
    const { model, connection, services } = await startWorkspace([anna]);
    services.loadDialogList.mockResolvedValue([anna, { ...boris, lastTs: at - 10, unread: 0 }]);
    connection.fire('new message', first);
    await flush();
    expect(model.getSnapshot().dialogs[0]).toMatchObject({ id: '77', unread: 1, subtitle: 'Привет!', lastTs: at });
  });

  type Step = { fire: number } | { answer: Dialog[] } | { fail: true };
  it.each<[string, Step[], number]>([
    ['one event, one fetch', [{ fire: 1 }, { answer: [anna, boris] }], 1],
    ['events while a fetch runs share one more', [{ fire: 1 }, { fire: 3 }, { answer: [anna] }, { answer: [anna, boris] }], 2],
    ['an event after the fetch ended starts another', [{ fire: 1 }, { answer: [anna] }, { fire: 1 }, { answer: [anna, boris] }], 2],
    [
      'a failed fetch changes nothing; the next event tries again',
      [{ fire: 1 }, { fail: true }, { fire: 1 }, { answer: [anna, boris] }],
      2,
    ],
  ])('coalescing: %s', async (_name, steps, fetches) => {
    const { model, connection, services } = await startWorkspace([anna]);
    const answers: ReturnType<typeof deferred<Dialog[]>>[] = [];
    services.loadDialogList.mockImplementation(() => {
      const d = deferred<Dialog[]>();
      answers.push(d);
      return d.promise;
    });
    let answered = 0;
    for (const step of steps) {
      if ('fire' in step) for (let i = 0; i < step.fire; i += 1) connection.fire('new message', { ...first, id: `90${i}` });
      else if ('fail' in step) answers[answered++].reject(new Error('network'));
      else answers[answered++].resolve(step.answer);
      await flush();
    }
    expect(answers).toHaveLength(fetches);
    expect(model.getSnapshot().dialogs.map((d) => d.id)).toEqual(['77', '10']);
    expect(model.getSnapshot().dialogs[0].unread).toBe(1);
  });

  it('a secret announcement of an unknown peer takes the row the refreshed list brings', async () => {
    const secret = dialog({ id: '55', kind: 'secret', title: 'Вера', members: '1,55', lastTs: NOW, unread: 1 });
    const { model, connection, services } = await startWorkspace([anna]);
    services.loadDialogList.mockResolvedValue([secret, anna]);
    connection.fire('secret:message', { sender_id: '55', receiver_id: '1', created_at: NOW });
    await flush();
    expect(model.getSnapshot().dialogs[0]).toMatchObject({ id: '55', kind: 'secret', title: 'Вера', unread: 1 });
    expect(services.showNotification).toHaveBeenCalledWith(expect.objectContaining({ body: SECRET_PREVIEW }));
  });
});
