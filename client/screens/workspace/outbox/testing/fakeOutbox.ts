// For the unit tests only: an outbox over services that record its sends (each answered by the test),
// with a connection the test turns on and off and an empty store.
import { vi } from 'vitest';
import type { OutboxEntry } from '../../../../messaging/outbox';
import { deferred, type Deferred } from '../../../../testing/deferred';
import { createOutboxModel, type SendAttempt } from '../outboxModel';

export interface FakeSend {
  entry: OutboxEntry;
  attempt: SendAttempt;
  answer: Deferred<void>;
}

export function fakeOutbox({ connected = true }: { connected?: boolean } = {}) {
  let up = connected;
  let listener: ((value: boolean) => void) | null = null;
  let ids = 0;
  const sends: FakeSend[] = [];
  const model = createOutboxModel({
    connected: () => up,
    onConnection: (next) => {
      listener = next;
      return () => (listener = null);
    },
    send: vi.fn((entry: OutboxEntry, attempt: SendAttempt) => {
      const answer = deferred();
      sends.push({ entry, attempt, answer });
      return answer.promise;
    }),
    load: async () => null,
    save: async () => undefined,
    newClientId: () => `c${++ids}`,
    now: () => Date.UTC(2026, 0, 5, 9, 30),
  });
  return {
    model,
    sends,
    setConnected(value: boolean) {
      up = value;
      listener?.(value);
    },
  };
}
